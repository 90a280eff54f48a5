// The scripts are a contract with the dashboard page: their text is checked letter for letter.
#include "pageprocess/NavigationPolicy.h"
#include "pageprocess/PageScripts.h"

#include <QtTest>

// Checks the script builders by exact text and the navigation decision by a table of URLs, without
// a web engine. For most tests Qt Test first runs the function ending in _data, which fills a
// table, then runs the test of the same name once per row. Rows share no state, so they can be
// added or reordered freely. A change to a script's text, even a space or a semicolon, has to be
// made in the expected strings too.
class TestPageScripts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void documentStart_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dark, sound, oceano")
            << true << true << "oceano"
            << "window.VARNEL_SOUND=true;document.documentElement.classList.add('native');"
               "document.documentElement.dataset.theme='dark';(function(p){var r=document.documentElement;"
               "if(p==='petrolio')delete r.dataset.palette;else r.dataset.palette=p})('oceano')";
        // The palette petrolio is passed like the others; the script itself then deletes the
        // data-palette attribute instead of setting it, so the root carries no palette at all.
        QTest::newRow("light, silent, petrolio")
            << false << false << "petrolio"
            << "window.VARNEL_SOUND=false;document.documentElement.classList.add('native');"
               "document.documentElement.dataset.theme='light';(function(p){var r=document.documentElement;"
               "if(p==='petrolio')delete r.dataset.palette;else r.dataset.palette=p})('petrolio')";
    }
    void documentStart()
    {
        // QFETCH finds a column by name and type, so both must match the addColumn call or the
        // test aborts.
        QFETCH(bool, dark);
        QFETCH(bool, sound);
        QFETCH(QString, palette);
        QFETCH(QString, expected);
        QCOMPARE(documentStartScript(dark, sound, palette), expected);
    }

    // Unlike the start script, an update leaves the native class alone and ends by redrawing:
    // limits first, then sound. Each redraw is guarded by a check on window, so a page that lacks
    // the function raises no error.
    void themeUpdate_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("expected");
        QTest::newRow("light, sound, grafite")
            << false << true << "grafite"
            << "window.VARNEL_SOUND=true;document.documentElement.dataset.theme='light';"
               "(function(p){var r=document.documentElement;if(p==='petrolio')delete r.dataset.palette;"
               "else r.dataset.palette=p})('grafite');if(window.renderLimits)renderLimits();"
               "if(window.renderSound)renderSound()";
        QTest::newRow("dark, silent, petrolio")
            << true << false << "petrolio"
            << "window.VARNEL_SOUND=false;document.documentElement.dataset.theme='dark';"
               "(function(p){var r=document.documentElement;if(p==='petrolio')delete r.dataset.palette;"
               "else r.dataset.palette=p})('petrolio');if(window.renderLimits)renderLimits();"
               "if(window.renderSound)renderSound()";
    }
    void themeUpdate()
    {
        QFETCH(bool, dark);
        QFETCH(bool, sound);
        QFETCH(QString, palette);
        QFETCH(QString, expected);
        QCOMPARE(themeUpdateScript(dark, sound, palette), expected);
    }

    void soundUpdate()
    {
        QCOMPARE(soundUpdateScript(true), QStringLiteral("window.VARNEL_SOUND=true;if(window.renderSound)renderSound()"));
        QCOMPARE(soundUpdateScript(false), QStringLiteral("window.VARNEL_SOUND=false;if(window.renderSound)renderSound()"));
    }

    void wrapperKeepsTheScriptWhole()
    {
        const QString script = documentStartScript(true, true, QStringLiteral("viola"));
        const QString wrapped = runOnceRootExists(script);
        // The script must appear unchanged with a line break on each side, so nothing of the
        // wrapper shares a line with it.
        QVERIFY(wrapped.contains(QLatin1Char('\n') + script + QLatin1Char('\n')));
        // Only the presence of this call in the text is checked; the wrapper is not executed here.
        QVERIFY(wrapped.contains(QLatin1String("o.disconnect()")));
    }

    void navigation_data()
    {
        QTest::addColumn<QUrl>("page");
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<bool>("inside");
        const QUrl page("http://127.0.0.1:7676/");
        QTest::newRow("the page") << page << page << true << true;
        // Query and fragment do not count when the target is compared with the page.
        QTest::newRow("the page, reloaded with a query") << page << QUrl("http://127.0.0.1:7676/?x=1#top") << true << true;
        // An empty path and a lone slash count as the same page.
        QTest::newRow("the page given without a path") << QUrl("http://127.0.0.1:7676") << page << true << true;
        // The capitals are in the scheme, which QUrl lowercases when it parses.
        QTest::newRow("host in capitals") << page << QUrl("HTTP://127.0.0.1:7676/") << true << true;
        QTest::newRow("another path") << page << QUrl("http://127.0.0.1:7676/api/state") << true << false;
        QTest::newRow("another port") << page << QUrl("http://127.0.0.1:7677/") << true << false;
        // Hosts are compared as written, so a name that usually resolves to the same machine is
        // still another host.
        QTest::newRow("another host") << page << QUrl("http://localhost:7676/") << true << false;
        QTest::newRow("https on the same port") << page << QUrl("https://127.0.0.1:7676/") << true << false;
        QTest::newRow("with a user") << page << QUrl("http://me@127.0.0.1:7676/") << true << false;
        QTest::newRow("no url") << page << QUrl() << true << false;
        QTest::newRow("about") << page << QUrl("about:blank") << true << false;
        QTest::newRow("editor scheme") << page << QUrl("vscode://file/home/u/project/main.cpp:12") << true << false;
        QTest::newRow("file") << page << QUrl("file:///etc/hostname") << true << false;
        QTest::newRow("data") << page << QUrl("data:text/html,hi") << true << false;
        // With mainFrame false the page's own address no longer limits the target: a web site or
        // about:blank may load in a frame, while an editor scheme or a local file may not.
        QTest::newRow("frame: another site") << page << QUrl("https://example.org/docs") << false << true;
        QTest::newRow("frame: about") << page << QUrl("about:blank") << false << true;
        QTest::newRow("frame: editor scheme") << page << QUrl("vscode://file/x.cpp") << false << false;
        QTest::newRow("frame: file") << page << QUrl("file:///etc/hostname") << false << false;
    }
    void navigation()
    {
        QFETCH(QUrl, page);
        QFETCH(QUrl, url);
        QFETCH(bool, mainFrame);
        QFETCH(bool, inside);
        // Every result other than Allow counts as not inside, so a row does not tell which other
        // action was chosen.
        QCOMPARE(navigationAction(page, url, mainFrame) == NavigationAction::Allow, inside);
    }
};

// This main creates no application object, so the functions tested here must work without one.
QTEST_APPLESS_MAIN(TestPageScripts)
#include "tst_pagescripts.moc"
