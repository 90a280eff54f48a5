// Run it under a display and a session bus of its own, with the real speech service installed:
//   scripts/with-session build/bin/bench_windows
// It prints, for the first opening of "Impostazioni" (the baseline) and of "Suoni": the time from
// the menu action to the window mapped, the longest stretch in which the event loop did not run
// (what the user feels as a freeze) over the following seconds, and for "Suoni" when its voice
// picker was filled.
#include "app/AppDelegate.h"
#include "app/DesktopApp.h"
#include "app/MainWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// The longest gap between two ticks of a 5 ms timer while `ms` go by; `watch` is looked at on
// every tick.
qint64 longestStall(int ms, const std::function<void()> &watch = {})
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (watch)
            watch();
    });
    tick.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longest;
}

struct Opening {
    qint64 mappedMs = -1;
    qint64 stallMs = -1;
    qint64 voicesMs = -1; // the voice picker filled (Suoni only)
    int voices = 0;
};

Opening open(const std::function<void()> &action, const std::function<QWidget *()> &window, int watchMs)
{
    Opening out;
    QElapsedTimer clock;
    clock.start();
    action();
    QWidget *w = window();
    if (!w || !QTest::qWaitForWindowExposed(w, 120000))
        return out;
    out.mappedMs = clock.elapsed();
    auto *picker = w->findChild<QComboBox *>(QStringLiteral("voiceId"));
    out.stallMs = longestStall(watchMs, [&] {
        if (picker && out.voicesMs < 0 && picker->count() > 1) {
            out.voicesMs = clock.elapsed();
            out.voices = picker->count();
        }
    });
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setOrganizationName(QStringLiteral("Varnel"));
    QApplication::setQuitOnLastWindowClosed(false);

    // A private home and settings, and a service address where nothing answers.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("VARNEL_SETTINGS_DIR", home.filePath(QStringLiteral("settings")).toUtf8());
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    qputenv("VARNEL_BASE", QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()).toUtf8());
    probe.close();

    QElapsedTimer total;
    total.start();
    auto varnel = std::make_unique<DesktopApp>();
    varnel->settings().setValue(QStringLiteral("firstRunDone"), true);
    AppDelegate &d = varnel->delegate();
    d.setFirstRunDelay(24 * 3600 * 1000);
    varnel->launch();
    if (!QTest::qWaitForWindowExposed(d.mainWindow(), 120000)) {
        std::fprintf(stderr, "the main window never showed\n");
        return 1;
    }
    std::printf("launch to main window mapped: %lld ms\n", static_cast<long long>(total.elapsed()));
    longestStall(1000);

    const int watch = 15000;
    const Opening general = open([&] { d.showSettings(); }, [&] { return d.settingsWindow(); }, watch);
    std::printf("Impostazioni (baseline): mapped after %lld ms, longest stall %lld ms in the next %d s\n",
                static_cast<long long>(general.mappedMs), static_cast<long long>(general.stallMs), watch / 1000);

    const Opening sounds = open([&] { d.showSounds(); }, [&] { return d.soundsWindow(); }, watch);
    std::printf("Suoni: mapped after %lld ms, longest stall %lld ms in the next %d s\n",
                static_cast<long long>(sounds.mappedMs), static_cast<long long>(sounds.stallMs), watch / 1000);
    std::printf("Suoni: voice picker filled with %d choices %lld ms after the menu action\n", sounds.voices,
                static_cast<long long>(sounds.voicesMs));
    if (auto *picker = d.soundsWindow() ? d.soundsWindow()->findChild<QComboBox *>(QStringLiteral("voiceId")) : nullptr) {
        QElapsedTimer popup;
        popup.start();
        picker->showPopup();
        if (!QTest::qWaitForWindowExposed(picker->view()->window(), 30000))
            std::printf("Suoni: the voice list did not open\n");
        std::printf("Suoni: voice picker's list open after %lld ms\n", static_cast<long long>(popup.elapsed()));
        picker->hidePopup();
    }
    varnel.reset();
    return 0;
}
