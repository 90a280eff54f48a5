/*
 * Reports how far the GNOME Shell extension is set up and installs it for the user. install()
 * copies the files from the shipped folder it is given into userFolder(), then runs gsettings to
 * read the list of enabled extensions and write it back with one more entry. It blocks while those
 * processes run. The target folder and the gsettings calls both follow the environment passed in,
 * so a caller can direct them to another home.
 */
#include "platform/linux/GnomeShellExtension.h"

#include "platform/linux/GnomeShellWindows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace GnomeShellExtension {

namespace {

// A file the extension needs must be listed here: shippedFolder() checks for it and install()
// copies it.
const QStringList kFiles = {QStringLiteral("metadata.json"), QStringLiteral("extension.js")};

// Runs gsettings in `env`; its output, or nothing when it failed.
std::optional<QString> gsettings(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("gsettings"), args);
    // A program that does not start, a ten-second timeout, a crash and a nonzero exit all end
    // here. After a timeout the process is still running, so it is killed and given a moment to
    // end before p is destroyed.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// "['a@b', 'c@d']" or "@as []" as gsettings prints a list of strings.
QStringList parseList(const QString &printed)
{
    QStringList out;
    // Searching for the brackets skips a type prefix. In "@as []" they sit at 4 and 5, so the text
    // between them is empty and the split yields no items.
    const qsizetype open = printed.indexOf(QLatin1Char('['));
    const qsizetype close = printed.lastIndexOf(QLatin1Char(']'));
    if (open < 0 || close <= open)
        return out;
    for (QString item : printed.mid(open + 1, close - open - 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        item = item.trimmed();
        if (item.size() >= 2 && item.startsWith(QLatin1Char('\'')) && item.endsWith(QLatin1Char('\'')))
            out.append(item.mid(1, item.size() - 2));
    }
    return out;
}

QString printList(const QStringList &items)
{
    // The inverse of parseList(): a@b and c@d become ['a@b', 'c@d'], and an empty list becomes [].
    QStringList quoted;
    for (const QString &i : items)
        quoted.append(QLatin1Char('\'') + i + QLatin1Char('\''));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QString userFolder(const QProcessEnvironment &env)
{
    // A relative XDG_DATA_HOME counts as unset, as the XDG base directory rules ask.
    QString data = env.value(QStringLiteral("XDG_DATA_HOME"));
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = env.value(QStringLiteral("HOME")) + QStringLiteral("/.local/share");
    // GNOME Shell expects the folder to bear the extension's uuid, so the two must stay equal.
    return data + QStringLiteral("/gnome-shell/extensions/") + GnomeShellWindows::extensionUuid();
}

QString shippedFolder(const QString &resourcesDir)
{
    const QString folder = resourcesDir + QStringLiteral("/gnome-shell/") + GnomeShellWindows::extensionUuid();
    // One missing file makes the whole folder count as absent, so a partial copy is not offered
    // for installing.
    for (const QString &f : kFiles) {
        if (!QFileInfo(folder + QLatin1Char('/') + f).isFile())
            return QString();
    }
    return folder;
}

State state(bool running, const QProcessEnvironment &env)
{
    if (running)
        return State::Running;
    // Looks only for metadata.json: this tells that a copy exists, not that it is enabled in the
    // settings.
    return QFileInfo(userFolder(env) + QStringLiteral("/metadata.json")).isFile() ? State::InstalledNotRunning
                                                                                   : State::Missing;
}

QString explanation(State state)
{
    // Without a default label the compiler can warn when a new State is not handled. Missing
    // breaks out to the text at the end.
    switch (state) {
    case State::Running:
        return QStringLiteral("L'estensione di Varnel per GNOME Shell è attiva: Varnel porta davanti la finestra "
                              "del terminale di una chat e sa quando la stai guardando.");
    case State::InstalledNotRunning:
        return QStringLiteral("L'estensione di Varnel per GNOME Shell è installata: si attiva al prossimo accesso "
                              "a GNOME.");
    case State::Missing:
        break;
    }
    return QStringLiteral("GNOME non lascia ai programmi vedere quale finestra è davanti né portarne avanti "
                          "un'altra: senza l'estensione di Varnel per GNOME Shell, \"Apri la chat\" non porta "
                          "davanti un terminale Wayland e gli avvisi arrivano anche per la chat che stai guardando.");
}

QString install(const QString &shipped, const QProcessEnvironment &env)
{
    // shippedFolder() returns an empty string when the copy is absent; stopping here leaves the
    // user's folder untouched.
    if (shipped.isEmpty())
        return QStringLiteral("L'estensione non è tra i file di Varnel");
    const QString target = userFolder(env);
    if (!QDir().mkpath(target))
        return QStringLiteral("Non riesco a creare %1").arg(target);
    for (const QString &f : kFiles) {
        const QString to = target + QLatin1Char('/') + f;
        // QFile::copy() refuses to overwrite, so an earlier copy has to go first or a reinstall
        // would fail.
        QFile::remove(to);
        if (!QFile::copy(shipped + QLatin1Char('/') + f, to))
            return QStringLiteral("Non riesco a copiare %1").arg(f);
        // The copy takes over the permissions of its source, which may be read-only; these let the
        // owner write and others read.
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // The files are in place by now, so when gsettings fails the user can still switch the
    // extension on by hand, as the note says.
    const std::optional<QString> enabled =
        gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.shell"), QStringLiteral("enabled-extensions")}, env);
    if (!enabled)
        return QStringLiteral("gsettings non risponde: attiva l'estensione da Estensioni di GNOME");
    QStringList list = parseList(*enabled);
    // Setting the key replaces the whole list, so the entries just read are written back along
    // with ours. Installing again finds the uuid and adds no duplicate.
    if (!list.contains(GnomeShellWindows::extensionUuid())) {
        list.append(GnomeShellWindows::extensionUuid());
        if (!gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.shell"), QStringLiteral("enabled-extensions"),
                        printList(list)},
                       env))
            return QStringLiteral("gsettings non risponde: attiva l'estensione da Estensioni di GNOME");
    }
    // User extensions may be off altogether.
    gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.shell"), QStringLiteral("disable-user-extensions"),
               QStringLiteral("false")},
              env);
    return QString();
}

} // namespace GnomeShellExtension
