#include "app/PageHost.h"

#include "platform/UrlOpener.h"
#include "platform/linux/XEmbed.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <utility>

namespace {

// How long the page process may take to end on its own once told to before it is killed.
constexpr int kEndGraceMs = 3000;

QString pageProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/varnel-page");
}

} // namespace

PageHost::PageHost(const QUrl &pageUrl, bool dark, UrlOpener &opener, Inputs inputs, QObject *parent)
    : QObject(parent), m_pageUrl(pageUrl), m_opener(opener), m_inputs(std::move(inputs)), m_dark(dark)
{
    m_view = new QWidget();
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, pageBackdrop(dark));
    m_view->setPalette(palette);
    auto *layout = new QVBoxLayout(m_view);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page's window takes the keyboard when the view is given the focus.
    m_view->setFocusPolicy(Qt::StrongFocus);
    m_view->installEventFilter(this);

    m_discardSoon.setSingleShot(true);
    m_discardSoon.setInterval(kDiscardDelayMs);
    connect(&m_discardSoon, &QTimer::timeout, this, [this] {
        if (!m_view->isVisible())
            endPage();
    });
    m_restart.setSingleShot(true);
    connect(&m_restart, &QTimer::timeout, this, &PageHost::startPage);
    m_bringBackWait.setSingleShot(true);
    m_bringBackWait.setInterval(kBringBackWaitMs);
    connect(&m_bringBackWait, &QTimer::timeout, this, &PageHost::broughtBack);

    startPage();
}

PageHost::~PageHost()
{
    if (m_process) {
        m_process->disconnect(this);
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(kEndGraceMs))
            m_process->kill();
        m_process->waitForFinished(kEndGraceMs);
        delete m_process;
    }
    // The view may sit in a window that outlives us for a moment at exit; take it down first.
    delete m_view;
}

PageLook PageHost::look() const
{
    PageLook look;
    look.dark = m_dark;
    look.sound = m_inputs.soundActive ? m_inputs.soundActive() : false;
    if (m_inputs.palette)
        look.palette = m_inputs.palette();
    return look;
}

// --- The page process ---------------------------------------------------------------------------

void PageHost::startPage()
{
    if (m_process)
        return;
    m_restart.stop();
    m_news.clear();
    m_process = new QProcess(this);
    // Its errors and warnings are the application's own.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &PageHost::readNews);
    connect(m_process, &QProcess::finished, this, &PageHost::pageEnded);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qWarning("varnel: the page program %s did not start: %s", qPrintable(pageProgram()),
                     qPrintable(m_process->errorString()));
            pageEnded();
        }
    });
    m_process->start(pageProgram(), {});
    order({{QStringLiteral("op"), QStringLiteral("start")},
           {QStringLiteral("url"), m_pageUrl.toString(QUrl::FullyEncoded)},
           {QStringLiteral("look"), look().toJson()},
           {QStringLiteral("loadTimeoutMs"), m_loadTimeoutMs},
           {QStringLiteral("retryDelayMs"), m_retryDelayMs}});
    setForwardedKeys(m_keys);
}

void PageHost::endPage()
{
    if (!m_process)
        return;
    QProcess *process = std::exchange(m_process, nullptr);
    process->disconnect(this);
    // Out of the window before the process takes its window down.
    dropPage();
    // Told to end by the end of its input; killed when it does not within a few seconds.
    process->closeWriteChannel();
    QTimer::singleShot(kEndGraceMs, process, &QProcess::kill);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

void PageHost::dropPage()
{
    delete m_container;
    // Scripts still waiting get no value.
    for (const auto &result : std::exchange(m_scripts, {}))
        if (result)
            result({});
}

void PageHost::pageEnded()
{
    // It ended on its own: a crash, or a program that is not there. Back when it is wanted: at
    // once while the page is on screen (after a pause, so a page that always fails cannot spin),
    // else with the window.
    if (m_process)
        m_process->deleteLater();
    m_process = nullptr;
    dropPage();
    Q_EMIT loadFailed();
    if (m_view->isVisible())
        m_restart.start(m_retryDelayMs);
    if (!m_waitingToShow.isEmpty())
        broughtBack();
}

void PageHost::order(const QJsonObject &order)
{
    if (m_process)
        m_process->write(PageLink::line(order));
}

void PageHost::readNews()
{
    m_news.append(m_process->readAllStandardOutput());
    for (const QJsonObject &news : PageLink::takeMessages(m_news))
        hear(news);
}

void PageHost::hear(const QJsonObject &news)
{
    const QString ev = news.value(QStringLiteral("ev")).toString();
    if (ev == QLatin1String("window")) {
        embed(WId(news.value(QStringLiteral("id")).toString().toULongLong()));
    } else if (ev == QLatin1String("loaded")) {
        if (news.value(QStringLiteral("ok")).toBool())
            Q_EMIT loadSucceeded();
        else
            Q_EMIT loadFailed();
    } else if (ev == QLatin1String("answered")) {
        broughtBack();
    } else if (ev == QLatin1String("pressed")) {
        // Clicked: the page takes the keyboard, as any widget of the window would.
        if (m_container)
            m_container->setFocus(Qt::MouseFocusReason);
    } else if (ev == QLatin1String("sounds")) {
        Q_EMIT soundsRequested();
    } else if (ev == QLatin1String("permission")) {
        const QString id = news.value(QStringLiteral("id")).toString();
        QStringList answers;
        for (const QJsonValue &a : news.value(QStringLiteral("answers")).toArray())
            answers << a.toString();
        if (!id.isEmpty())
            Q_EMIT permissionAnswered(id, news.value(QStringLiteral("allow")).toBool(), answers);
    } else if (ev == QLatin1String("reply")) {
        const QString id = news.value(QStringLiteral("id")).toString();
        const QString text = news.value(QStringLiteral("text")).toString();
        if (!id.isEmpty() && !text.isEmpty())
            Q_EMIT replyRequested(id, text);
    } else if (ev == QLatin1String("open")) {
        // The page process let it out only on the user's own click, and only what a page may open.
        m_opener.open(QUrl(news.value(QStringLiteral("url")).toString(), QUrl::StrictMode));
    } else if (ev == QLatin1String("key")) {
        Q_EMIT keysPressed(QKeySequence(news.value(QStringLiteral("keys")).toString(), QKeySequence::PortableText));
    } else if (ev == QLatin1String("result")) {
        if (auto result = m_scripts.take(news.value(QStringLiteral("id")).toInt()))
            result(news.value(QStringLiteral("value")).toVariant());
    }
}

void PageHost::embed(WId window)
{
    QWindow *page = QWindow::fromWinId(window);
    if (!page)
        return;
    // The page had the keyboard in the window before it went: the new one has it.
    QWidget *focus = m_view->window()->focusWidget();
    const bool hadFocus = !focus || focus == m_container || focus == m_view;
    delete m_container;
    m_pageWindow = window;
    m_pageShown = false;
    m_container = QWidget::createWindowContainer(page, m_view);
    m_container->setFocusPolicy(Qt::StrongFocus);
    m_container->installEventFilter(this);
    m_view->window()->installEventFilter(this);
    m_view->setFocusProxy(m_container);
    m_view->layout()->addWidget(m_container);
    if (hadFocus)
        m_container->setFocus(Qt::OtherFocusReason);
    // Placed in the main window at once, even while that is hidden, so the page can draw out of
    // sight before the window opens (the container would place it only when shown). Its process
    // shows it only once it is there: shown before, it would open as a window of its own.
    if (QWindow *main = m_view->window()->windowHandle()) {
        page->setParent(main);
        page->setGeometry(QRect(m_view->mapTo(m_view->window(), QPoint()), m_view->size()));
    }
    if (page->parent())
        showPage();
}

void PageHost::tellPlace()
{
    if (!m_container || !m_container->isVisible())
        return;
    const qreal ratio = m_container->devicePixelRatioF();
    const QPoint at = m_container->mapToGlobal(QPoint(0, 0)) * ratio;
    const QSize size = m_container->size() * ratio;
    xembedPlaced(xcb_window_t(m_pageWindow), at.x(), at.y(), size.width(), size.height());
}

void PageHost::showPage()
{
    if (m_pageShown)
        return;
    m_pageShown = true;
    order({{QStringLiteral("op"), QStringLiteral("embedded")},
           {QStringLiteral("width"), m_view->width()},
           {QStringLiteral("height"), m_view->height()}});
}

// --- What the application asks of the page ------------------------------------------------------

void PageHost::setTimings(int loadTimeoutMs, int retryDelayMs)
{
    m_loadTimeoutMs = loadTimeoutMs;
    m_retryDelayMs = retryDelayMs;
    // The page process already running takes them at its next start; tests set them first.
}

void PageHost::load()
{
    if (!m_process) {
        startPage();
        return;
    }
    order({{QStringLiteral("op"), QStringLiteral("load")}});
}

void PageHost::setLook(bool dark)
{
    m_dark = dark;
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, pageBackdrop(dark));
    m_view->setPalette(palette);
    order({{QStringLiteral("op"), QStringLiteral("look")}, {QStringLiteral("look"), look().toJson()}});
}

void PageHost::setForwardedKeys(const QList<QKeySequence> &keys)
{
    m_keys = keys;
    QJsonArray list;
    for (const QKeySequence &key : keys)
        list.append(key.toString(QKeySequence::PortableText));
    order({{QStringLiteral("op"), QStringLiteral("keys")}, {QStringLiteral("keys"), list}});
}

void PageHost::editAction(const QString &name)
{
    order({{QStringLiteral("op"), QStringLiteral("action")}, {QStringLiteral("name"), name}});
}

void PageHost::runJavaScript(const QString &script, std::function<void(const QVariant &)> result)
{
    if (!m_process) {
        if (result)
            result({});
        return;
    }
    const int id = ++m_nextScript;
    m_scripts.insert(id, std::move(result));
    order({{QStringLiteral("op"), QStringLiteral("eval")}, {QStringLiteral("id"), id}, {QStringLiteral("script"), script}});
}

void PageHost::forwardKey(const QKeyEvent &key)
{
    order({{QStringLiteral("op"), QStringLiteral("key")},
           {QStringLiteral("press"), key.type() == QEvent::KeyPress},
           {QStringLiteral("key"), key.key()},
           {QStringLiteral("modifiers"), int(key.modifiers())},
           {QStringLiteral("text"), key.text()},
           {QStringLiteral("repeat"), key.isAutoRepeat()},
           {QStringLiteral("scanCode"), qint64(key.nativeScanCode())},
           {QStringLiteral("virtualKey"), qint64(key.nativeVirtualKey())},
           {QStringLiteral("nativeModifiers"), qint64(key.nativeModifiers())}});
}

// --- Letting the page go and bringing it back ---------------------------------------------------

bool PageHost::eventFilter(QObject *watched, QEvent *event)
{
    if (m_view && watched == m_view->window() && (event->type() == QEvent::Move || event->type() == QEvent::Show)) {
        // The main window moved, or came back (framed anew by the window manager): the page's
        // process would still place its pop-ups and read the pointer where the window was.
        tellPlace();
    }
    if (watched == m_container) {
        switch (event->type()) {
        case QEvent::Show:
            // The container has placed the page's window by now.
            showPage();
            tellPlace();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            tellPlace();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            // The page's process learns whether the page has the keyboard of an active window.
            xembedFocus(xcb_window_t(m_pageWindow), event->type() == QEvent::FocusIn);
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // The X server gives the page's window the keys typed with the pointer over it; those
            // typed with the pointer elsewhere in the main window come here and are passed on.
            forwardKey(*static_cast<QKeyEvent *>(event));
            return true;
        default:
            break;
        }
    }
    if (watched == m_view) {
        if (event->type() == QEvent::Resize && m_container) {
            // The page's own window follows, and must not take back the size it had before.
            order({{QStringLiteral("op"), QStringLiteral("size")},
                   {QStringLiteral("width"), m_view->width()},
                   {QStringLiteral("height"), m_view->height()}});
        } else if (event->type() == QEvent::Hide) {
            m_discardSoon.start();
        } else if (event->type() == QEvent::Show) {
            m_discardSoon.stop();
            // Shown some other way than through whenShowable: the page comes back all the same.
            startPage();
        }
    }
    return QObject::eventFilter(watched, event);
}

void PageHost::whenShowable(std::function<void()> show)
{
    if (m_process && m_waitingToShow.isEmpty()) {
        show();
        return;
    }
    m_waitingToShow.append(std::move(show));
    if (m_waitingToShow.size() > 1)
        return;
    // Still hidden: the page process starts again and the window waits until the page has drawn
    // its first answer.
    startPage();
    order({{QStringLiteral("op"), QStringLiteral("whenAnswered")}});
    m_bringBackWait.start();
}

void PageHost::broughtBack()
{
    m_bringBackWait.stop();
    for (const std::function<void()> &show : std::exchange(m_waitingToShow, {}))
        show();
}
