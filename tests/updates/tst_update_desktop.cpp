#include "platform/linux/DesktopUrlOpener.h"
#include "updates/UpdateAlerts.h"
#include "views/MessageBoxUpdateAlerts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Stands in for the browser: takes https links instead of xdg-open.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> links;
public slots:
    void take(const QUrl &url) { links.append(url); }
};

class UpdateDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void messageBoxShowsTheAlert_data()
    {
        QTest::addColumn<int>("which"); // 0 new version, 1 failed, 2 up to date
        QTest::addColumn<int>("click");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::addColumn<bool>("withToFront");
        QTest::newRow("new version, Scarica") << 0 << 0 << QMessageBox::Information << false;
        QTest::newRow("new version, Più tardi") << 0 << 1 << QMessageBox::Information << true;
        QTest::newRow("failed, OK") << 1 << 0 << QMessageBox::Warning << false;
        QTest::newRow("up to date, OK") << 2 << 0 << QMessageBox::Information << true;
    }
    void messageBoxShowsTheAlert()
    {
        QFETCH(int, which);
        QFETCH(int, click);
        QFETCH(QMessageBox::Icon, icon);
        QFETCH(bool, withToFront);
        const UpdateInfo info{QStringLiteral("1.4.0"), QUrl(QStringLiteral("https://varnel.app/")), {"Più veloce"}};
        const QList<UpdateAlert> alerts{newVersionAlert(info, QStringLiteral("1.3.0")),
                                        checkResultAlert(true, QStringLiteral("1.3.0")),
                                        checkResultAlert(false, QStringLiteral("1.3.0"))};
        const UpdateAlert alert = alerts.at(which);

        QMainWindow window;
        window.resize(400, 300);
        // The shell's own way to come to the front shows the window; without one a hidden
        // window stays hidden and the box shows by itself.
        int broughtToFront = 0;
        MessageBoxUpdateAlerts::ToFront toFront;
        if (withToFront)
            toFront = [&]() -> QWidget * {
                ++broughtToFront;
                window.show();
                return &window;
            };
        MessageBoxUpdateAlerts presenter(&window, toFront);

        QString seenText;
        QString seenInformative;
        QStringList seenButtons;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        bool windowShown = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll.stop();
            windowShown = window.isVisible();
            seenText = box->text();
            seenInformative = box->informativeText();
            seenIcon = box->icon();
            for (QAbstractButton *b : box->buttons())
                seenButtons.append(b->text());
            QPushButton *target = nullptr;
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == alert.buttons.at(click))
                    target = qobject_cast<QPushButton *>(b);
            }
            QVERIFY(target);
            QCOMPARE(box->defaultButton()->text(), alert.buttons.first());
            target->click();
        });
        poll.start();

        const int answer = presenter.run(alert);

        QCOMPARE(windowShown, withToFront);
        QCOMPARE(broughtToFront, withToFront ? 1 : 0);
        QCOMPARE(answer, click);
        QCOMPARE(seenText, alert.message);
        QCOMPARE(seenInformative, alert.informative);
        QCOMPARE(seenIcon, icon);
        std::sort(seenButtons.begin(), seenButtons.end());
        QStringList expected = alert.buttons;
        std::sort(expected.begin(), expected.end());
        QCOMPARE(seenButtons, expected);
    }

    void desktopOpenerHandsTheLinkToTheDefaultHandler()
    {
        LinkCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "take");
        DesktopUrlOpener opener;
        const QUrl link(QStringLiteral("https://varnel.app/dl/Varnel-1.4.0.dmg"));
        QVERIFY(opener.open(link));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.links, QList<QUrl>{link});
    }
};

QTEST_MAIN(UpdateDesktopTest)
#include "tst_update_desktop.moc"
