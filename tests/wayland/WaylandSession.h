#pragma once
// A headless Wayland desktop of the test's own: the compositor with XWayland, in a private folder
// that is its HOME and runtime folder, with a session bus of its own, run as the account the test
// names (sway refuses root: a test running as root plays its desktop as nobody). Everything it
// starts is ended by process id when it goes, newest first.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

class WaylandSession {
public:
    enum class Desktop { Sway, KWin, Gnome };

    // The account sway plays when the test runs as root: nobody; else the test's own. KWin runs
    // as the test's own account (as root from a copy of its program without its file capability).
    static uid_t sessionUid();
    static gid_t sessionGid();
    // The account this session runs as.
    uid_t uid() const { return m_uid; }

    WaylandSession() = default;
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    // GNOME: installs Varnel's Shell extension for the session's user before the Shell starts (in
    // the session's environment); empty when it worked. Unset: the session has none.
    std::function<QString(const QProcessEnvironment &)> installExtension;

    // Starts the desktop; empty when it runs with XWayland, else what went wrong (and its log).
    QString start(Desktop desktop);
    // Ends what start() started, by process id, newest first.
    void stop();

    // KWin: Plasma's shell on the session (plasmashell, with the activity manager it needs and
    // kded, whose module is the status items' watcher), up once its tray is the watcher's host;
    // empty when it is, else what went wrong.
    QString startPlasmaShell();
    // The compositor's process (GNOME: the Shell, also the tray host with the AppIndicator
    // extension), plasmashell's and kded's, once started.
    qint64 compositorPid() const { return m_compositorPid; }
    qint64 plasmaShellPid() const { return m_plasmaShellPid; }
    qint64 kdedPid() const { return m_kdedPid; }

    // The environment of a program of this session (HOME, XDG_RUNTIME_DIR, WAYLAND_DISPLAY,
    // DISPLAY, the session bus, SWAYSOCK, XDG_CURRENT_DESKTOP...).
    QProcessEnvironment environment() const { return m_env; }
    QString folder() const { return m_folder; }
    QString log() const;

    // Runs `program args` in the session as its account and waits for it; its output, and
    // whether it exited with 0.
    QByteArray run(const QString &program, const QStringList &args, bool *ok = nullptr, int timeoutMs = 20000) const;
    // The command line that runs `program args` as the session's account (setpriv when the test
    // is root).
    QStringList asSessionUser(const QString &program, const QStringList &args) const;

    // Starts a long-running program of the session, ended by stop() (or by its pid earlier).
    qint64 spawn(const QString &program, const QStringList &args, const QString &logName);
    void end(qint64 pid);

private:
    QString startSway();
    QString startKWin();
    QString startGnome();
    QString startSystemBusStandIn();
    QString startBus(const QString &name);

    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_folder;
    QProcessEnvironment m_env;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_logFile;
    qint64 m_compositorPid = 0;
    qint64 m_plasmaShellPid = 0;
    qint64 m_kdedPid = 0;
};
