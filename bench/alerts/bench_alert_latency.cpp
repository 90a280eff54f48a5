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
//   - the compact bar painting the chat as waiting,
// once with the varnel-service hook of a PermissionRequest ("Stabilità" at 0, then at its
// default), once with a hook that runs notify-send, the baseline, in the same run and session.
#include "DesktopAppSetup.h"
#include "DesktopBus.h"
#include "PulseNullSink.h"
#include "app/DesktopApp.h"
#include "app/MainWindow.h"
#include "model/Model.h"
#include "app/PanelController.h"
#include "views/CompactView.h"
#include "views/RowView.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

double monotonic()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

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
    double banner = -1, sound = -1, bar = -1;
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
    for (int round = 0; round < 2; ++round) {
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
    QObject::connect(&varnel.audio(), &QtAudioPlayer::started, [&] {
        if (!soundAt)
            soundAt = monotonic();
    });
    if (!QTest::qWaitFor([&] { return varnel.delegate().model()->rows().size() >= 2 * chats; }, 30000)) {
        std::fprintf(stderr, "the application did not show the %d chats\n", 2 * chats);
        return 1;
    }

    const QByteArray hookCommand = QFile::encodeName(ServiceProcess::binary()) + " hook";
    const auto measure = [&](const QByteArray &command, const QByteArray &input, const QString &chat, bool varnelSide) {
        {
            std::lock_guard<std::mutex> lock(banners.mu);
            banners.seen.clear();
        }
        soundAt.reset();
        bar.chat = varnelSide ? chat : QString();
        bar.paintedAt = -1;
        // A random moment: anywhere in the application's old poll cycle and beyond.
        QTest::qWait(500 + int(QRandomGenerator::global()->bounded(2500)));
        const double start = runHook(command, input);
        Sample s;
        // Whatever has not come by then counts as missing ("none" among the figures).
        (void)QTest::qWaitFor([&] {
            std::lock_guard<std::mutex> lock(banners.mu);
            const bool banner = !banners.seen.empty();
            return banner && (!varnelSide || ((soundAt || !audio) && bar.paintedAt >= 0));
        }, 20000);
        std::lock_guard<std::mutex> lock(banners.mu);
        if (!banners.seen.empty())
            s.banner = banners.seen.front().first - start;
        if (soundAt)
            s.sound = *soundAt - start;
        if (bar.paintedAt >= 0)
            s.bar = bar.paintedAt - start;
        return s;
    };

    std::printf("%d chats per round; times from the hook's start\n\n", chats);
    for (int round = 0; round < 2; ++round) {
        SoundPrefs prefs = varnel.sound().prefs();
        prefs.settle = round == 0 ? 0 : SoundPrefs().settle;
        varnel.sound().setPrefs(prefs);
        QList<double> vb, vs, vbar, nb;
        for (int i = 0; i < chats; ++i) {
            const QString chat = sid(round, i);
            const QJsonObject ask = hookPayload(chat, QStringLiteral("PermissionRequest"),
                                                {{"tool_name", "Bash"}, {"tool_input", QJsonObject{{"command", "npm test"}}}});
            const Sample v = measure(hookCommand, QJsonDocument(ask).toJson(QJsonDocument::Compact), chat, true);
            vb << v.banner;
            vs << v.sound;
            vbar << v.bar;
            const Sample n = measure("notify-send 'Da confermare' " + QByteArray::number(i), {}, QString(), false);
            nb << n.banner;
        }
        std::printf("Stabilità %lld s\n", static_cast<long long>(prefs.settle));
        std::printf("  notify-send hook, banner    %s\n", qPrintable(figures(nb)));
        std::printf("  Varnel banner               %s\n", qPrintable(figures(vb)));
        std::printf("  Varnel sound start          %s\n", qPrintable(figures(vs)));
        std::printf("  Varnel compact bar painted  %s\n\n", qPrintable(figures(vbar)));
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
