// Focusing a chat that runs in kitty, against a real kitty: the test starts one on the private
// display with remote control on a socket in its own folder, opens a second tab, and follows the
// chat's link through the application's opener. kitty is ended by its process id.
#include "TestTerminals.h"
#include "platform/LinkOpener.h"
#include "platform/fake/FakeUrlOpener.h"
#include "platform/linux/LinuxChatFocus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestKitty : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    KittyInstance m_kitty;

    // Runs `kitty @ --to <socket> <args>`; the standard output, or a null string on failure.
    QString remote(const QStringList &args)
    {
        const std::optional<QByteArray> out = m_kitty.remote(args);
        return out ? QString::fromUtf8(*out).trimmed() + QLatin1Char(' ') : QString();
    }

    // The active window of kitty's active tab; 0 when it cannot tell. Not the tab's "is_focused":
    // that follows the X input focus, which other tests' windows on the display may take.
    int focusedWindow()
    {
        const QString listing = remote({QStringLiteral("ls")});
        for (const QJsonValue &os : QJsonDocument::fromJson(listing.toUtf8()).array())
            for (const QJsonValue &tab : os[QStringLiteral("tabs")].toArray()) {
                if (!tab[QStringLiteral("is_active_tab")].toBool())
                    continue;
                for (const QJsonValue &w : tab[QStringLiteral("windows")].toArray())
                    if (w[QStringLiteral("is_focused")].toBool())
                        return w[QStringLiteral("id")].toInt();
            }
        return 0;
    }

    QUrl linkTo(int window) const
    {
        QUrl link(QStringLiteral("varnel-focus://kitty"));
        link.setQuery(QStringLiteral("to=%1&window=%2")
                          .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_kitty.to())), QString::number(window)));
        return link;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("kitty")).isEmpty())
            QSKIP("kitty is not installed");
        QVERIFY(m_dir.isValid());
        QVERIFY(m_kitty.start(m_dir.path()));
    }

    void cleanupTestCase() { m_kitty.stop(); }

    void linkFocusesTheChatsWindowAndSaysWhenItIsGone()
    {
        // The chat runs in window 1 (the first tab); the user has since opened another tab.
        const QString second = remote({QStringLiteral("launch"), QStringLiteral("--type=tab"), QStringLiteral("sh"),
                                       QStringLiteral("-c"), QStringLiteral("sleep 600")});
        QVERIFY(!second.isNull());
        const int other = second.trimmed().toInt();
        QVERIFY(other > 1);
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), other, 20000);

        LinuxChatFocus focus;
        FakeUrlOpener browser;
        LinkOpener opener(focus, browser, {m_dir.path()});
        QSignalSpy finished(&opener, &LinkOpener::focusFinished);
        QVERIFY(opener.open(linkTo(1)));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.last().at(1).toString(), QString());
        QCOMPARE(focusedWindow(), 1);
        QVERIFY(browser.opened.isEmpty());

        // The chat's window closed: nothing moves, and the note says why.
        QVERIFY(!remote({QStringLiteral("close-window"), QStringLiteral("--match"), QStringLiteral("id:1")}).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(focusedWindow(), other, 20000);
        QVERIFY(opener.open(linkTo(1)));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.last().at(1).toString(), QStringLiteral("La finestra kitty della chat non esiste più"));
        QCOMPARE(opener.failureFor(linkTo(1).toString()), QStringLiteral("La finestra kitty della chat non esiste più"));
        QCOMPARE(focusedWindow(), other);
    }
};

QTEST_MAIN(TestKitty)
#include "tst_kitty.moc"
