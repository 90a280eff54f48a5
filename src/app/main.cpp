#include "app/DesktopApp.h"
#include "app/LaunchLinks.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/XdgAutostart.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QFileInfo>
#include <QSize>

#include <cstdio>

namespace {

// The windows' icon: the pictures of the icon theme beside the program (share/icons, in the build
// tree as installed) up to the size a window manager or task switcher shows, each read from its
// own file when first wanted. Every window hands the X server its icon at each size, and a picture
// once read stays for good: the theme's launcher sizes (a 512 px picture is 1 MB) would be held all
// the while Varnel runs, and the theme's lookup reads them even for a small size.
QIcon windowIcon(const QString &themeFolder)
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        const QString file = QStringLiteral("%1/hicolor/%2x%2/apps/varnel.png").arg(themeFolder).arg(size);
        if (QFileInfo::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon.isNull() ? QIcon::fromTheme(QStringLiteral("varnel")) : icon;
}

} // namespace

int main(int argc, char *argv[])
{
    DesktopApp::chooseRendering();
    QApplication app(argc, argv);
    DesktopApp::nameApplication();
    // The status item and the floating panel stay when the main window is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // The icon the menu shows, from the icon theme beside the program: share/icons in the build
    // tree as in an installed one.
    const QString themeFolder = QDir::cleanPath(QApplication::applicationDirPath() + QStringLiteral("/../share/icons"));
    QIcon::setThemeSearchPaths(QStringList{themeFolder} + QIcon::themeSearchPaths());
    QApplication::setWindowIcon(windowIcon(themeFolder));

    // The desktop runs "varnel <link>" for a chat link clicked anywhere. Options are left to Qt
    // and its web engine, which read them from the same arguments.
    QStringList ignored;
    const QStringList links = launchLinks(QApplication::arguments().mid(1), &ignored);
    for (const QString &argument : ignored) {
        if (!argument.startsWith(QLatin1Char('-')))
            std::fprintf(stderr, "varnel: ignoro \"%s\": non è un collegamento a una chat\n", qPrintable(argument));
    }

    // Starting Varnel again brings the running one forward, or hands it the links.
    DBusSingleInstance instance;
    if (!instance.claim(links))
        return 0;

    // An autostart entry left by another copy of Varnel (the build tree before the package was
    // installed, say) now starts this one.
    XdgAutostart().followProgram();

    DesktopApp varnel;
    QObject::connect(&instance, &SingleInstance::reopenRequested, &varnel.delegate(),
                     &AppDelegate::applicationShouldHandleReopen);
    LinkOpener &opener = varnel.opener();
    QObject::connect(&instance, &SingleInstance::linksRequested, &opener, [&opener](const QStringList &sent) {
        for (const QString &link : launchLinks(sent))
            opener.openLink(link);
    });
    varnel.launch();
    for (const QString &link : links)
        opener.openLink(link);
    return app.exec();
}
