#include "platform/linux/TerminalCommand.h"

#include <QObject>
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// kitty's listing carries every window's environment; a few megabytes is far more than any real
// one, and a program that prints without end is not a terminal answering.
constexpr qsizetype kMaxAnswerBytes = 8 * 1024 * 1024;

// A socket of ours: a stale path, another user's server or some other kind of file is not asked.
bool isOwnSocket(const QString &path)
{
    struct stat st {};
    const QByteArray p = path.toLocal8Bit();
    return ::lstat(p.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

// One run of one program; reports once, then goes as soon as its process has ended.
class TerminalRun : public QObject {
public:
    TerminalRun(const TerminalCall &call, const QStringList &args, int timeoutMs, bool keepOutput,
                std::function<void(const TerminalAnswer &)> done)
        : m_keepOutput(keepOutput), m_done(std::move(done))
    {
        m_process.setProcessEnvironment(call.environment);
        m_process.setProgram(call.program);
        m_process.setArguments(call.prefix + args);
        // Nothing is fed to the terminal; what it says on its error channel is never shown.
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        if (!keepOutput)
            m_process.setStandardOutputFile(QProcess::nullDevice());
        m_timer.setSingleShot(true);
        m_timer.setInterval(timeoutMs);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_process.kill();
            report(TerminalAnswer::Outcome::TimedOut);
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, this, [this] {
            m_output += m_process.readAllStandardOutput();
            if (m_output.size() > kMaxAnswerBytes) {
                m_process.kill();
                report(TerminalAnswer::Outcome::Failed);
            }
        });
        QObject::connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart)
                return; // a crash or a kill: `finished` follows
            report(TerminalAnswer::Outcome::NotStarted);
            deleteLater();
        });
        QObject::connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                         [this](int code, QProcess::ExitStatus status) {
                             if (m_keepOutput)
                                 m_output += m_process.readAllStandardOutput();
                             const bool ok = status == QProcess::NormalExit && code == 0;
                             report(ok ? TerminalAnswer::Outcome::Done : TerminalAnswer::Outcome::Failed);
                             // Only now: a process still running would make its destruction wait.
                             deleteLater();
                         });
    }

    void start()
    {
        m_timer.start();
        m_process.start();
    }

private:
    void report(TerminalAnswer::Outcome outcome)
    {
        if (m_reported)
            return;
        m_reported = true;
        m_timer.stop();
        TerminalAnswer answer;
        answer.outcome = outcome;
        if (outcome == TerminalAnswer::Outcome::Done)
            answer.output = std::move(m_output);
        m_done(answer);
    }

    QProcess m_process;
    QTimer m_timer;
    QByteArray m_output;
    bool m_keepOutput = false;
    bool m_reported = false;
    std::function<void(const TerminalAnswer &)> m_done;
};

} // namespace

std::optional<TerminalCall> terminalCall(const FocusTarget &t, const TerminalPrograms &programs)
{
    TerminalCall call;
    call.environment = QProcessEnvironment::systemEnvironment();
    switch (t.kind) {
    case FocusTarget::Kind::X11:
    case FocusTarget::Kind::Process:
        return std::nullopt;
    case FocusTarget::Kind::Tmux:
        if (!isOwnSocket(t.socket))
            return std::nullopt;
        call.program = programs.tmux;
        call.prefix = {QStringLiteral("-S"), t.socket};
        return call;
    case FocusTarget::Kind::Kitty: {
        // "unix:@name" is an abstract socket: no file to check.
        const QString address = t.socket.mid(5);
        if (!address.startsWith(QLatin1Char('@')) && !isOwnSocket(address))
            return std::nullopt;
        call.program = programs.kitty;
        call.prefix = {QStringLiteral("@"), QStringLiteral("--to"), t.socket};
        return call;
    }
    case FocusTarget::Kind::WezTerm:
        if (!t.socket.isEmpty()) {
            if (!isOwnSocket(t.socket))
                return std::nullopt;
            call.environment.insert(QStringLiteral("WEZTERM_UNIX_SOCKET"), t.socket);
        }
        call.program = programs.wezterm;
        call.prefix = {QStringLiteral("cli")};
        return call;
    }
    return std::nullopt;
}

void askTerminal(const TerminalCall &call, const QStringList &args, int timeoutMs, bool keepOutput,
                 std::function<void(const TerminalAnswer &)> done)
{
    // Started from the event loop, so even a program that cannot start answers after we returned.
    auto *run = new TerminalRun(call, args, timeoutMs, keepOutput, std::move(done));
    QTimer::singleShot(0, run, [run] { run->start(); });
}
