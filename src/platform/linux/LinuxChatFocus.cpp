#include "platform/linux/LinuxChatFocus.h"

#include "platform/LinkOpener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A socket of ours: a stale path, another user's server or some other kind of file is not asked.
bool isOwnSocket(const QString &path)
{
    struct stat st {};
    const QByteArray p = path.toLocal8Bit();
    return ::lstat(p.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid();
}

struct Step {
    QStringList args;
    bool mayFail = false; // a nicety: its failure does not fail the whole
};

// Runs the steps one after the other, each one program with its arguments; calls `done` once.
class CommandChain : public QObject {
public:
    CommandChain(QString program, QList<Step> steps, QProcessEnvironment env, QString gone,
                 std::function<void(const QString &)> done)
        : m_program(std::move(program)), m_steps(std::move(steps)), m_gone(std::move(gone)),
          m_done(std::move(done))
    {
        m_process.setProcessEnvironment(env);
        m_process.setProgram(m_program);
        // Nothing the terminal prints is shown; nothing is fed to it.
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_process.kill();
            finish(QStringLiteral("%1 non risponde").arg(m_program));
        });
        QObject::connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                finish(QStringLiteral("%1 non disponibile").arg(m_program));
        });
        QObject::connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                         [this](int code, QProcess::ExitStatus status) {
                             const bool ok = status == QProcess::NormalExit && code == 0;
                             if (!ok && !m_steps.at(m_index).mayFail)
                                 return finish(m_gone);
                             ++m_index;
                             next();
                         });
    }
    void start() { next(); }

private:
    void next()
    {
        if (m_finished)
            return;
        if (m_index >= m_steps.size())
            return finish(QString());
        m_process.setArguments(m_steps.at(m_index).args);
        m_timer.start(LinuxChatFocus::kCommandTimeoutMs);
        m_process.start();
    }
    void finish(const QString &failure)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_timer.stop();
        m_done(failure);
        deleteLater();
    }

    QProcess m_process;
    QTimer m_timer;
    QString m_program;
    QList<Step> m_steps;
    QString m_gone;
    std::function<void(const QString &)> m_done;
    int m_index = 0;
    bool m_finished = false;
};

xcb_atom_t atom(xcb_connection_t *c, const char *name, bool onlyIfExists)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, onlyIfExists ? 1 : 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!r)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}

bool hasProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property)
{
    if (property == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    const bool has = r && r->type != XCB_ATOM_NONE;
    std::free(r);
    return has;
}

const QString kWindowGone = QStringLiteral("La finestra della chat non esiste più");

} // namespace

QString LinuxChatFocus::activateX11Window(quint32 window)
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return QStringLiteral("Finestra raggiungibile solo sotto X11");
    xcb_connection_t *c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // Terminals name their inner window (xterm's text area, for one); the window manager only
    // activates the top-level client: the first window up the tree that carries WM_STATE, or the
    // last one below the root (or below the window manager's frame) when none does.
    const xcb_atom_t wmState = atom(c, "WM_STATE", true);
    xcb_window_t w = window;
    xcb_window_t client = XCB_WINDOW_NONE;
    for (int depth = 0; depth < 64 && client == XCB_WINDOW_NONE; ++depth) {
        xcb_generic_error_t *error = nullptr;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), &error);
        if (!tree) {
            std::free(error);
            return kWindowGone; // no such window (any more)
        }
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        if (hasProperty(c, w, wmState) || parent == root || parent == XCB_WINDOW_NONE)
            client = w;
        else
            w = parent;
    }
    if (client == XCB_WINDOW_NONE)
        client = w;

    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW", false);
    if (active == XCB_ATOM_NONE)
        return QStringLiteral("Il gestore delle finestre non risponde");
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = client;
    ev.type = active;
    ev.data.data32[0] = 2; // the request comes from a pager-like tool acting for the user
    ev.data.data32[1] = XCB_CURRENT_TIME;
    ev.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
    xcb_flush(c);
    return QString();
}

void LinuxChatFocus::focus(const FocusTarget &t, std::function<void(const QString &)> done)
{
    // `done` always runs after focus() returned, as for the commands that finish later.
    const auto later = [done](const QString &failure) {
        QTimer::singleShot(0, [done, failure] { done(failure); });
    };
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    switch (t.kind) {
    case FocusTarget::Kind::X11:
        later(activateX11Window(t.window));
        return;
    case FocusTarget::Kind::Tmux: {
        const QString gone = QStringLiteral("Il pannello tmux della chat non esiste più");
        if (!isOwnSocket(t.socket))
            return later(gone);
        const QStringList base = {QStringLiteral("-S"), t.socket};
        const QList<Step> steps = {
            {base + QStringList{QStringLiteral("select-window"), QStringLiteral("-t"), t.pane}, false},
            {base + QStringList{QStringLiteral("select-pane"), QStringLiteral("-t"), t.pane}, false},
            // Brings the pane's session to the client last used, when one is attached.
            {base + QStringList{QStringLiteral("switch-client"), QStringLiteral("-t"), t.pane}, true},
        };
        const quint32 window = t.window;
        auto *chain = new CommandChain(m_programs.tmux, steps, env, gone, [later, window](const QString &failure) {
            // The terminal holding the client is raised too, when the chat said which it is.
            if (failure.isEmpty() && window != 0)
                activateX11Window(window);
            later(failure);
        });
        chain->start();
        return;
    }
    case FocusTarget::Kind::Kitty: {
        const QString gone = QStringLiteral("La finestra kitty della chat non esiste più");
        const QString address = t.socket.mid(5);
        if (!address.startsWith(QLatin1Char('@')) && !isOwnSocket(address))
            return later(gone);
        const QList<Step> steps = {{{QStringLiteral("@"), QStringLiteral("--to"), t.socket,
                                     QStringLiteral("focus-window"), QStringLiteral("--match"),
                                     QStringLiteral("id:%1").arg(t.window)},
                                    false}};
        (new CommandChain(m_programs.kitty, steps, env, gone, later))->start();
        return;
    }
    case FocusTarget::Kind::WezTerm: {
        const QString gone = QStringLiteral("Il pannello WezTerm della chat non esiste più");
        QProcessEnvironment wezEnv = env;
        if (!t.socket.isEmpty()) {
            if (!isOwnSocket(t.socket))
                return later(gone);
            wezEnv.insert(QStringLiteral("WEZTERM_UNIX_SOCKET"), t.socket);
        }
        const QList<Step> steps = {{{QStringLiteral("cli"), QStringLiteral("activate-pane"),
                                     QStringLiteral("--pane-id"), t.pane},
                                    false}};
        (new CommandChain(m_programs.wezterm, steps, wezEnv, gone, later))->start();
        return;
    }
    }
}

FocusSchemeHandler::FocusSchemeHandler(LinkOpener &opener) : QObject(&opener), m_opener(opener)
{
    QDesktopServices::setUrlHandler(ChatLinks::focusScheme(), this, "handleUrl");
}

FocusSchemeHandler::~FocusSchemeHandler()
{
    QDesktopServices::unsetUrlHandler(ChatLinks::focusScheme());
}

void FocusSchemeHandler::handleUrl(const QUrl &url)
{
    m_opener.open(url);
}

void installFocusSchemeHandler(LinkOpener &opener)
{
    if (!opener.findChild<FocusSchemeHandler *>(QString(), Qt::FindDirectChildrenOnly))
        new FocusSchemeHandler(opener);
}
