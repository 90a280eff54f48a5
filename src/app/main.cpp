#include "app/AppDelegate.h"
#include "app/Migration.h"
#include "app/SettingsStore.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/PortalAppearance.h"
#include "platform/linux/PortalAppearanceNotifier.h"
#include "platform/linux/XdgAutostart.h"

#include <QApplication>
#include <QSettings>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setOrganizationName(QStringLiteral("Varnel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("varnel"));
    // The status item and the floating panel stay when the main window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Starting Varnel again brings the running one forward.
    DBusSingleInstance instance;
    if (!instance.claim())
        return 0;

    // The service address (VARNEL_BASE) is read on first use; the settings may live elsewhere
    // for a test run.
    useSettingsRootFromEnvironment();
    std::unique_ptr<QSettings> settings = openAppSettings();

    // Once: carry the former edition's window frames and widget switches over.
    {
        std::unique_ptr<QSettings> former = openFormerSettings();
        migrateFormerSettings(*settings, former.get());
    }

    PortalAppearance appearance;
    PortalAppearanceNotifier appearanceChanges;
    XdgAutostart login;
    DesktopUrlOpener opener;
    AppDelegate delegate(*settings, PlatformServices{appearance, appearanceChanges, login, opener});
    // Later parts plug in here, before launch: delegate.sound, delegate.offerSetup,
    // delegate.createSettingsWindow, delegate.createSoundsWindow, delegate.startUpdates,
    // delegate.checkForUpdates, delegate.publish.
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, &AppDelegate::applicationShouldHandleReopen);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
