#include "app/DesktopApp.h"
#include "platform/linux/DBusSingleInstance.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    DesktopApp::nameApplication();
    // The status item and the floating panel stay when the main window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Starting Varnel again brings the running one forward.
    DBusSingleInstance instance;
    if (!instance.claim())
        return 0;

    DesktopApp varnel;
    QObject::connect(&instance, &SingleInstance::reopenRequested, &varnel.delegate(),
                     &AppDelegate::applicationShouldHandleReopen);
    varnel.launch();
    return app.exec();
}
