#include "platform/linux/PanelShade.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QStringList>

namespace PanelShade {

namespace {

// One key of one group of a KDE configuration file ("[Group]" lines, then "Key=value"), or
// nothing. KDE's own reader also knows immutability marks ("[$i]") and locale variants: a key
// written with them is simply not matched, and the next file is read.
std::optional<QString> configValue(const QString &path, const QString &group, const QString &key)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    const QString header = QLatin1Char('[') + group + QLatin1Char(']');
    bool inGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == header;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

// "r,g,b" as KDE writes colours.
std::optional<QColor> rgb(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() < 3)
        return std::nullopt;
    int c[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        c[i] = parts[i].trimmed().toInt(&ok);
        if (!ok || c[i] < 0 || c[i] > 255)
            return std::nullopt;
    }
    return QColor(c[0], c[1], c[2]);
}

QStringList folders(const QProcessEnvironment &env, const char *homeVar, const QString &homeDefault,
                    const char *dirsVar, const QString &dirsDefault)
{
    QString home = env.value(QLatin1String(homeVar));
    if (home.isEmpty())
        home = env.value(QStringLiteral("HOME")) + homeDefault;
    QString dirs = env.value(QLatin1String(dirsVar));
    if (dirs.isEmpty())
        dirs = dirsDefault;
    return QStringList{home} + dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// The first of `files` that names the window background, as a colour.
std::optional<QColor> windowBackground(const QStringList &files)
{
    for (const QString &file : files) {
        if (const std::optional<QString> v = configValue(file, QStringLiteral("Colors:Window"), QStringLiteral("BackgroundNormal")))
            return rgb(*v);
    }
    return std::nullopt;
}

} // namespace

bool plasmaPanelDark(const QProcessEnvironment &env)
{
    const QStringList config = folders(env, "XDG_CONFIG_HOME", QStringLiteral("/.config"), "XDG_CONFIG_DIRS",
                                       QStringLiteral("/etc/xdg"));
    const QStringList data = folders(env, "XDG_DATA_HOME", QStringLiteral("/.local/share"), "XDG_DATA_DIRS",
                                     QStringLiteral("/usr/local/share:/usr/share"));
    QString theme = QStringLiteral("default");
    for (const QString &folder : config) {
        if (const std::optional<QString> name = configValue(folder + QStringLiteral("/plasmarc"), QStringLiteral("Theme"),
                                                            QStringLiteral("name"))) {
            theme = *name;
            break;
        }
    }
    // The name becomes a folder name: one plain component only.
    std::optional<QColor> background;
    if (!theme.isEmpty() && !theme.contains(QLatin1Char('/')) && theme != QLatin1String("..")
        && theme != QLatin1String(".")) {
        for (const QString &folder : data) {
            const QString themeFolder = folder + QStringLiteral("/plasma/desktoptheme/") + theme;
            if (!QDir(themeFolder).exists())
                continue;
            // A theme with a colour scheme of its own (breeze-dark, breeze-light, oxygen) keeps it;
            // the default Breeze theme has none and follows the user's.
            if (QFile::exists(themeFolder + QStringLiteral("/colors")))
                background = windowBackground({themeFolder + QStringLiteral("/colors")});
            break;
        }
    }
    if (!background) {
        QStringList globals;
        for (const QString &folder : config)
            globals.append(folder + QStringLiteral("/kdeglobals"));
        background = windowBackground(globals);
    }
    // Breeze's window background (239,240,241) when nothing is written.
    return background && background->lightness() < 128;
}

std::optional<bool> panelDark(const QProcessEnvironment &env)
{
    const QStringList desktops = env.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto names = [&](const char *name) { return desktops.contains(QLatin1String(name), Qt::CaseInsensitive); };
    if (names("KDE"))
        return plasmaPanelDark(env);
    if (names("GNOME"))
        return true;
    if (names("sway") || !env.value(QStringLiteral("SWAYSOCK")).isEmpty())
        return true;
    return std::nullopt;
}

} // namespace PanelShade
