/*
 * Runs a small X11 desktop from external programs, openbox for windows and trayer for the tray,
 * and looks at or drives it through command-line tools. State is read by parsing the text that
 * xprop and xwininfo print, while input and desktop switches go out through xdotool and wmctrl.
 * Since the window manager acts in its own time, starting it and switching desktops poll those
 * readings until the change shows or time runs out. The tray is only launched, not waited for.
 */
#include "DesktopSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <functional>

namespace {

// Failure, timeout and a program that prints nothing all come back as an empty string, so callers
// treat empty as "no answer".
QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.exitCode() == 0 ? QString::fromLocal8Bit(p.readAllStandardOutput()) : QString();
}

// Polls about every 50 ms, with Qt events handled in between. The limit is checked only between
// polls, so a slow ready() can overrun it; one last try follows the deadline.
bool waitFor(const std::function<bool()> &ready, int ms = 15000)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        if (ready())
            return true;
        QTest::qWait(50);
    }
    return ready();
}

// Asks politely first and kills after five seconds; a process that never started or has already
// ended is left alone.
void end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

DesktopSession::~DesktopSession()
{
    // The tray first: it is a client of the window manager.
    end(m_tray);
    end(m_windowManager);
}

// True means the program was launched, not that it is ready for use. Its errors show up in the
// test's own output, and its normal output is dropped.
bool DesktopSession::start(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForStarted(10000);
}

bool DesktopSession::startWindowManager(int desktops)
{
    // A configuration of our own: the number of desktops, nothing else from the machine's.
    const QString rc = m_config.filePath(QStringLiteral("rc.xml"));
    QFile file(rc);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("<?xml version=\"1.0\"?>\n"
                              "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                              "  <desktops><number>%1</number></desktops>\n"
                              "  <focus><focusNew>yes</focusNew></focus>\n"
                              "</openbox_config>\n")
                   .arg(desktops)
                   .toUtf8());
    // Closing flushes the text to disk before openbox reads it.
    file.close();
    if (!start(m_windowManager, QStringLiteral("openbox"), {QStringLiteral("--config-file"), rc}))
        return false;
    // Managing once it names itself on the root window and offers the desktops asked for.
    return waitFor([desktops] {
        return !X11Probe::property(0, QStringLiteral("_NET_SUPPORTING_WM_CHECK")).isEmpty()
            && X11Probe::property(0, QStringLiteral("_NET_NUMBER_OF_DESKTOPS")) == QString::number(desktops);
    });
}

// Returns before the tray has necessarily appeared, so a caller that needs it on screen must wait
// for that itself.
bool DesktopSession::startTray()
{
    return start(m_tray, QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                  QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                  QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("24"),
                  QStringLiteral("--SetDockType"), QStringLiteral("true")});
}

bool DesktopSession::switchDesktop(int index)
{
    if (QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-s"), QString::number(index)}) != 0)
        return false;
    // wmctrl only sends the request; wait until the window manager reports the new desktop.
    // Indexes count from 0, so 1 is the second desktop.
    return waitFor([index] { return currentDesktop() == index; });
}

int DesktopSession::currentDesktop()
{
    bool ok = false;
    const int n = X11Probe::property(0, QStringLiteral("_NET_CURRENT_DESKTOP")).toInt(&ok);
    // A missing or non-numeric answer gives -1, which matches no real desktop.
    return ok ? n : -1;
}

namespace X11Probe {

// Window 0 stands for the root window. "_NET_CURRENT_DESKTOP(CARDINAL) = 2" gives "2", and a
// property that isn't set gives an empty string. Text values keep the quotes xprop puts around
// them.
QString property(unsigned long window, const QString &name)
{
    const QStringList target = window ? QStringList{QStringLiteral("-id"), QString::number(window)}
                                      : QStringList{QStringLiteral("-root")};
    const QString out = run(QStringLiteral("xprop"), target + QStringList{name}).trimmed();
    const int at = out.indexOf(QLatin1String(" = "));
    if (at < 0) {
        // "NAME(TYPE): window id # 0x..." for window properties.
        const int hash = out.indexOf(QLatin1String("# "));
        return hash < 0 ? QString() : out.mid(hash + 2).trimmed();
    }
    return out.mid(at + 3).trimmed();
}

// IsViewable needs the window and all its ancestors mapped; a window that no longer exists gives
// false.
bool viewable(unsigned long window)
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)})
        .contains(QLatin1String("Map State: IsViewable"));
}

// Ordered bottom to top, so the last entry is the topmost window. "0x1400001, 0x1800003" gives two
// ids with 0x1800003 in front; no property gives an empty list.
QList<unsigned long> stacking()
{
    QList<unsigned long> out;
    const QString text = property(0, QStringLiteral("_NET_CLIENT_LIST_STACKING"));
    static const QRegularExpression hex(QStringLiteral("0x[0-9a-fA-F]+"));
    for (auto it = hex.globalMatch(text); it.hasNext();)
        out << it.next().captured(0).toULong(nullptr, 16);
    return out;
}

// Move and click share one xdotool run, in that order, so the click lands at the new position.
// True says xdotool succeeded, not that a window reacted.
bool click(int x, int y, int button)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                              QStringLiteral("click"), QString::number(button)})
        == 0;
}

// The key goes to whichever window has the focus, so set that first.
bool key(const QString &keysym)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keysym}) == 0;
}

bool movePointer(int x, int y)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(x), QString::number(y)})
        == 0;
}

bool focusRoot()
{
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-root")});
    const int at = info.indexOf(QLatin1String("Window id: "));
    if (at < 0)
        return false;
    // 11 is the length of "Window id: "; from "0x3c1 (the root window)" the cut at the first space
    // leaves "0x3c1".
    const QString id = info.mid(at + 11).section(QLatin1Char(' '), 0, 0);
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), id}) == 0;
}

} // namespace X11Probe
