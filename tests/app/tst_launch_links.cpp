// Which arguments of a start are chat links to hand over or open.
#include "app/LaunchLinks.h"

#include <QtTest>

// Checks how launchLinks() splits the arguments of a start: links with the program's own scheme
// are returned, everything else goes to the list given as second argument. Both lists keep the
// order and the exact spelling of the input. Each row runs twice, with and without that second
// list, and must return the same links.
class TestLaunchLinks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyOwnLinksCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("ignored");
        // %25 is an encoded percent sign, so the pane is %12 once decoded. The link must come back
        // still encoded.
        const QString tmux = QStringLiteral("varnel-focus://tmux?socket=/tmp/tmux-0/default&pane=%2512");
        const QString x11 = QStringLiteral("varnel-focus://x11?window=4194311");
        QTest::newRow("none") << QStringList() << QStringList() << QStringList();
        QTest::newRow("one, as the desktop passes it") << QStringList{tmux} << QStringList{tmux} << QStringList();
        QTest::newRow("several, in order") << QStringList{x11, tmux} << QStringList{x11, tmux} << QStringList();
        // URL schemes ignore case, yet the link is returned as typed, not in lower case.
        QTest::newRow("scheme in capitals") << QStringList{QStringLiteral("VARNEL-FOCUS://x11?window=1")}
                                            << QStringList{QStringLiteral("VARNEL-FOCUS://x11?window=1")}
                                            << QStringList();
        // Another scheme could send the user anywhere: a web page, a file, a program.
        QTest::newRow("other schemes") << QStringList{QStringLiteral("https://example.org/"),
                                                      QStringLiteral("file:///etc/passwd"), x11}
                                       << QStringList{x11}
                                       << QStringList{QStringLiteral("https://example.org/"),
                                                      QStringLiteral("file:///etc/passwd")};
        // The empty argument counts as well: it is reported as ignored, not dropped.
        QTest::newRow("words and paths") << QStringList{QStringLiteral("--demo"), QStringLiteral("/tmp/x"), QString()}
                                         << QStringList()
                                         << QStringList{QStringLiteral("--demo"), QStringLiteral("/tmp/x"), QString()};
        // The scheme is right, but %zz is no percent escape: a matching start is not enough.
        QTest::newRow("not a valid URL") << QStringList{QStringLiteral("varnel-focus://x11?window=1 2%zz")}
                                         << QStringList()
                                         << QStringList{QStringLiteral("varnel-focus://x11?window=1 2%zz")};
    }
    void onlyOwnLinksCount()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, links);
        QFETCH(QStringList, ignored);
        QStringList left;
        QCOMPARE(launchLinks(arguments, &left), links);
        QCOMPARE(left, ignored);
        // The list of ignored arguments is optional.
        QCOMPARE(launchLinks(arguments), links);
    }
};

QTEST_GUILESS_MAIN(TestLaunchLinks)
#include "tst_launch_links.moc"
