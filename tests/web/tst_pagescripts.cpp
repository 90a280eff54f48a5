// The scripts are a contract with the dashboard page: their text is checked letter for letter.
#include "page/NavigationPolicy.h"
#include "page/PageScripts.h"

#include <QtTest>

// Compares the JavaScript text returned by the page script functions with complete literals, and
// checks which URLs navigationAction lets through. Qt Test pairs each slot ending in _data with
// the slot of the same name without the suffix, and runs the latter once per row. Column names and
// types in the table must therefore match the QFETCH lines. The cases share no state and can run
// in any order.
class TestPageScripts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void documentStart_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("expected");
        // The adjacent literals join into one string with nothing between them, so a line break
        // here may move, but an added space changes the expected script.
        QTest::newRow("dark, sound, oceano")
            << true << true << "oceano"
            << "window.VARNEL_SOUND=true;document.documentElement.classList.add('native');"
               "document.documentElement.dataset.theme='dark';(function(p){var r=document.documentElement;"
               "if(p==='petrolio')delete r.dataset.palette;else r.dataset.palette=p})('oceano')";
        // Each input differs from the first row. The petrolio script still carries both branches:
        // the choice is made in the page, where this name deletes data-palette instead of setting
        // it.
        QTest::newRow("light, silent, petrolio")
            << false << false << "petrolio"
            << "window.VARNEL_SOUND=false;document.documentElement.classList.add('native');"
               "document.documentElement.dataset.theme='light';(function(p){var r=document.documentElement;"
               "if(p==='petrolio')delete r.dataset.palette;else r.dataset.palette=p})('petrolio')";
    }
    void documentStart()
    {
        QFETCH(bool, dark);
        QFETCH(bool, sound);
        QFETCH(QString, palette);
        QFETCH(QString, expected);
        QCOMPARE(documentStartScript(dark, sound, palette), expected);
    }

    void themeUpdate_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QString>("expected");
        // The assignments precede the render calls, so those calls run with the new values in
        // place. The window checks skip a function the page has not defined.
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
        // Sound alone changes here: theme and palette are not touched, and renderLimits is not
        // called.
        QCOMPARE(soundUpdateScript(true), QStringLiteral("window.VARNEL_SOUND=true;if(window.renderSound)renderSound()"));
        QCOMPARE(soundUpdateScript(false), QStringLiteral("window.VARNEL_SOUND=false;if(window.renderSound)renderSound()"));
    }

    void wrapperKeepsTheScriptWhole()
    {
        const QString script = documentStartScript(true, true, QStringLiteral("viola"));
        const QString wrapped = runOnceRootExists(script);
        // The script must sit unchanged on lines of its own inside the wrapper.
        QVERIFY(wrapped.contains(QLatin1Char('\n') + script + QLatin1Char('\n')));
        QVERIFY(wrapped.contains(QLatin1String("o.disconnect()")));
    }

    void navigation_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("inside");
        // A default QUrl has an empty scheme, and it must still be allowed.
        QTest::newRow("no url") << QUrl() << true;
        QTest::newRow("http") << QUrl("http://127.0.0.1:7676/") << true;
        QTest::newRow("https") << QUrl("https://example.org/docs") << true;
        // QUrl lowercases the scheme while parsing, so this arrives as https.
        QTest::newRow("HTTPS upper case") << QUrl("HTTPS://example.org/") << true;
        QTest::newRow("about") << QUrl("about:blank") << true;
        QTest::newRow("editor scheme") << QUrl("vscode://file/home/u/project/main.cpp:12") << false;
        QTest::newRow("mailto") << QUrl("mailto:someone@example.org") << false;
        QTest::newRow("file") << QUrl("file:///etc/hostname") << false;
        QTest::newRow("javascript-free data") << QUrl("data:text/html,hi") << false;
    }
    void navigation()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, inside);
        // A false row accepts any action other than Allow.
        QCOMPARE(navigationAction(url) == NavigationAction::Allow, inside);
    }
};

// No application object is created, so code tested here cannot depend on one.
QTEST_APPLESS_MAIN(TestPageScripts)
#include "tst_pagescripts.moc"
