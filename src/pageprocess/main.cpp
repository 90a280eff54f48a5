// The page process: the dashboard's web view, placed by the application in its main window and
// ended by it while that window stays hidden, so that the web engine costs nothing meanwhile.
#include "pageprocess/PageProcess.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // The news for the application goes out on a descriptor of its own; whatever the web engine
    // or a library prints on the standard output lands with the errors instead.
    const int news = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    QApplication app(argc, argv);
    // The same names as the application: the web engine keeps its data under them.
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setOrganizationName(QStringLiteral("Varnel"));
    QApplication::setQuitOnLastWindowClosed(false);
    PageProcess page(STDIN_FILENO, news);
    return app.exec();
}
