#include "app/DesktopApp.h"
#include "app/LaunchLinks.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/XdgAutostart.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    DesktopApp::chooseRendering();
    QApplication app(argc, argv);
    DesktopApp::nameApplication();
    // The status item and the floating panel stay when the main window is closed.
    QApplication::setQuitOnLastWindowClosed(false);
    // The icon the menu shows, from the icon theme beside the program: share/icons in the build
    // tree as in an installed one.
    QIcon::setThemeSearchPaths(QStringList{QDir::cleanPath(QApplication::applicationDirPath()
                                                           + QStringLiteral("/../share/icons"))}
                               + QIcon::themeSearchPaths());
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("varnel")));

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
