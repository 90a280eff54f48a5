#include "platform/linux/FreedesktopSoundTheme.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace {

const QStringList &extensions()
{
    // The order matters to find(): within one folder, bell.oga wins over bell.wav.
    static const QStringList list{QStringLiteral("oga"), QStringLiteral("ogg"), QStringLiteral("wav")};
    return list;
}

} // namespace

FreedesktopSoundTheme::FreedesktopSoundTheme(QStringList folders) : m_folders(std::move(folders)) {}

QStringList FreedesktopSoundTheme::defaultFolders()
{
    QStringList out;
    for (const QString &base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString dir = base + QStringLiteral("/sounds/freedesktop/stereo");
        if (QFileInfo(dir).isDir() && !out.contains(dir))
            out.append(dir);
    }
    return out;
}

QString FreedesktopSoundTheme::standIn(const QString &name)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("Glass"), QStringLiteral("complete")},
        {QStringLiteral("Pop"), QStringLiteral("message")},
        {QStringLiteral("Tink"), QStringLiteral("message-new-instant")},
        {QStringLiteral("Bottle"), QStringLiteral("service-logout")},
        {QStringLiteral("Submarine"), QStringLiteral("dialog-warning")},
        {QStringLiteral("Sosumi"), QStringLiteral("window-attention")},
        {QStringLiteral("Basso"), QStringLiteral("network-connectivity-lost")},
    };
    return table.value(name);
}

QStringList FreedesktopSoundTheme::names() const
{
    // A sound present as both .oga and .wav, or in two folders, is listed once.
    QSet<QString> seen;
    QStringList out;
    for (const QString &folder : m_folders) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable);
        for (const QFileInfo &fi : entries) {
            if (fi.fileName().startsWith(QLatin1Char('.'))
                || !extensions().contains(fi.suffix().toLower()))
                continue;
            // Cuts at the last dot only: "a.b.oga" gives "a.b", to which find() can add the
            // extension again.
            const QString name = fi.completeBaseName();
            if (!seen.contains(name)) {
                seen.insert(name);
                out.append(name);
            }
        }
    }
    // Plain code-unit order, as the rest of the catalogue sorts.
    std::sort(out.begin(), out.end());
    return out;
}

QString FreedesktopSoundTheme::find(const QString &name) const
{
    for (const QString &folder : m_folders) {
        // All extensions are tried in one folder before the next, so folder order outranks file
        // type.
        for (const QString &ext : extensions()) {
            const QString candidate = folder + QLatin1Char('/') + name + QLatin1Char('.') + ext;
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return QString();
}

QString FreedesktopSoundTheme::path(const QString &name) const
{
    // A name is a file name in the theme folder, never a way out of it.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return QString();
    // A real theme file called Glass would win; without one, the search goes on for "complete".
    QString found = find(name);
    if (found.isEmpty()) {
        const QString other = standIn(name);
        if (!other.isEmpty())
            found = find(other);
    }
    return found;
}
