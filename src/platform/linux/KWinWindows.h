#pragma once
// KWin's windows through its scripting: a short script, loaded over the session bus
// (org.kde.KWin /Scripting), reads every window's process, X11 window and whether it is the active
// one, or activates one, and calls back with the answer (callDBus) on an object of this process.
// KWin counts only when the bus says its name belongs to this user; an answer counts only from
// that same connection and with the token of the request.
#include "platform/linux/CompositorWindows.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>

class KWinWindows : public QObject, public CompositorWindows, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.varnel.KWinReply")
public:
    static constexpr int kTimeoutMs = 3000;

    explicit KWinWindows(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = kTimeoutMs);
    ~KWinWindows() override;

    void list(std::function<void(std::optional<CompositorWindowList>)> done) override;
    void activate(const CompositorWindow &window, std::function<void(const QString &failure)> done) override;

    // Runs `body` (JavaScript; `reply(text)` in it answers) in KWin; `done` gets the answer, or
    // nothing when KWin is not this user's, does not load the script or does not answer in time.
    void runScript(const QString &body, std::function<void(std::optional<QString>)> done);

    // The windows of a listing the script made.
    static CompositorWindowList windowsOfListing(const QString &json);

public Q_SLOTS:
    // Called by the scripts.
    Q_SCRIPTABLE void answer(const QString &token, const QString &text);

private:
    struct Pending {
        QString plugin;
        QString file;
        std::function<void(std::optional<QString>)> done;
    };
    void finish(const QString &token, std::optional<QString> text);

    QDBusConnection m_bus;
    int m_timeoutMs;
    bool m_registered = false;
    QHash<QString, Pending> m_pending;
    quint64 m_count = 0;
};
