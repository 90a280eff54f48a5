#include "model/Model.h"
#include "model/ServiceAddress.h"

#include <QApplication>
#include <QMainWindow>
#include <QWebEngineView>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setOrganizationName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));

    Model model;
    model.start();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Varnel"));
    window.resize(1100, 760);
    auto *view = new QWebEngineView(&window);
    view->load(serviceUrl(QStringLiteral("/")));
    window.setCentralWidget(view);
    window.show();
    return app.exec();
}
