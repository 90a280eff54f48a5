// How long a chat that starts waiting for the user takes to reach them, against the simplest thing a
// user can set up themselves: a hook that runs `notify-send`. Run it under a display and a session
// bus of its own:
//   scripts/with-session build/bin/bench_alert_latency [chats per round, default 10]
// On that bus a notification server of the bench's own (on a thread of its own, so its clock is
// not the application's) stamps every banner. The real local service runs on a free port and the
// whole application as main() builds it runs in this process, its compact bar shown, with a
// private PulseAudio for its sounds. For each chat, at a random moment, a hook starts through
// /bin/sh as Claude Code starts it, and the bench takes from that start to:
//   - the banner at the notification server,
//   - the sound starting (the audio backend's play call),
//   - the compact bar painting the chat as waiting (main window closed),
//   - the dashboard page showing the chat as waiting: its row's DOM changing in the real page, in
//     the real web engine (the page process), with the main window open,
// once with the varnel-service hook of a PermissionRequest ("Stabilità" at 0, then at its
// default), once with a hook that runs notify-send, the baseline, in the same run and session.
// The page's instant is taken in the page by a MutationObserver the bench sets there through the
// application's own channel to its page process (the one its tests read the page by), on the
// wall clock; this process reads the wall clock at the hook's start as well.
#include "DesktopAppSetup.h"
#include "DesktopBus.h"
#include "PageHostEval.h"
#include "PulseNullSink.h"
#include "app/DesktopApp.h"
#include "app/MainWindow.h"
#include "app/PageHost.h"
#include "model/Model.h"
#include "app/PanelController.h"
#include "views/CompactView.h"
#include "views/RowView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

double monotonic()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wallClock()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Set in the dashboard page: stamps the moment the row of the chat it is told shows the chat
// waiting for a confirmation (class "k-confirm"), on the page's wall clock in milliseconds, from
// a MutationObserver, so the instant is the DOM change itself. Sets its chat and answers -1.
const char *const kArmPageWatch = R"JS(
(function (id) {
  var w = window.__varnelBenchWatch;
  if (!w) {
    w = window.__varnelBenchWatch = { id: '', at: -1 };
    w.check = function () {
      if (!w.id || w.at >= 0) return;
      var li = document.querySelector('li[data-id="' + CSS.escape(w.id) + '"]');
      if (li && li.classList.contains('k-confirm')) w.at = performance.timeOrigin + performance.now();
    };
    new MutationObserver(w.check).observe(document.documentElement,
                                          { subtree: true, childList: true, attributeFilter: ['class'] });
  }
  w.id = id; w.at = -1; w.check();
  return w.at;
})(%1)
)JS";
const char *const kReadPageWatch = "window.__varnelBenchWatch ? window.__varnelBenchWatch.at : -1";

// When the first banner after a start arrived at the server, from the server's own thread.
struct BannerClock {
    std::mutex mu;
    std::vector<std::pair<double, QString>> seen; // instant, application name
};

// Starts `command` through /bin/sh with `input` on its standard input, as Claude Code runs a
// hook; returns when it has ended. The start instant is taken just before the spawn.
double runHook(const QByteArray &command, const QByteArray &input)
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    const char *argv[] = {"/bin/sh", "-c", command.constData(), nullptr};
    pid_t pid = -1;
    const double start = monotonic();
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc == 0)
        (void)!::write(in[1], input.constData(), size_t(input.size()));
    ::close(in[1]);
    if (rc != 0)
        return -1;
    // Reaped on a thread of its own: the application's loop goes on meanwhile.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return start;
}

struct Sample {
    double banner = -1, sound = -1, bar = -1, page = -1;
};

QString figures(QList<double> v)
{
    v.removeAll(-1);
    if (v.isEmpty())
        return QStringLiteral("      none");
    std::sort(v.begin(), v.end());
    const double p50 = v.size() % 2 ? v.at(v.size() / 2) : (v.at(v.size() / 2 - 1) + v.at(v.size() / 2)) / 2;
    return QStringLiteral("p50 %1 ms  min %2  max %3  (n=%4)")
        .arg(p50 * 1000, 7, 'f', 1)
        .arg(v.first() * 1000, 7, 'f', 1)
        .arg(v.last() * 1000, 7, 'f', 1)
        .arg(v.size());
}

// Paints of the compact bar's row of one chat while it shows the chat waiting.
class BarWatch : public QObject {
public:
    QString chat;
    double paintedAt = -1;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && paintedAt < 0 && !chat.isEmpty()) {
            if (auto *row = qobject_cast<RowView *>(o); row && row->row().id == chat && row->row().needs())
                paintedAt = monotonic();
        }
        return false;
    }
};

} // namespace

int main(int argc, char **argv)
{
    DesktopApp::chooseRendering();
    QApplication app(argc, argv);
    DesktopApp::nameApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    const int chats = argc > 1 ? std::max(1, atoi(argv[1])) : 10;

    // The desktop: the notification server on a thread and a connection of its own.
    BannerClock banners;
    QThread serverThread;
    serverThread.start();
    NotificationServer server;
    QObject::connect(&server, &NotificationServer::notified, &server, [&] {
        const double at = monotonic();
        std::lock_guard<std::mutex> lock(banners.mu);
        banners.seen.emplace_back(at, server.calls.last().app);
    }, Qt::DirectConnection);
    QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench-banners"));
    if (!server.registerOn(serverBus)) {
        std::fprintf(stderr, "cannot register the notification server\n");
        return 1;
    }
    // Its calls are delivered on its own thread from now on.
    server.moveToThread(&serverThread);
    PulseNullSink pulse;
    QString why;
    const bool audio = pulse.start(&why);
    if (!audio)
        std::fprintf(stderr, "no PulseAudio, sounds are not timed: %s\n", qPrintable(why));

    ServiceProcess service;
    if (!service.start()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    // Every chat at work before the application starts, so none is news by itself.
    const auto sid = [](int round, int i) { return QStringLiteral("bench-%1-%2").arg(round).arg(i); };
    // Two sets of chats per round: one for the compact bar, one for the page.
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < chats; ++i) {
            service.hook(hookPayload(sid(round, i), QStringLiteral("UserPromptSubmit"),
                                     {{"prompt", QStringLiteral("Sistema il modulo %1").arg(i)}}));
            service.hook(hookPayload(sid(round, i), QStringLiteral("PreToolUse"),
                                     {{"tool_name", "Bash"}, {"tool_input", QJsonObject{{"command", "make"}}}}));
        }
    }
    QTemporaryDir settingsDir;
    std::unique_ptr<QSettings> settings = prepareDesktopApp(service, settingsDir.path());
    settings.reset();
    DesktopApp varnel;
    varnel.launch();
    // The main window closed, as a user does: the compact bar comes forward.
    varnel.delegate().mainWindow()->close();
    BarWatch bar;
    app.installEventFilter(&bar);
    std::optional<double> soundAt;
    QObject::connect(&varnel.audio(), &OnDemandAudioPlayer::started, [&] {
        if (!soundAt)
            soundAt = monotonic();
    });
    if (!QTest::qWaitFor([&] { return varnel.delegate().model()->rows().size() >= 4 * chats; }, 30000)) {
        std::fprintf(stderr, "the application did not show the %d chats\n", 4 * chats);
        return 1;
    }
    PageHost &page = *varnel.delegate().host();

    const QByteArray hookCommand = QFile::encodeName(ServiceProcess::binary()) + " hook";
    enum class Side { Baseline, Bar, Page };
    const auto measure = [&](const QByteArray &command, const QByteArray &input, const QString &chat, Side side) {
        const bool varnelSide = side != Side::Baseline;
        {
            std::lock_guard<std::mutex> lock(banners.mu);
            banners.seen.clear();
        }
        soundAt.reset();
        bar.chat = side == Side::Bar ? chat : QString();
        bar.paintedAt = -1;
        // The page's watch, read back while the sample lasts (one read at a time).
        struct PageWatch {
            double at = -1; // wall clock, seconds
            bool reading = false;
        };
        auto watch = std::make_shared<PageWatch>();
        if (side == Side::Page) {
            const QString id = QString::fromUtf8(QJsonDocument(QJsonArray{chat}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
            if (evalJs(page, QString::fromUtf8(kArmPageWatch).arg(id)).toDouble() != -1)
                std::fprintf(stderr, "the page's watch is not set for %s\n", qPrintable(chat));
        }
        const auto pageSeen = [&] {
            if (watch->at < 0 && !watch->reading) {
                watch->reading = true;
                page.runJavaScript(QString::fromUtf8(kReadPageWatch), [watch](const QVariant &at) {
                    watch->reading = false;
                    if (at.toDouble() > 0)
                        watch->at = at.toDouble() / 1000;
                });
            }
            return watch->at >= 0;
        };
        // A random moment: anywhere in the application's old poll cycle and beyond.
        QTest::qWait(500 + int(QRandomGenerator::global()->bounded(2500)));
        const double wallAtStart = wallClock();
        const double start = runHook(command, input);
        Sample s;
        // Whatever has not come by then counts as missing ("none" among the figures).
        (void)QTest::qWaitFor([&] {
            std::lock_guard<std::mutex> lock(banners.mu);
            const bool banner = !banners.seen.empty();
            const bool shown = side == Side::Bar ? bar.paintedAt >= 0 : side == Side::Page ? pageSeen() : true;
            return banner && (!varnelSide || ((soundAt || !audio) && shown));
        }, 20000);
        std::lock_guard<std::mutex> lock(banners.mu);
        if (!banners.seen.empty())
            s.banner = banners.seen.front().first - start;
        if (soundAt)
            s.sound = *soundAt - start;
        if (bar.paintedAt >= 0)
            s.bar = bar.paintedAt - start;
        if (watch->at >= 0)
            s.page = watch->at - wallAtStart;
        return s;
    };

    std::printf("%d chats per round; times from the hook's start\n\n", chats);
    // The run's first sound loads the sound module: told apart, since every run has one.
    double firstSound = -1;
    for (int round = 0; round < 2; ++round) {
        SoundPrefs prefs = varnel.sound().prefs();
        prefs.settle = round == 0 ? 0 : SoundPrefs().settle;
        varnel.sound().setPrefs(prefs);
        const auto ask = [](const QString &chat) {
            return QJsonDocument(hookPayload(chat, QStringLiteral("PermissionRequest"),
                                             {{"tool_name", "Bash"}, {"tool_input", QJsonObject{{"command", "npm test"}}}}))
                .toJson(QJsonDocument::Compact);
        };
        QList<double> vb, vs, vbar, nb, pb, ps, pp;
        for (int i = 0; i < chats; ++i) {
            const QString chat = sid(round, i);
            const Sample v = measure(hookCommand, ask(chat), chat, Side::Bar);
            vb << v.banner;
            vs << v.sound;
            if (round == 0 && i == 0)
                firstSound = v.sound;
            vbar << v.bar;
            const Sample n = measure("notify-send 'Da confermare' " + QByteArray::number(i), {}, QString(), Side::Baseline);
            nb << n.banner;
        }
        // The main window open: the dashboard page in front, as the user sees it.
        varnel.delegate().showMain();
        if (!QTest::qWaitFor([&] {
                return !page.discarded() && evalJs(page, QStringLiteral("document.querySelectorAll('#rows li').length")).toInt()
                                                >= 4 * chats;
            }, 30000))
            std::fprintf(stderr, "the page did not show the %d chats\n", 4 * chats);
        for (int i = 0; i < chats; ++i) {
            const QString chat = sid(round + 2, i);
            const Sample v = measure(hookCommand, ask(chat), chat, Side::Page);
            pb << v.banner;
            ps << v.sound;
            pp << v.page;
        }
        varnel.delegate().mainWindow()->close();
        // The page's chats back at work: the bar's next round has its waiting chats at the top
        // of a bar no fuller than before.
        for (int i = 0; i < chats; ++i) {
            service.hook(hookPayload(sid(round + 2, i), QStringLiteral("UserPromptSubmit"),
                                     {{"prompt", QStringLiteral("Sistema il modulo %1").arg(i)}}));
            service.hook(hookPayload(sid(round + 2, i), QStringLiteral("PreToolUse"),
                                     {{"tool_name", "Bash"}, {"tool_input", QJsonObject{{"command", "make"}}}}));
        }
        std::printf("Stabilità %lld s\n", static_cast<long long>(prefs.settle));
        if (round == 0)
            std::printf("  Varnel first sound of the run (loads the sound module): %.1f ms\n", firstSound * 1000);
        std::printf("  notify-send hook, banner    %s\n", qPrintable(figures(nb)));
        std::printf("  Varnel banner               %s\n", qPrintable(figures(vb)));
        std::printf("  Varnel sound start          %s\n", qPrintable(figures(vs)));
        std::printf("  Varnel compact bar painted  %s\n", qPrintable(figures(vbar)));
        std::printf("  main window open:\n");
        std::printf("  Varnel banner               %s\n", qPrintable(figures(pb)));
        std::printf("  Varnel sound start          %s\n", qPrintable(figures(ps)));
        std::printf("  Varnel page, row changed    %s\n\n", qPrintable(figures(pp)));
        std::fflush(stdout);
    }
    app.removeEventFilter(&bar);
    server.unregisterFrom(serverBus);
    serverThread.quit();
    serverThread.wait();
    service.stop();
    pulse.stop();
    return 0;
}
