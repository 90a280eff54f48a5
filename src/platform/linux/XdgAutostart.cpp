/*
 * Turns starting at login on and off by writing or deleting one desktop entry, and reads that file
 * back to tell which it is. An object holds just the folder and the program path, so edits by
 * other tools count at the next call. followProgram() asks enabled() first and rewrites through
 * setEnabled(true), which takes its text from desktopEntry() and execQuote(). Both setEnabled()
 * and followProgram() return an error text, empty when all went well.
 */
#include "platform/linux/XdgAutostart.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace {

QString defaultAutostartDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

} // namespace

XdgAutostart::XdgAutostart() : XdgAutostart(defaultAutostartDir(), QCoreApplication::applicationFilePath()) {}

XdgAutostart::XdgAutostart(QString autostartDir, QString program)
    : m_dir(std::move(autostartDir)), m_program(std::move(program))
{
}

QString XdgAutostart::entryPath() const
{
    return m_dir + QStringLiteral("/varnel.desktop");
}

// Escapes twice, in this order: for the quoted argument, then for the desktop file's string value.
// The path /opt/a $b first becomes "/opt/a \$b" and then "/opt/a \\$b". A path without reserved
// characters gets neither, and /opt/50% only turns into /opt/50%%.
QString XdgAutostart::execQuote(const QString &program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString out;
    bool needsQuotes = false;
    for (const QChar c : program) {
        if (reserved.contains(c))
            needsQuotes = true;
        // Inside double quotes these four keep their meaning unless escaped.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        // A bare percent would start a field code.
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    if (!needsQuotes)
        return out;
    out = QLatin1Char('"') + out + QLatin1Char('"');
    // The desktop file's own string escaping applies on top: every backslash is doubled again.
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return out;
}

QByteArray XdgAutostart::desktopEntry(const QString &program)
{
    // arg() does not scan the inserted path again, so a percent in it stays as execQuote() left
    // it.
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Varnel\n"
                                  "Comment=Le tue chat di Claude Code a colpo d'occhio\n"
                                  "Exec=%1\n"
                                  "Icon=varnel\n"
                                  "Terminal=false\n"
                                  "X-GNOME-Autostart-enabled=true\n")
                       .arg(execQuote(program));
    return text.toUtf8();
}

QString XdgAutostart::setEnabled(bool on)
{
    const QString path = entryPath();
    if (!on) {
        QFile file(path);
        // No file already means disabled, so that is a success.
        if (!file.exists() || file.remove())
            return {};
        return QStringLiteral("Non riesco a togliere %1: %2").arg(path, file.errorString());
    }
    if (!QDir().mkpath(m_dir))
        return QStringLiteral("Non riesco a creare la cartella %1.").arg(m_dir);
    // QSaveFile writes to a temporary file and puts it in place in commit(), so a failed write
    // leaves the earlier entry intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(desktopEntry(m_program)) < 0 || !file.commit())
        return QStringLiteral("Non riesco a scrivere %1: %2").arg(path, file.errorString());
    return {};
}

QString XdgAutostart::followProgram()
{
    if (!enabled())
        return {};
    // Only the program decides: whatever else a desktop's own tool added to the entry stays.
    QFile file(entryPath());
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray exec = "Exec=" + execQuote(m_program).toUtf8();
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The whole trimmed line has to match, so a TryExec= line does not count. A file that
        // cannot be read falls through and is written anew.
        if (std::any_of(lines.begin(), lines.end(), [&exec](const QByteArray &line) { return line.trimmed() == exec; }))
            return {};
    }
    return setEnabled(true);
}

bool XdgAutostart::enabled() const
{
    const QString path = entryPath();
    if (!QFileInfo::exists(path))
        return false;
    // Desktop entries are close enough to INI files for reading two booleans.
    QSettings entry(path, QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    // A missing key reads as an empty string, which matches neither word, so an entry with neither
    // key counts as enabled.
    const bool hidden = entry.value(QStringLiteral("Hidden")).toString() == QLatin1String("true");
    const bool gnomeOff = entry.value(QStringLiteral("X-GNOME-Autostart-enabled")).toString() == QLatin1String("false");
    return !hidden && !gnomeOff;
}

void XdgAutostart::openSystemSettings()
{
    // Desktops differ in where they manage autostart entries; the folder itself is common ground.
    QDir().mkpath(m_dir);
    QDesktopServices::openUrl(QUrl::fromLocalFile(m_dir));
}
