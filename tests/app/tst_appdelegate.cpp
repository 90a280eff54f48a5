// The application delegate against a scripted local service: launch order, the main window's
// lifecycle, menus and status item, the page's message, themes and the login question.
#include "DesktopSession.h"
#include "TestMenus.h"
#include "PageHostEval.h"

#include "TestHttpServer.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SettingsStore.h"
#include "model/Model.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"
#include "app/PageHost.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Runs a real AppDelegate against an in-process HTTP server and fake platform services, then
// checks its menus, windows, status item, stored settings and web page. The server answers state
// requests from two counters that a test can change at run time, and hands out a small scripted
// page for other paths. Tests that need the application write settings, build a delegate and
// attach optional hooks such as sound or updates before calling applicationDidFinishLaunching(),
// because the menus are built during that call. Settings and fakes are shared members that init()
// puts back to a known state before each run. Results that arrive through the network, the page or
// a timer are polled for with the QTRY macros.
Q_DECLARE_METATYPE(StatusTitle)

namespace {

// The first needs entries get "needs_you" and the rest "working", with ids running on across both
// groups: sessions(1, 2) gives c0 waiting, then c1 and c2 working. With both counts zero the array
// is empty but the reply is still valid JSON.
QByteArray sessions(int needs, int working)
{
    QByteArray list;
    for (int i = 0; i < needs + working; ++i) {
        // The comma goes in front of an entry, and the list is empty only before the first one, so
        // there is no leading or trailing comma to spoil the JSON.
        if (!list.isEmpty())
            list += ',';
        list += "{\"id\":\"c" + QByteArray::number(i) + "\",\"vis\":\"visible\",\"state\":\""
            + (i < needs ? "needs_you" : "working") + "\",\"title\":\"Chat " + QByteArray::number(i) + "\"}";
    }
    return "{\"sessions\":[" + list + "],\"limits\":{\"windows\":[]},\"now\":0,\"version\":\"t\"}";
}

// The two render functions only log their names in window.calls, which the theme test reads back.
// The paragraph is the page's only text, so selecting everything yields exactly that string. The
// button's fixed box covers x 20 to 220 and y 80 to 120, which lets a test click it by
// coordinates; moving it means changing the click point too.
const QByteArray kPage = "<!doctype html><html><head><script>window.calls=[];"
                         "function renderLimits(){calls.push('limits')}function renderSound(){calls.push('sound')}"
                         "</script></head><body style='margin:0'><p id='text'>Chat di prova</p>"
                         "<button id='sound' style='position:absolute;left:20px;top:80px;width:200px;height:40px' "
                         "onclick=\"window.webkit.messageHandlers.varnel.postMessage('sounds')\"></button>"
                         "</body></html>";

// Every menu item's title ("-" for a separator) and its shortcut, in order.
QStringList describe(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions()) {
        // PortableText keeps shortcut names untranslated, so "Ctrl+Q" can be compared literally
        // whatever the desktop's language. A submenu appears only by its own title; its entries
        // need a separate call.
        if (a->isSeparator())
            out << QStringLiteral("-");
        else if (!a->shortcut().isEmpty())
            out << a->text() + QLatin1Char('|') + a->shortcut().toString(QKeySequence::PortableText);
        else
            out << a->text();
    }
    return out;
}

// Matches the whole visible text exactly and returns nullptr when no button has it, so the caller
// has to check the result before clicking.
QAbstractButton *button(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// Qt Test runs initTestCase() once, and init() and cleanup() around every test function and every
// data row. A slot ending in _data supplies the rows for the slot of the same name. The object
// outlives the single tests, so a member that a test changes must be reset in init().
class TestAppDelegate : public QObject {
    Q_OBJECT

    TestHttpServer *m_service = nullptr;
    // Read by the server's handler at each state request, so changing the counts during a test
    // shows up with the delegate's next poll.
    int m_needs = 0;
    int m_working = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    // QSettings can't be copied, so the delegate works on this very object. It has to be destroyed
    // before cleanup() resets the pointer, which holds because tests keep their delegates in local
    // variables.
    std::unique_ptr<QSettings> m_settings;
    FakeSystemAppearance m_appearance;
    FakeAppearanceNotifier m_appearanceChanges;
    FakeLoginItem m_login;
    FakeUrlOpener m_opener;

    // Returns the delegate without launching it, leaving room to attach hooks and write settings
    // first. The short first-run delay lets the login question appear well within the QTRY
    // timeouts. The fakes are passed as members, so a test can alter them after launch.
    std::unique_ptr<AppDelegate> makeDelegate()
    {
        auto d = std::make_unique<AppDelegate>(
            *m_settings, PlatformServices{m_appearance, m_appearanceChanges, m_login, m_opener});
        d->setFirstRunDelay(50);
        return d;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_service = new TestHttpServer(this);
        // A prefix match lets the state path carry a query string. Anything else gets the page, so
        // the page host needs no particular path here.
        m_service->setHandler([this](const TestHttpServer::Request &request) {
            TestHttpServer::Response response;
            if (request.path.startsWith("/api/state")) {
                response.body = sessions(m_needs, m_working);
            } else {
                response.contentType = "text/html; charset=utf-8";
                response.body = kPage;
            }
            return response;
        });
        // Read once per process by the model and the page host.
        qputenv("VARNEL_BASE", m_service->base().toUtf8());
    }

    void init()
    {
        // The order matters: the settings root must point to the new directory before the settings
        // are opened, or they would use the previous root. Replacing the pointer also deletes the
        // directory of the test before.
        m_dir = std::make_unique<QTemporaryDir>();
        useSettingsRoot(m_dir->path());
        m_settings = openAppSettings();
        m_needs = m_working = 0;
        m_appearance.dark = false;
        // Assigning a fresh value clears the failure text, approval flag and counters in one go,
        // while the object stays at the same address.
        m_login = FakeLoginItem();
        m_opener.opened.clear();
    }

    // QSettings writes pending changes when destroyed, so it goes while its temporary directory
    // still exists; the directory is replaced only in the next init().
    void cleanup()
    {
        m_settings.reset();
    }

    // Each part pairs a text with whether it is orange. Waiting chats come first with a "!", and
    // the working count is left out when it is zero beside waiting ones. With nothing at all, a
    // plain " 0" remains.
    void statusTitleForCounts_data()
    {
        QTest::addColumn<int>("needs");
        QTest::addColumn<int>("working");
        QTest::addColumn<StatusTitle>("title");
        QTest::newRow("no chats") << 0 << 0 << StatusTitle{{" 0", false}};
        QTest::newRow("only working") << 0 << 4 << StatusTitle{{" 4", false}};
        QTest::newRow("two waiting, none working") << 2 << 0 << StatusTitle{{" 2!", true}};
        QTest::newRow("three waiting, two working") << 3 << 2 << StatusTitle{{" 3!", true}, {" 2", false}};
        QTest::newRow("twelve and one") << 12 << 1 << StatusTitle{{" 12!", true}, {" 1", false}};
    }
    void statusTitleForCounts()
    {
        QFETCH(int, needs);
        QFETCH(int, working);
        QFETCH(StatusTitle, title);
        QCOMPARE(statusTitle(needs, working), title);

        // The orange part is drawn in orange, and only then.
        const QImage image = statusImage(title, 44, Qt::white);
        // Only fully opaque pixels of the exact colour count, since the smoothed edges of the
        // glyphs blend into other values. Both loop conditions test the flag, so the scan ends at
        // the first hit.
        bool orange = false;
        for (int y = 0; y < image.height() && !orange; ++y)
            for (int x = 0; x < image.width() && !orange; ++x)
                orange = image.pixelColor(x, y).alpha() == 255 && image.pixelColor(x, y).rgb() == kSystemOrange.rgb();
        QCOMPARE(orange, needs > 0);
    }

    void statusItemFollowsThePolls()
    {
        m_needs = 3;
        m_working = 2;
        auto d = makeDelegate();
        // Marks the login question as already answered, so no sheet appears over the window during
        // the test.
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        d->applicationDidFinishLaunching();
        QTRY_COMPARE(plainText(d->statusTitleShown()), QStringLiteral(" 3! 2"));
        QCOMPARE(d->statusItem()->toolTip(), QStringLiteral("Varnel 3! 2"));
        QVERIFY(!d->statusItem()->icon().isNull());
        m_needs = 0;
        m_working = 0;
        // The new counts arrive only with a later poll, hence a longer limit than the five seconds
        // QTRY_COMPARE allows by default.
        QTRY_COMPARE_WITH_TIMEOUT(plainText(d->statusTitleShown()), QStringLiteral(" 0"), 10000);
        QCOMPARE(d->statusItem()->toolTip(), QStringLiteral("Varnel 0"));
    }

    // Signals and hooks append to the same list, so their relative order is checked as well. The
    // exact comparison also fails on a repeated or an additional step.
    void launchOrder()
    {
        auto d = makeDelegate();
        QStringList seen;
        connect(d.get(), &AppDelegate::launchStep, this, [&](const QString &step) { seen << step; });
        d->sound.start = [&] { seen << QStringLiteral("sound.start"); };
        d->sound.active = [] { return true; };
        d->startUpdates = [&] { seen << QStringLiteral("updates.start"); };
        // A bool formatted through arg() prints as 1 or 0, so a manual check is recorded as
        // "check:1". An automatic one during launch would add "check:0" and break the expected
        // list.
        d->checkForUpdates = [&](bool manual) { seen << QStringLiteral("check:%1").arg(manual); };
        // The setup offer receives a continuation. Calling it at once hands control back to the
        // launch, which then goes on to the login question.
        d->offerSetup = [&](QWidget *parent, std::function<void()> then) {
            seen << QStringLiteral("offerSetup");
            QCOMPARE(parent, static_cast<QWidget *>(d->mainWindow()));
            then();
        };
        // The server and its request log are shared by all tests, so only the growth counts. One
        // new request is tolerated at the "statusItem" step, since the main window already exists
        // by then and may be fetching its page. With 10 requests before, 11 pass and 12 set the
        // flag.
        const int requestsBefore = m_service->requests.size();
        bool polledBeforeModelStep = false;
        connect(d.get(), &AppDelegate::launchStep, this, [&](const QString &step) {
            if (step == QLatin1String("statusItem"))
                polledBeforeModelStep = m_service->requests.size() > requestsBefore + 1;
        });
        d->applicationDidFinishLaunching();
        // The first-run steps come after a delay, so the test waits for the last expected entry
        // before comparing the whole list.
        QTRY_VERIFY(seen.contains(QStringLiteral("offerSetup")));
        QCOMPARE(seen, (QStringList{"applyTheme", "observeAppearance", "buildMenu", "mainWindow", "panel", "statusItem",
                                    "sound.start", "model", "updates.start", "showMain", "updatePanel",
                                    "updateStatusItem", "firstRunPrompts", "offerSetup"}));
        QVERIFY(!polledBeforeModelStep);
        QVERIFY(d->mainWindow()->isVisible());
        // firstRunDone was not set: the login question follows the setup offer.
        QTRY_VERIFY(d->openSheet() != nullptr);
        QCOMPARE(d->openSheet()->text(), QStringLiteral("Aprire Varnel all'accesso?"));
        // "Verifica aggiornamenti…" asks for a manual check.
        findAction(d->statusMenu(), QStringLiteral("Verifica aggiornamenti…"))->trigger();
        QCOMPARE(seen.last(), QStringLiteral("check:1"));
    }

    void mainWindowHidesOnCloseAndComesBack()
    {
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        auto d = makeDelegate();
        d->applicationDidFinishLaunching();
        // QPointer turns null if the window is deleted. Checking it after close() tells a hidden
        // window from a destroyed one, and the later comparison shows that reopening brings back
        // the same object.
        QPointer<MainWindow> main = d->mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(main, 30000));
        QCOMPARE(main->windowTitle(), QStringLiteral("Varnel"));
        QCOMPARE(main->centralWidget(), d->host()->view());
        // The content is 1100 × 760 below the menu bar, centred the first time.
        QCOMPARE(main->centralWidget()->size(), QSize(1100, 760));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Two pixels of tolerance absorb rounding when halving the sizes. Only the horizontal
        // centre is compared.
        QVERIFY(qAbs(main->geometry().center().x() - screen.center().x()) <= 2);

        QVERIFY(main->close());
        QVERIFY(main);
        QVERIFY(!main->isVisible());
        // Closing is enough to store the frame; the application doesn't have to quit for it.
        QVERIFY(m_settings->contains(MainWindow::frameKey()));

        // Clicking the tray icon is the reopen.
        Q_EMIT d->statusItem()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(main->isVisible());
        QCOMPARE(d->mainWindow(), main.data());

        main->close();
        findAction(d->statusMenu(), QStringLiteral("Apri Varnel"))->trigger();
        QVERIFY(main->isVisible());

        // "Nascondi Varnel" takes it away too; showMain brings it back.
        d->hideApplication();
        QVERIFY(!main->isVisible());
        d->showMain();
        QVERIFY(main->isVisible());
    }

    void frameIsRestored()
    {
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        QRect saved;
        {
            // The inner scope destroys the first delegate before the second is built, so the size
            // can only come back through the shared settings.
            auto d = makeDelegate();
            d->applicationDidFinishLaunching();
            QVERIFY(QTest::qWaitForWindowExposed(d->mainWindow(), 30000));
            d->mainWindow()->setGeometry(40, 60, 900, 640);
            // The window system may apply the new geometry later, so the test waits until it has
            // taken effect before closing, which is when the frame must be in the store.
            QTRY_COMPARE(d->mainWindow()->geometry().size(), QSize(900, 640));
            d->mainWindow()->close();
            saved = d->mainWindow()->geometry();
        }
        auto d = makeDelegate();
        d->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowExposed(d->mainWindow(), 30000));
        // Only the size is compared, as the window manager may place the window elsewhere.
        QCOMPARE(d->mainWindow()->geometry().size(), saved.size());
    }

    void formerFrameTextApplies()
    {
        QWidget window;
        // The former edition counted from the bottom of a 1440 × 875 screen.
        QVERIFY(MainWindow::applyFrame(window, QStringLiteral("100 15 1000 700 0 0 1440 875")));
        // The text holds x, y, width and height, followed by the screen's rectangle. The vertical
        // position has to be flipped: 875 - 15 - 700 = 160 from the top, while x and the size stay
        // as they are.
        QCOMPARE(window.geometry(), QRect(100, 160, 1000, 700));
        // Unreadable text and a null value are both refused through the return value. QSettings
        // returns a null QVariant for a key that was never written, so this covers a launch
        // without a stored frame.
        QVERIFY(!MainWindow::applyFrame(window, QStringLiteral("garbage")));
        QVERIFY(!MainWindow::applyFrame(window, QVariant()));
    }

    // No hooks are attached here, so the entries that depend on them are missing from both menus.
    // The counterpart with all hooks is menusWithEveryPart().
    void menusWithoutLaterParts()
    {
        auto d = makeDelegate();
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        d->applicationDidFinishLaunching();
        QCOMPARE(describe(d->statusMenu()), (QStringList{"Apri Varnel", "Widget attivo", "Ancora widget",
                                                         "Barra sempre in primo piano", "-", "Esci|Ctrl+Q"}));
        const QList<QAction *> menus = d->mainMenu()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(describe(menus[0]->menu()), (QStringList{"Widget attivo/disattivo|Ctrl+P", "Ricarica|Ctrl+R", "-",
                                                          "Nascondi Varnel|Ctrl+H", "Esci|Ctrl+Q"}));
        QCOMPARE(menus[1]->text(), QStringLiteral("Modifica"));
        QCOMPARE(describe(menus[1]->menu()), (QStringList{"Copia|Ctrl+C", "Incolla|Ctrl+V", "Seleziona tutto|Ctrl+A"}));
    }

    // The hooks are set before launch, because the menus are put together from what is attached at
    // that moment. Compared with the bare menus, the status menu gains four entries and the
    // application menu two.
    void menusWithEveryPart()
    {
        auto d = makeDelegate();
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        d->sound.start = [] {};
        d->sound.active = [] { return true; };
        d->createSettingsWindow = [] { return new QWidget; };
        d->createSoundsWindow = [] { return new QWidget; };
        d->checkForUpdates = [](bool) {};
        d->applicationDidFinishLaunching();
        QCOMPARE(describe(d->statusMenu()),
                 (QStringList{"Apri Varnel", "Widget attivo", "Ancora widget", "Barra sempre in primo piano",
                              "Impostazioni…|Ctrl+,", "Suoni…", "Silenzia i suoni", "Verifica aggiornamenti…", "-",
                              "Esci|Ctrl+Q"}));
        QCOMPARE(describe(d->mainMenu()->actions()[0]->menu()),
                 (QStringList{"Widget attivo/disattivo|Ctrl+P", "Verifica aggiornamenti…", "Impostazioni…|Ctrl+,",
                              "Ricarica|Ctrl+R", "-", "Nascondi Varnel|Ctrl+H", "Esci|Ctrl+Q"}));
    }

    void checkMarksFollowTheSwitches()
    {
        m_settings->setValue(QStringLiteral("pinned"), false);
        m_settings->setValue(QStringLiteral("anchor"), QStringLiteral("tr"));
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        auto d = makeDelegate();
        d->applicationDidFinishLaunching();
        QMenu *menu = d->statusMenu();
        QAction *widget = findAction(menu, QStringLiteral("Widget attivo"));
        QAction *pin = findAction(menu, QStringLiteral("Barra sempre in primo piano"));
        QMenu *anchors = findAction(menu, QStringLiteral("Ancora widget"))->menu();
        QCOMPARE(describe(anchors), (QStringList{"Libero (trascinabile)", "In alto a sinistra", "In alto a destra",
                                                 "In basso a sinistra", "In basso a destra"}));
        // Collects the key of every checked entry, so comparing with a list of one also proves
        // that the previous anchor lost its mark.
        auto checkedAnchors = [&] {
            QStringList keys;
            for (QAction *a : anchors->actions())
                if (a->isChecked())
                    keys << a->data().toString();
            return keys;
        };
        // "widgetEnabled" was never written in this test, so the mark shows that the widget is on
        // by default.
        QVERIFY(widget->isChecked());
        QVERIFY(!pin->isChecked());
        QCOMPARE(checkedAnchors(), QStringList{"tr"});

        widget->trigger();
        QVERIFY(!widget->isChecked());
        QCOMPARE(m_settings->value(QStringLiteral("widgetEnabled")).toBool(), false);
        pin->trigger();
        QVERIFY(pin->isChecked());
        QCOMPARE(m_settings->value(QStringLiteral("pinned")).toBool(), true);
        // Index 4 is "In basso a destra", the last of the five anchors, whose data is the key
        // "br".
        anchors->actions().at(4)->trigger();
        QCOMPARE(checkedAnchors(), QStringList{"br"});
        QCOMPARE(m_settings->value(QStringLiteral("anchor")).toString(), QStringLiteral("br"));
        // The main menu's toggle and the status menu's item stay in step.
        d->mainMenu()->actions()[0]->menu()->actions()[0]->trigger();
        // The entry was switched off above, so triggering the main menu's toggle once must turn
        // its mark on again.
        QVERIFY(widget->isChecked());
    }

    // The hooks keep their state in local variables and the menu asks them for it. Each choice
    // changes that state, and the test then checks that the item's title and its visible choices
    // follow without another call from outside.
    void snoozeMenu()
    {
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        auto d = makeDelegate();
        bool enabled = true;
        // Empty means that sounds aren't snoozed. Any text in it becomes the title of the menu
        // item.
        std::optional<QString> snoozed;
        QStringList calls;
        d->sound.start = [] {};
        d->sound.active = [&] { return enabled; };
        d->sound.snoozeText = [&] { return snoozed; };
        d->sound.snooze = [&](int minutes) {
            calls << QStringLiteral("snooze %1").arg(minutes);
            snoozed = QStringLiteral("Silenziati fino alle 14:30");
        };
        d->sound.snoozeUntilMorning = [&] {
            calls << QStringLiteral("morning");
            snoozed = QStringLiteral("Silenziati fino alle martedì 08:00");
        };
        d->sound.unsnooze = [&] {
            calls << QStringLiteral("unsnooze");
            snoozed.reset();
        };
        d->applicationDidFinishLaunching();
        QAction *item = findAction(d->statusMenu(), QStringLiteral("Silenzia i suoni"));
        QVERIFY(item);
        QMenu *choices = item->menu();
        // The submenu always holds the same five actions and hides those that don't apply. The
        // indices used below therefore count hidden ones too: 0 is "Riattiva i suoni", 1 to 4 are
        // the four snooze choices.
        auto visible = [&] {
            QStringList out;
            for (QAction *a : choices->actions())
                if (a->isVisible())
                    out << a->text();
            return out;
        };
        const QStringList four{"Per 30 minuti", "Per 1 ora", "Per 4 ore", "Fino a domattina alle 8"};
        QCOMPARE(visible(), four);

        choices->actions().at(2)->trigger();  // "Per 1 ora"
        QCOMPARE(calls, QStringList{"snooze 60"});
        QCOMPARE(item->text(), QStringLiteral("Silenziati fino alle 14:30"));
        QCOMPARE(visible(), QStringList{"Riattiva i suoni"});

        choices->actions().at(0)->trigger();
        QCOMPARE(calls.last(), QStringLiteral("unsnooze"));
        QCOMPARE(item->text(), QStringLiteral("Silenzia i suoni"));
        QCOMPARE(visible(), four);

        choices->actions().at(4)->trigger();
        QCOMPARE(calls.last(), QStringLiteral("morning"));
        // Ends the snooze again, so that the check of switched-off alerts starts without a snooze
        // text.
        choices->actions().at(0)->trigger();

        // Alerts switched off in the sound settings: the preferences report it.
        enabled = false;
        d->soundPrefsChanged();
        QCOMPARE(item->text(), QStringLiteral("Suoni spenti"));
        // Hidden choices are included, so none can be triggered while the alerts are off.
        for (QAction *a : choices->actions())
            QVERIFY(!a->isEnabled());
        QCOMPARE(evalJs(*d->host(), QStringLiteral("window.VARNEL_SOUND")).toBool(), false);
    }

    void soundsMessageOpensTheSoundWindow()
    {
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        auto d = makeDelegate();
        // Counts the factory's calls: the sound window must be made on first demand, then reused.
        int created = 0;
        d->createSoundsWindow = [&] {
            ++created;
            return new QWidget;
        };
        d->applicationDidFinishLaunching();
        QVERIFY(d->soundsWindow() == nullptr);
        QSignalSpy loaded(d->host(), &PageHost::loadSucceeded);
        QVERIFY(loaded.wait(20000));
        QVERIFY(QTest::qWaitForWindowExposed(d->mainWindow(), 30000));
        // The page posts "sounds" only on the user's own click on its sound control, which the
        // page's process must see come from the window system: a real pointer's click, repeated
        // as a hand does until the freshly shown page takes it.
        auto clickSound = [&] {
            // The centre of the page's button: 20 + 200 / 2 = 120 and 80 + 40 / 2 = 100, turned
            // into screen coordinates for the real pointer.
            const QPoint at = d->host()->view()->mapToGlobal(QPoint(120, 100));
            for (int attempt = 0; attempt < 20; ++attempt) {
                // A click that can't be delivered ends the attempts at once. Otherwise each of the
                // 20 gets up to a second to bring the window up.
                if (!X11Probe::click(at.x(), at.y(), 1))
                    return false;
                if (QTest::qWaitFor([&] { return d->soundsWindow() && d->soundsWindow()->isVisible(); }, 1000))
                    return true;
            }
            return false;
        };
        QVERIFY(clickSound());
        QPointer<QWidget> first = d->soundsWindow();
        first->close();
        // An unknown message must not reopen the closed window. There is no event to wait for when
        // nothing should happen, so a fixed pause gives the message time to arrive.
        evalJs(*d->host(), QStringLiteral("window.webkit.messageHandlers.varnel.postMessage('nothing')"));
        QTest::qWait(200);
        QVERIFY(!first->isVisible());
        QVERIFY(clickSound());
        // The second click has to show the very window that was closed, so closing it must hide it
        // without deleting it.
        QCOMPARE(d->soundsWindow(), first.data());
        QCOMPARE(created, 1);
    }

    void editActionsReachThePage()
    {
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        auto d = makeDelegate();
        d->applicationDidFinishLaunching();
        QSignalSpy loaded(d->host(), &PageHost::loadSucceeded);
        QVERIFY(loaded.wait(20000));
        QVERIFY(QTest::qWaitForWindowExposed(d->mainWindow(), 30000));
        QMenu *edit = d->mainMenu()->actions()[1]->menu();
        // Emptied first, so text left over from elsewhere can't satisfy the comparison at the end.
        QApplication::clipboard()->clear();
        findAction(edit, QStringLiteral("Seleziona tutto"))->trigger();
        // The page handles editing commands asynchronously. The selection must be in place before
        // "Copia" is triggered, or there would be nothing to copy.
        QTRY_COMPARE(evalJs(*d->host(), QStringLiteral("String(window.getSelection())")).toString().trimmed(),
                     QStringLiteral("Chat di prova"));
        findAction(edit, QStringLiteral("Copia"))->trigger();
        QTRY_COMPARE(QApplication::clipboard()->text().trimmed(), QStringLiteral("Chat di prova"));
    }

    // The window's palette is compared directly after a theme is applied by call, whereas the page
    // learns of it through its script engine and needs polling.
    void themeFollowsTheChoiceAndTheSystem()
    {
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        m_settings->setValue(QStringLiteral("theme"), QStringLiteral("dark"));
        m_settings->setValue(QStringLiteral("palette"), QStringLiteral("ambra"));
        auto d = makeDelegate();
        d->applicationDidFinishLaunching();
        QSignalSpy loaded(d->host(), &PageHost::loadSucceeded);
        QVERIFY(loaded.wait(20000));
        auto background = [&] { return d->mainWindow()->palette().color(QPalette::Window); };
        auto pageTheme = [&] {
            return evalJs(*d->host(), QStringLiteral("document.documentElement.dataset.theme")).toString();
        };
        // Dark by choice while the system is light.
        QCOMPARE(background(), QColor(Qt::black));
        QCOMPARE(pageTheme(), QStringLiteral("dark"));
        QCOMPARE(evalJs(*d->host(), QStringLiteral("document.documentElement.dataset.palette")).toString(),
                 QStringLiteral("ambra"));
        // The fake system is still light here, so an announcement that overrode the explicit dark
        // choice would change the background.
        m_appearanceChanges.announce();
        QTest::qWait(100);
        QCOMPARE(background(), QColor(Qt::black));

        // Following the system: each change of the system's look comes through.
        m_settings->setValue(QStringLiteral("theme"), QStringLiteral("system"));
        d->applyTheme();
        QCOMPARE(background(), QColor::fromRgbF(0.93f, 0.93f, 0.93f));
        QTRY_COMPARE(pageTheme(), QStringLiteral("light"));
        // Clears the log of earlier render calls, so that the comparison below sees only those
        // caused by the system's change: one for the limits, then one for the sound.
        evalJs(*d->host(), QStringLiteral("calls=[]"));
        m_appearance.dark = true;
        m_appearanceChanges.announce();
        QTRY_COMPARE(background(), QColor(Qt::black));
        QTRY_COMPARE(pageTheme(), QStringLiteral("dark"));
        QTRY_COMPARE(evalJs(*d->host(), QStringLiteral("calls.join(',')")).toString(),
                     QStringLiteral("limits,sound"));
        m_appearance.dark = false;
        m_appearanceChanges.announce();
        QTRY_COMPARE(pageTheme(), QStringLiteral("light"));
        // A reload starts in the look pushed last.
        d->reload();
        // wait() needs a new signal after the call, so the first load recorded by the same spy
        // doesn't count.
        QVERIFY(loaded.wait(20000));
        QCOMPARE(pageTheme(), QStringLiteral("light"));
    }

    // A sheet that closes because the application quits isn't an answer. Storing it as one would
    // keep the question from being asked at the next launch.
    void quittingWhileAskedLeavesTheQuestionOpen()
    {
        auto d = makeDelegate();
        d->applicationDidFinishLaunching();
        QTRY_VERIFY(d->openSheet());
        // "Esci" outside a running event loop only marks the way out; the window closing that
        // quitting brings is played here by hand.
        findAction(d->statusMenu(), QStringLiteral("Esci"))->trigger();
        d->openSheet()->close();
        QTest::qWait(50);
        QVERIFY(!m_settings->contains(QStringLiteral("firstRunDone")));
        QVERIFY(!m_login.isEnabled);
    }

    // An empty failure text means that registering succeeds. When the system wants approval, the
    // item still counts as registered and the system's settings are opened once.
    void loginQuestion_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("approval");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("errorSheet");
        QTest::addColumn<int>("settingsOpened");
        QTest::newRow("not now") << "Non ora" << "" << false << false << false << 0;
        QTest::newRow("add") << "Aggiungi all'avvio automatico" << "" << false << true << false << 0;
        QTest::newRow("add, system wants approval") << "Aggiungi all'avvio automatico" << "" << true << true << false << 1;
        QTest::newRow("add, refused") << "Aggiungi all'avvio automatico" << "Permesso negato" << false << false << true << 0;
    }
    void loginQuestion()
    {
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        QFETCH(bool, approval);
        QFETCH(bool, registered);
        QFETCH(bool, errorSheet);
        QFETCH(int, settingsOpened);
        // The fake's outcome has to be set before the button is clicked, because registration
        // happens within the click.
        m_login.failWith = failure;
        m_login.approval = approval;
        auto d = makeDelegate();
        d->applicationDidFinishLaunching();
        QTRY_VERIFY(d->openSheet());
        QPointer<QMessageBox> sheet = d->openSheet();
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->parentWidget(), static_cast<QWidget *>(d->mainWindow()));
        QVERIFY(sheet->informativeText().startsWith(
            QStringLiteral("Così la barra delle chat è pronta dopo ogni riavvio del computer.\n\n")));
        QCOMPARE(sheet->defaultButton()->text(), QStringLiteral("Aggiungi all'avvio automatico"));
        // The mark must be absent until a button is chosen; showing the question alone doesn't
        // settle it.
        QVERIFY(!m_settings->contains(QStringLiteral("firstRunDone")));
        QAbstractButton *choice = button(sheet, answer);
        QVERIFY(choice);
        choice->click();
        // Stored for every answer, a refused registration included, so a failure doesn't bring the
        // question back.
        QCOMPARE(m_settings->value(QStringLiteral("firstRunDone")).toBool(), true);
        QCOMPARE(m_login.isEnabled, registered);
        QCOMPARE(m_login.settingsOpened, settingsOpened);
        if (errorSheet) {
            // The first sheet may still be open for a moment, so the test waits for a different
            // one before reading its texts.
            QTRY_VERIFY(d->openSheet() && d->openSheet() != sheet);
            QCOMPARE(d->openSheet()->text(), QStringLiteral("Non sono riuscito ad aggiungerla"));
            QCOMPARE(d->openSheet()->informativeText(),
                     QStringLiteral("Permesso negato\n\nPuoi farlo a mano dalle applicazioni d'avvio automatico del "
                                    "desktop (~/.config/autostart)."));
        } else {
            QTest::qWait(100);
            QVERIFY(!d->openSheet());
        }

        // The next launch asks nothing.
        d.reset();
        // The new delegate uses the same settings object, so it finds the stored answer just as a
        // later launch would.
        auto again = makeDelegate();
        QSignalSpy steps(again.get(), &AppDelegate::launchStep);
        again->applicationDidFinishLaunching();
        // The prompt step is announced even when there is nothing to ask. Waiting for it first
        // makes sure that the absence of a sheet isn't checked too early.
        QTRY_VERIFY(!steps.isEmpty() && steps.last().first().toString() == QLatin1String("firstRunPrompts"));
        QTest::qWait(100);
        QVERIFY(!again->openSheet());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and has no header.
QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
