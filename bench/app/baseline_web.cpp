// The floor for a program that shows a web page: a bare QWebEngineView on about:blank.
// bench/app/run.py measures it beside Varnel with its main window shown.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("baseline-web"));
    view.resize(1100, 760);
    view.load(QUrl(QStringLiteral("about:blank")));
    view.show();
    return app.exec();
}
