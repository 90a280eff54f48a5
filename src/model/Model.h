#pragma once

#include "model/MachineStatus.h"
#include "model/Row.h"
#include "model/Snapshots.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <optional>

class QTimer;
class ServiceChannel;
struct ServiceAnswer;
struct StateAnswer;

// The parties that hear of every finished poll, besides the views. The model calls them in this
// order on the main thread; an unset hook is simply skipped.
struct PollHooks {
    // The phone-widget publisher, after a usable answer only.
    std::function<void(const Rows &, const Limits &)> publish;
    // Whether alerts are enabled right now; decides the X-VARNEL-Sound header of each poll.
    std::function<bool()> soundActive;
    // The sound center, after every poll; empty lists after an unusable answer.
    std::function<void(bool online, const ChatSnaps &, const LimitSnaps &)> handle;
    // The status item recounts its counters.
    std::function<void()> updateStatusItem;
};

// What the local service last said: sorted chat rows, plan limits and whether it answers.
// Reads the state the moment the service says it changed (ServiceChannel, once followChanges()
// is called), and polls every 2 s besides, the only way while the channel is down. Notices that
// come while a read is on its way give one more read after it, never one each. Parsing and
// sorting run on a worker thread, results land on the main thread whole and in the order the
// answers finished.
class Model : public QObject {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 2000;
    static constexpr int kRequestTimeoutMs = 4000;
    static constexpr int kLimitsTimeoutMs = 20000;
    // A state answer larger than this is not a state answer; reading it would only cost memory.
    static constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

    explicit Model(QObject *parent = nullptr);
    ~Model() override;

    const Rows &rows() const { return m_rows; }
    const Limits &limits() const { return m_limits; }
    bool limBusy() const { return m_limBusy; }
    bool online() const { return m_online; }
    // The other machines the service watches, as its last usable answer listed them.
    const MachineStatuses &machines() const { return m_machines; }
    int needsCount() const;
    int workingCount() const;

    void setHooks(PollHooks hooks) { m_hooks = std::move(hooks); }

    // Polls at once, then every 2 s for as long as the model lives.
    void start();
    // Also reads at once whenever the service says that something changed.
    void followChanges();
    // Whether the service tells this model of its changes now.
    bool channelUp() const;
    // The poll's pace while the channel is up and while it is down (2 s both unless a test says
    // otherwise).
    void setPollIntervals(int upMs, int downMs);
    void refresh();
    // POST BASE + path with {"id": id, "mode": mode}; polls again when it finishes either way.
    void post(const QString &path, const QString &id, const std::optional<QString> &mode = std::nullopt);
    void refreshLimits();
    // Adds a machine to watch (or removes one) through the service; `done` gets empty text on
    // success, else the sentence to show. Polls again either way.
    void changeMachine(bool add, const QString &destination, std::function<void(const QString &error)> done);

signals:
    void rowsChanged();
    void limitsChanged();
    void onlineChanged();
    void limBusyChanged();
    void machinesChanged();
    void channelUpChanged();
    // After every poll has been applied and passed on, usable or not.
    void polled();

private:
    void postJson(const QString &path, const QByteArray &body, int timeoutMs,
                  std::function<void(const ServiceAnswer &)> done);
    void apply(const StateAnswer &answer, const QByteArray &tag);
    // The service answered 304 to the tag `held`: the last usable answer still holds.
    void applyUnchanged(const QByteArray &held);
    // What every poll ends with, usable or not: online, then the parties of PollHooks in order.
    void finishPoll(bool usable, const ChatSnaps &chats, const LimitSnaps &limits);
    void setLimBusy(bool busy);
    void changeNoticed();
    void channelUpOrDown(bool up);

    QTimer *m_timer = nullptr;
    ServiceChannel *m_channel = nullptr;
    int m_upPollMs = kPollIntervalMs, m_downPollMs = kPollIntervalMs;
    // State reads on their way, and whether a change was told while one was.
    int m_reading = 0;
    bool m_readAgain = false;
    // One worker: answers are parsed one after another, so they land in the order they finished.
    QThreadPool m_parser;
    PollHooks m_hooks;
    Rows m_rows;
    Limits m_limits;
    bool m_limBusy = false;
    bool m_online = false;
    MachineStatuses m_machines;
    // Of the last usable answer: its tag (ETag) and the snapshots the alerts compare, handed on
    // again whenever the service says nothing changed.
    QByteArray m_tag;
    ChatSnaps m_chats;
    LimitSnaps m_limitSnaps;
};
