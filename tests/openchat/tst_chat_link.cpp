// The application's own check of chat links, and the entry point that routes every link.
#include "model/ChatLink.h"
#include "platform/ChatFocus.h"
#include "platform/LinkOpener.h"
#include "platform/fake/FakeUrlOpener.h"

#include <QSignalSpy>
#include <QTest>

// Checks chat links in two stages, with no terminal or display needed. A table of link texts goes
// through ChatLinks::parseFocusLink, and the result must be either the exact FocusTarget or
// nothing. Further tests then drive LinkOpener with a recording focus and a fake browser, so the
// counts of calls show where each link was routed and which failure note was kept. Accepted socket
// directories are passed in as a fixed list, and a last test covers the list built from the
// environment. The declaration here lets a FocusTarget travel through a test table column.
Q_DECLARE_METATYPE(FocusTarget)

namespace {

// Fixed roots keep the expected results independent of the machine's environment. They also set
// the borders for the refusals below: /tmpx and /run/user/1001 each resemble a root without lying
// under it.
const QStringList kRoots = {QStringLiteral("/tmp"), QStringLiteral("/run/user/1000")};

// Leaves pid and start at their defaults. Rows that need a process identity set those two fields
// on the result afterwards.
FocusTarget target(FocusTarget::Kind kind, QString socket, QString pane, quint32 window)
{
    FocusTarget t;
    t.kind = kind;
    t.socket = std::move(socket);
    t.pane = std::move(pane);
    t.window = window;
    return t;
}

// Answers every focus request at once with a scripted note.
class RecordingFocus : public ChatFocus {
public:
    // Calls done before returning, so a test can check signals and notes straight after openLink
    // without running an event loop.
    void focus(const FocusTarget &t, std::function<void(const QString &)> done) override
    {
        asked.append(t);
        done(answer);
    }
    QList<FocusTarget> asked;
    // An empty text means the focus succeeded, so a test that sets nothing here gets a success.
    QString answer;
};

} // namespace

class TestChatLink : public QObject {
    Q_OBJECT

private slots:
    void parses_data()
    {
        using K = FocusTarget::Kind;
        // The values streamed into each row must follow this column order, and parses() fetches
        // them by these names.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<FocusTarget>("expected");
        // Fills the third column of refused rows. parses() does not compare it when valid is
        // false.
        const FocusTarget none;

        // The link is percent-encoded once: %2F becomes a slash and %2512 becomes %12, the pane id
        // in tmux's own form. The absent window is read as 0.
        QTest::newRow("tmux") << QStringLiteral("varnel-focus://tmux?socket=%2Ftmp%2Ftmux-1000%2Fdefault&pane=%2512")
                              << true << target(K::Tmux, QStringLiteral("/tmp/tmux-1000/default"), QStringLiteral("%12"), 0);
        QTest::newRow("tmux with window") << QStringLiteral("varnel-focus://tmux?socket=%2Frun%2Fuser%2F1000%2Fs&pane=%250&window=8388621")
                                          << true << target(K::Tmux, QStringLiteral("/run/user/1000/s"), QStringLiteral("%0"), 8388621);
        QTest::newRow("kitty") << QStringLiteral("varnel-focus://kitty?to=unix%3A%2Ftmp%2Fkitty-1&window=7")
                               << true << target(K::Kitty, QStringLiteral("unix:/tmp/kitty-1"), QString(), 7);
        // An abstract socket has a name after the @ and no file path, so it is accepted without
        // lying under one of the roots.
        QTest::newRow("kitty abstract") << QStringLiteral("varnel-focus://kitty?to=unix%3A%40my.kitty&window=1")
                                        << true << target(K::Kitty, QStringLiteral("unix:@my.kitty"), QString(), 1);
        // Pane 0 is a valid WezTerm pane, unlike window 0 for X11. The socket is optional here and
        // stays empty.
        QTest::newRow("wezterm") << QStringLiteral("varnel-focus://wezterm?pane=0") << true
                                 << target(K::WezTerm, QString(), QStringLiteral("0"), 0);
        QTest::newRow("wezterm socket") << QStringLiteral("varnel-focus://wezterm?pane=3&socket=%2Ftmp%2Fw")
                                        << true << target(K::WezTerm, QStringLiteral("/tmp/w"), QStringLiteral("3"), 0);
        QTest::newRow("x11") << QStringLiteral("varnel-focus://x11?window=73400323") << true
                             << target(K::X11, QString(), QString(), 73400323);
        // 4294967295 is 2^32 - 1, the largest value the quint32 window holds. The refused
        // 4294967296 below is the other side of this border.
        QTest::newRow("x11 largest id") << QStringLiteral("varnel-focus://x11?window=4294967295") << true
                                        << target(K::X11, QString(), QString(), 4294967295u);
        // URL schemes ignore case, and QUrl turns them to lower case when it parses.
        QTest::newRow("upper-case scheme") << QStringLiteral("VARNEL-FOCUS://x11?window=5") << true
                                           << target(K::X11, QString(), QString(), 5);
        FocusTarget process;
        process.kind = K::Process;
        process.pid = 4242;
        // This is 2^64 - 1, so a parser that went through a signed 64-bit number would fail on
        // this row.
        process.start = 18446744073709551615ull;
        // An X11 link may also carry the client's pid and start time. They come as a pair, and the
        // rows below with just one of them are refused.
        FocusTarget x11WithProcess = target(K::X11, QString(), QString(), 2);
        x11WithProcess.pid = 4242;
        x11WithProcess.start = 77;
        QTest::newRow("x11 with its client") << QStringLiteral("varnel-focus://x11?window=2&pid=4242&start=77") << true
                                             << x11WithProcess;
        QTest::newRow("process, largest start") << QStringLiteral("varnel-focus://process?pid=4242&start=18446744073709551615")
                                                << true << process;

        // Adds a row that must yield no target. Most of these links differ from an accepted one in
        // a single detail, which the row's name states.
        const auto bad = [&](const char *name, const char *link) {
            QTest::newRow(name) << QString::fromUtf8(link) << false << none;
        };
        bad("other scheme", "https://example.com/?window=1");
        bad("unknown target", "varnel-focus://screen?window=1");
        // Zero is refused when written out, because a window of 0 in a target means that none was
        // given.
        bad("x11 zero", "varnel-focus://x11?window=0");
        bad("x11 hex", "varnel-focus://x11?window=0x10");
        bad("x11 negative", "varnel-focus://x11?window=-1");
        // One more than the largest id. Cut down to 32 bits it would become 0, so the range has to
        // be checked before the value is narrowed.
        bad("x11 beyond 32 bits", "varnel-focus://x11?window=4294967296");
        bad("x11 missing", "varnel-focus://x11");
        bad("x11 extra key", "varnel-focus://x11?window=1&cmd=reboot");
        // A repeated key is refused outright, so no rule about whether the first or the last value
        // wins is needed.
        bad("x11 repeated key", "varnel-focus://x11?window=1&window=2");
        bad("x11 with path", "varnel-focus://x11/etc?window=1");
        bad("x11 with fragment", "varnel-focus://x11?window=1#x");
        bad("x11 with port", "varnel-focus://x11:80?window=1");
        bad("x11 with user", "varnel-focus://me@x11?window=1");
        bad("x11 with pid alone", "varnel-focus://x11?window=2&pid=4242");
        bad("x11 with start alone", "varnel-focus://x11?window=2&start=77");
        bad("x11 with init", "varnel-focus://x11?window=2&pid=1&start=77");
        bad("process without start", "varnel-focus://process?pid=4242");
        bad("process without pid", "varnel-focus://process?start=5");
        bad("process start zero", "varnel-focus://process?pid=4242&start=0");
        // This is 2^64, one past the largest start time accepted above.
        bad("process start beyond 64 bits", "varnel-focus://process?pid=4242&start=18446744073709551616");
        bad("process init", "varnel-focus://process?pid=1&start=5");
        bad("process pid zero", "varnel-focus://process?pid=0&start=5");
        bad("process pid negative", "varnel-focus://process?pid=-2&start=5");
        // 2147483648 is 2^31, one more than a signed 32-bit pid can hold.
        bad("process pid beyond pid range", "varnel-focus://process?pid=2147483648&start=5");
        // %2B decodes to a plus sign. A lenient number parser would read +4242 as 4242, so the
        // text must consist of digits alone.
        bad("process pid signed", "varnel-focus://process?pid=%2B4242&start=5");
        bad("process extra key", "varnel-focus://process?pid=4242&start=5&window=3");
        bad("process repeated pid", "varnel-focus://process?pid=4242&pid=4243&start=5");
        bad("process with path", "varnel-focus://process/proc?pid=4242&start=5");
        // The pane decodes to "%1; rm -rf ~". It begins like a valid id, so the whole value must
        // match and not just its start.
        bad("tmux pane injection", "varnel-focus://tmux?socket=%2Ftmp%2Fs&pane=%251%3B%20rm%20-rf%20~");
        bad("tmux pane substitution", "varnel-focus://tmux?socket=%2Ftmp%2Fs&pane=%24(reboot)");
        bad("tmux pane without percent", "varnel-focus://tmux?socket=%2Ftmp%2Fs&pane=12");
        // Here the percent sign was not escaped, so %12 decodes to the single byte 0x12 instead of
        // the three characters of a pane id.
        bad("tmux pane control byte", "varnel-focus://tmux?socket=%2Ftmp%2Fs&pane=%12");
        bad("tmux socket outside", "varnel-focus://tmux?socket=%2Fhome%2Fada%2Fs&pane=%251");
        // The path begins with /tmp/ but leads to /etc/s, so comparing the start of the text is
        // not enough.
        bad("tmux socket dotdot", "varnel-focus://tmux?socket=%2Ftmp%2F..%2Fetc%2Fs&pane=%251");
        // A root has to match up to a slash; as a bare prefix, /tmp would also match /tmpx/s.
        bad("tmux socket lookalike", "varnel-focus://tmux?socket=%2Ftmpx%2Fs&pane=%251");
        bad("tmux socket other user", "varnel-focus://tmux?socket=%2Frun%2Fuser%2F1001%2Fs&pane=%251");
        bad("tmux socket newline", "varnel-focus://tmux?socket=%2Ftmp%2Fa%0Ab&pane=%251");
        bad("tmux socket semicolon", "varnel-focus://tmux?socket=%2Ftmp%2Fs%3Brm&pane=%251");
        bad("tmux missing socket", "varnel-focus://tmux?pane=%251");
        // Leaving the window out is allowed for tmux, but naming it as 0 is not.
        bad("tmux window zero", "varnel-focus://tmux?socket=%2Ftmp%2Fs&pane=%251&window=0");
        bad("kitty tcp", "varnel-focus://kitty?to=tcp%3Aevil.example%3A80&window=1");
        bad("kitty socket outside", "varnel-focus://kitty?to=unix%3A%2Fetc%2Fk&window=1");
        bad("kitty abstract injection", "varnel-focus://kitty?to=unix%3A%40a%20b&window=1");
        bad("kitty window text", "varnel-focus://kitty?to=unix%3A%2Ftmp%2Fk&window=all");
        bad("wezterm pane injection", "varnel-focus://wezterm?pane=1%20--help");
        bad("wezterm socket outside", "varnel-focus://wezterm?pane=1&socket=%2Fvar%2Fs");
        // The path lies under /tmp and is made of plain letters, so its length of over 5000
        // characters is what gets it refused.
        QTest::newRow("huge") << QStringLiteral("varnel-focus://tmux?socket=%2Ftmp%2F") + QString(5000, QLatin1Char('a'))
                                     + QStringLiteral("&pane=%251")
                              << false << none;
    }
    void parses()
    {
        QFETCH(QString, link);
        QFETCH(bool, valid);
        QFETCH(FocusTarget, expected);
        // Strict mode keeps QUrl from repairing a malformed link, so the parser is tested on the
        // text as written.
        const auto t = ChatLinks::parseFocusLink(QUrl(link, QUrl::StrictMode), kRoots);
        // A mismatch returns from the test here, so the dereference below is reached only when
        // there is a target.
        QCOMPARE(t.has_value(), valid);
        if (valid)
            QVERIFY2(*t == expected, qPrintable(t->socket + QLatin1Char(' ') + t->pane + QLatin1Char(' ') + QString::number(t->window)));
    }

    // The service's links read back as the targets they were made from.
    void acceptsWhatTheServiceWrites()
    {
        // The comma arrives as %2C and must survive as a plain character in the path.
        const auto t = ChatLinks::parseFocusLink(
            QUrl(QStringLiteral("varnel-focus://tmux?socket=%2Frun%2Fuser%2F1000%2Ftmux%2Ca%2Fs&pane=%250"), QUrl::StrictMode),
            kRoots);
        QVERIFY(t);
        QCOMPARE(t->socket, QStringLiteral("/run/user/1000/tmux,a/s"));
    }

    void routesEveryLink_data()
    {
        // opened is the return value of openLink; focused and toBrowser count the calls that
        // reached each side.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<int>("focused");
        QTest::addColumn<int>("toBrowser");
        QTest::newRow("own scheme") << QStringLiteral("varnel-focus://x11?window=5") << true << 1 << 0;
        QTest::newRow("editor") << QStringLiteral("vscode://file/home/ada/src") << true << 0 << 1;
        QTest::newRow("web") << QStringLiteral("https://example.com/") << true << 0 << 1;
        // A link of the own scheme that cannot be parsed stops here and is not passed on to the
        // browser as a fallback.
        QTest::newRow("unusable own link") << QStringLiteral("varnel-focus://x11?window=abc") << false << 0 << 0;
        QTest::newRow("empty") << QString() << false << 0 << 0;
        QTest::newRow("bare word") << QStringLiteral("hello") << false << 0 << 0;
        // Kinds no chat's link has never reach the system's opener, whoever asks.
        QTest::newRow("a file") << QStringLiteral("file:///etc/passwd") << false << 0 << 0;
        QTest::newRow("a share") << QStringLiteral("smb://server/share") << false << 0 << 0;
        QTest::newRow("another program's scheme") << QStringLiteral("steam://run/10") << false << 0 << 0;
        QTest::newRow("the editor, not a folder") << QStringLiteral("vscode://settings/x") << false << 0 << 0;
    }
    void routesEveryLink()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        QFETCH(int, focused);
        QFETCH(int, toBrowser);
        // Fresh recorders for each row start the counts at zero.
        RecordingFocus focus;
        FakeUrlOpener browser;
        LinkOpener opener(focus, browser, kRoots);
        QCOMPARE(opener.openLink(link), opened);
        QCOMPARE(focus.asked.size(), focused);
        QCOMPARE(browser.opened.size(), toBrowser);
    }

    // A failed focus leaves a note for the row's tooltip; the next success clears it.
    void remembersTheLastFailure()
    {
        RecordingFocus focus;
        FakeUrlOpener browser;
        LinkOpener opener(focus, browser, kRoots);
        // RecordingFocus answers inside openLink, so the spy has to exist before the first call.
        QSignalSpy finished(&opener, &LinkOpener::focusFinished);
        const QString link = QStringLiteral("varnel-focus://tmux?socket=%2Ftmp%2Fs&pane=%2512");

        focus.answer = QStringLiteral("Il pannello tmux della chat non esiste più");
        // The result is true although the focus fails: it says the request was handed over, and
        // the failure arrives through the signal and the note.
        QVERIFY(opener.openLink(link));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toString(), link);
        QCOMPARE(opener.failureFor(link), focus.answer);
        // Notes are kept by link, so another link has none.
        QCOMPARE(opener.failureFor(QStringLiteral("varnel-focus://x11?window=5")), QString());

        focus.answer.clear();
        QVERIFY(opener.openLink(link));
        QCOMPARE(opener.failureFor(link), QString());

        // A link that cannot be parsed also leaves a note, though it gets no answer from the
        // focus.
        const QString broken = QStringLiteral("varnel-focus://x11?window=0");
        QVERIFY(!opener.openLink(broken));
        QVERIFY(!opener.failureFor(broken).isEmpty());
        // The two requests are the two tmux openings; the broken link added none.
        QCOMPARE(focus.asked.size(), 2);
    }

    void socketRootsFromTheEnvironment()
    {
        qputenv("TMPDIR", "/home/ada/tmp");
        // This value begins with a valid root but contains a dotdot step, so it must be dropped
        // from the list.
        qputenv("XDG_RUNTIME_DIR", "/tmp/../etc");
        const QStringList roots = ChatLinks::socketRootsFromEnvironment();
        // /tmp stays a root even when TMPDIR names another directory.
        QVERIFY(roots.contains(QStringLiteral("/tmp")));
        QVERIFY(roots.contains(QStringLiteral("/home/ada/tmp")));
        QVERIFY(!roots.contains(QStringLiteral("/tmp/../etc")));
        QVERIFY(ChatLinks::isSafeSocketPath(QStringLiteral("/home/ada/tmp/k"), roots));
    }
};

// Nothing here opens a window, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestChatLink)
#include "tst_chat_link.moc"
