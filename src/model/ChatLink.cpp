/*
 * Recognises the links a chat may carry and turns those of the application's own scheme into a
 * FocusTarget. isChatLink is the broad test and looks no further than the scheme for focus links;
 * parseFocusLink then checks the whole URL, its keys and each value. The host selects the kind of
 * target, and every kind has its own allowed keys. Socket paths must lie below one of the roots
 * the caller passes in, which socketRootsFromEnvironment can supply. A failed check yields no
 * target rather than a partly filled one.
 */
#include "model/ChatLink.h"

#include <QHash>
#include <QUrlQuery>

#include <unistd.h>

namespace {

// Unix socket addresses hold at most 107 bytes of path.
constexpr int kMaxSocketPath = 107;

// Accepts printable ASCII only, measured in UTF-8 bytes. Two bytes is the minimum, so "/" alone is
// refused, and so is a trailing slash. Spaces pass here; isSafeSocketPath rules them out itself.
bool isCleanAbsolutePath(const QString &p, int maxBytes)
{
    const QByteArray bytes = p.toUtf8();
    if (bytes.size() < 2 || bytes.size() > maxBytes || bytes.at(0) != '/' || bytes.endsWith('/'))
        return false;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f)
            return false;
    }
    // Dropping the leading slash keeps the first segment from being empty, so an empty one means a
    // doubled slash. Refusing ".." matters because roots are compared as text: "/tmp/../etc/x"
    // also begins with "/tmp/".
    const QList<QByteArray> segments = bytes.mid(1).split('/');
    for (const QByteArray &s : segments) {
        if (s.isEmpty() || s == "." || s == "..")
            return false;
    }
    return true;
}

// A start time: decimal digits only, at most 64 bits.
std::optional<quint64> plainNumber64(const QString &s)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits. A larger number of 20 digits
    // passes this test and is refused by the conversion below.
    if (s.isEmpty() || s.size() > 20)
        return std::nullopt;
    // Checked by hand because toULongLong would also take a sign or surrounding spaces.
    for (const QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong v = s.toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return static_cast<quint64>(v);
}

std::optional<quint32> plainNumber(const QString &s)
{
    // 4294967295 has 10 digits. "4294967296" is just as long and is stopped by the range test,
    // while extra leading zeros can make a small number too long.
    if (s.size() > 10)
        return std::nullopt;
    const std::optional<quint64> v = plainNumber64(s);
    if (!v || *v > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<quint32>(*v);
}

// "pid" and "start" of `items` into `t`: a process other than init, started at some time.
bool takeProcess(const QHash<QString, QString> &items, FocusTarget &t)
{
    // A missing key reads as an empty string, which is no number, so both keys must be present.
    // The target is written only once both values have passed, and the pid must fit a signed
    // 32-bit integer.
    const auto pid = plainNumber(items.value(QStringLiteral("pid")));
    const auto start = plainNumber64(items.value(QStringLiteral("start")));
    if (!pid || *pid <= 1 || *pid > 0x7FFFFFFF || !start || *start == 0)
        return false;
    t.pid = *pid;
    t.start = *start;
    return true;
}

// Takes the name without its leading "@". Abstract sockets are not files, so no root applies;
// instead the name is limited to 100 letters, digits, dashes, underscores and dots.
bool isAbstractName(const QString &name)
{
    if (name.isEmpty() || name.size() > 100)
        return false;
    for (const QChar c : name) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-')
                        || c == QLatin1Char('_') || c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

namespace ChatLinks {

QString focusScheme()
{
    return QStringLiteral("varnel-focus");
}

bool isFocusLink(const QUrl &url)
{
    return url.scheme().compare(focusScheme(), Qt::CaseInsensitive) == 0;
}

bool isChatLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    // Only the scheme counts here, so a focus link can pass this test and still be refused by
    // parseFocusLink.
    if (isFocusLink(url))
        return true;
    return url.scheme().compare(QLatin1String("vscode"), Qt::CaseInsensitive) == 0
           && url.host() == QLatin1String("file") && url.userInfo().isEmpty() && url.port() == -1
           && url.path().startsWith(QLatin1Char('/'));
}

bool isChatLink(const QString &link)
{
    // Strict mode makes a malformed link invalid, where the default parsing would try to repair
    // it.
    return !link.isEmpty() && isChatLink(QUrl(link, QUrl::StrictMode));
}

QStringList socketRootsFromEnvironment()
{
    QStringList roots = {QStringLiteral("/tmp"), QStringLiteral("/run/user/%1").arg(::getuid())};
    for (const char *name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        const QString v = qEnvironmentVariable(name);
        // A value ending in a slash is ignored, as is one that repeats a root already listed,
        // which is common for XDG_RUNTIME_DIR and /run/user/<uid>.
        if (isCleanAbsolutePath(v, 200) && !roots.contains(v))
            roots.append(v);
    }
    return roots;
}

bool isSafeSocketPath(const QString &path, const QStringList &roots)
{
    if (!isCleanAbsolutePath(path, kMaxSocketPath))
        return false;
    // The characters terminals use in their socket names; nothing a shell would act on, no spaces.
    for (const QChar c : path) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('/')
                        || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-')
                        || c == QLatin1Char('+') || c == QLatin1Char(',') || c == QLatin1Char('=')
                        || c == QLatin1Char('@');
        if (!ok)
            return false;
    }
    for (const QString &root : roots) {
        // An empty root would turn into the prefix "/" and let every absolute path through.
        if (root.isEmpty())
            continue;
        // The closing slash confines the match to whole folder names: root "/tmp" admits "/tmp/a"
        // but not "/tmpfoo/a".
        const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
        if (path.size() > prefix.size() && path.startsWith(prefix))
            return true;
    }
    return false;
}

std::optional<FocusTarget> parseFocusLink(const QUrl &url, const QStringList &roots)
{
    // These parts have no meaning in a focus link, so their presence refuses it instead of being
    // ignored.
    if (!url.isValid() || !isFocusLink(url) || !url.userInfo().isEmpty() || url.port() != -1
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasFragment())
        return std::nullopt;

    const QUrlQuery query(url);
    QHash<QString, QString> items;
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        // Has to come before the insert, which would replace the earlier value and hide the
        // repetition.
        if (items.contains(item.first))
            return std::nullopt;
        items.insert(item.first, item.second);
    }
    // Tells only whether unexpected keys are present. A required key that is missing shows up
    // later as an empty value, which the checks of each kind refuse.
    const auto allowedKeys = [&items](std::initializer_list<const char *> keys) {
        for (auto it = items.cbegin(); it != items.cend(); ++it) {
            bool known = false;
            for (const char *k : keys)
                known = known || it.key() == QLatin1String(k);
            if (!known)
                return false;
        }
        return true;
    };

    FocusTarget t;
    const QString host = url.host(QUrl::FullyDecoded);
    if (host == QLatin1String("tmux")) {
        if (!allowedKeys({"socket", "pane", "window"}))
            return std::nullopt;
        t.kind = FocusTarget::Kind::Tmux;
        t.socket = items.value(QStringLiteral("socket"));
        t.pane = items.value(QStringLiteral("pane"));
        // The query is already decoded, so "pane=%2512" arrives as "%12" and the digits after the
        // sign are checked; a lone "%" fails.
        if (!isSafeSocketPath(t.socket, roots) || !t.pane.startsWith(QLatin1Char('%'))
            || !plainNumber(t.pane.mid(1)))
            return std::nullopt;
        if (items.contains(QStringLiteral("window"))) {
            const auto w = plainNumber(items.value(QStringLiteral("window")));
            // Zero stands for "no window" in the target, so a link may leave the key out but not
            // give 0.
            if (!w || *w == 0)
                return std::nullopt;
            t.window = *w;
        }
        return t;
    }
    if (host == QLatin1String("kitty")) {
        if (!allowedKeys({"to", "window"}))
            return std::nullopt;
        t.kind = FocusTarget::Kind::Kitty;
        t.socket = items.value(QStringLiteral("to"));
        const auto w = plainNumber(items.value(QStringLiteral("window")));
        // Unlike the X11 window ids, a kitty window id of 0 is accepted.
        if (!w || !t.socket.startsWith(QLatin1String("unix:")))
            return std::nullopt;
        // Only the part after "unix:" is checked, as an abstract name or as a path; the target
        // keeps the full address with its prefix.
        const QString address = t.socket.mid(5);
        const bool ok = address.startsWith(QLatin1Char('@')) ? isAbstractName(address.mid(1))
                                                             : isSafeSocketPath(address, roots);
        if (!ok)
            return std::nullopt;
        t.window = *w;
        return t;
    }
    if (host == QLatin1String("wezterm")) {
        if (!allowedKeys({"pane", "socket"}))
            return std::nullopt;
        t.kind = FocusTarget::Kind::WezTerm;
        t.pane = items.value(QStringLiteral("pane"));
        if (!plainNumber(t.pane))
            return std::nullopt;
        // An empty socket in the target therefore means the key was absent, since a key given
        // without a value fails the path check.
        if (items.contains(QStringLiteral("socket"))) {
            t.socket = items.value(QStringLiteral("socket"));
            if (!isSafeSocketPath(t.socket, roots))
                return std::nullopt;
        }
        return t;
    }
    if (host == QLatin1String("x11")) {
        if (!allowedKeys({"window", "pid", "start"}))
            return std::nullopt;
        t.kind = FocusTarget::Kind::X11;
        const auto w = plainNumber(items.value(QStringLiteral("window")));
        if (!w || *w == 0)
            return std::nullopt;
        t.window = *w;
        // Either key alone brings in takeProcess, which needs both: a pid without its start time
        // refuses the whole link.
        if ((items.contains(QStringLiteral("pid")) || items.contains(QStringLiteral("start"))) && !takeProcess(items, t))
            return std::nullopt;
        return t;
    }
    if (host == QLatin1String("process")) {
        if (!allowedKeys({"pid", "start"}))
            return std::nullopt;
        t.kind = FocusTarget::Kind::Process;
        if (!takeProcess(items, t))
            return std::nullopt;
        return t;
    }
    return std::nullopt;
}

} // namespace ChatLinks
