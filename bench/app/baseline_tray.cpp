// The floor for a resident Qt Widgets program: a tray icon and one small window, nothing else.
// bench/app/run.py measures it beside Varnel with its main window hidden.
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap image(22, 22);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setBrush(QColor(255, 149, 0));
        p.drawRoundedRect(QRectF(2, 2, 18, 18), 4, 4);
    }
    QSystemTrayIcon tray{QIcon(image)};
    tray.setToolTip(QStringLiteral("baseline"));
    tray.show();
    QLabel window(QStringLiteral("Una finestra piccola"));
    window.setWindowTitle(QStringLiteral("baseline-tray"));
    window.resize(320, 200);
    window.show();
    return app.exec();
}
