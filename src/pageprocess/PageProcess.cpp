#include "pageprocess/PageProcess.h"

#include "pageprocess/PageView.h"
#include "pageprocess/WebPage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QKeySequence>
#include <QKeyEvent>
#include <QWindow>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <unistd.h>

#include <utility>

PageProcess::PageProcess(int input, int output, QObject *parent)
    : QObject(parent), m_orders(input, QSocketNotifier::Read)
{
    m_news.open(output, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    connect(&m_orders, &QSocketNotifier::activated, this, &PageProcess::readOrders);
}

PageProcess::~PageProcess() = default;

void PageProcess::readOrders()
{
    char chunk[16384];
    const ssize_t got = ::read(int(m_orders.socket()), chunk, sizeof chunk);
    if (got <= 0) {
        // The application has gone, or let the page go: so does this process.
        m_orders.setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    m_buffer.append(chunk, got);
    for (const QJsonObject &order : PageLink::takeMessages(m_buffer))
        carryOut(order);
}

void PageProcess::tell(const QJsonObject &news)
{
    m_news.write(PageLink::line(news));
}

bool PageProcess::open(const QUrl &url)
{
    tell({{QStringLiteral("ev"), QStringLiteral("open")}, {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}});
    return true;
}

void PageProcess::start(const QJsonObject &order)
{
    const QUrl url(order.value(QStringLiteral("url")).toString());
    m_view = std::make_unique<PageView>(url, PageLook::fromJson(order.value(QStringLiteral("look")).toObject()), *this);
    if (order.contains(QStringLiteral("loadTimeoutMs")))
        m_view->setTimings(order.value(QStringLiteral("loadTimeoutMs")).toInt(),
                           order.value(QStringLiteral("retryDelayMs")).toInt());
    connect(m_view.get(), &PageView::loadSucceeded, this,
            [this] { tell({{QStringLiteral("ev"), QStringLiteral("loaded")}, {QStringLiteral("ok"), true}}); });
    connect(m_view.get(), &PageView::loadFailed, this,
            [this] { tell({{QStringLiteral("ev"), QStringLiteral("loaded")}, {QStringLiteral("ok"), false}}); });
    connect(m_view.get(), &PageView::soundsRequested, this, [this] { tell({{QStringLiteral("ev"), QStringLiteral("sounds")}}); });
    connect(m_view.get(), &PageView::permissionAnswered, this,
            [this](const QString &id, bool allow, const QStringList &answers) {
        tell({{QStringLiteral("ev"), QStringLiteral("permission")}, {QStringLiteral("id"), id}, {QStringLiteral("allow"), allow},
              {QStringLiteral("answers"), QJsonArray::fromStringList(answers)}});
    });

    connect(m_view.get(), &PageView::replyRequested, this, [this](const QString &id, const QString &text) {
        tell({{QStringLiteral("ev"), QStringLiteral("reply")}, {QStringLiteral("id"), id}, {QStringLiteral("text"), text}});
    });

    QWebEngineView *web = m_view->web();
    // A window of its own, never shown on its own: the application places it in the main window
    // and says so, and only then is it shown, inside.
    web->setAttribute(Qt::WA_NativeWindow);
    web->windowHandle()->installEventFilter(this);
    tell({{QStringLiteral("ev"), QStringLiteral("window")}, {QStringLiteral("id"), QString::number(web->winId())}});
}

void PageProcess::forwardKeys(const QJsonArray &keys)
{
    m_forwardedKeys.clear();
    for (const QJsonValue &key : keys)
        m_forwardedKeys.append(QKeySequence(key.toString(), QKeySequence::PortableText));
}

void PageProcess::typeKey(const QJsonObject &order)
{
    // A key the user typed in the main window while the page had the keyboard there.
    QKeyEvent key(order.value(QStringLiteral("press")).toBool() ? QEvent::KeyPress : QEvent::KeyRelease,
                  order.value(QStringLiteral("key")).toInt(),
                  Qt::KeyboardModifiers(order.value(QStringLiteral("modifiers")).toInt()),
                  quint32(order.value(QStringLiteral("scanCode")).toInteger()),
                  quint32(order.value(QStringLiteral("virtualKey")).toInteger()),
                  quint32(order.value(QStringLiteral("nativeModifiers")).toInteger()),
                  order.value(QStringLiteral("text")).toString(), order.value(QStringLiteral("repeat")).toBool());
    // Enter or Space may work the page's focused control, as if typed over it.
    m_view->page()->noteKey(key);
    QObject *target = QApplication::focusObject();
    if (!target)
        target = m_view->web()->focusProxy() ? m_view->web()->focusProxy() : m_view->web();
    QCoreApplication::sendEvent(target, &key);
}

bool PageProcess::eventFilter(QObject *watched, QEvent *event)
{
    // A click in the page gives it the keyboard: the application moves its focus there.
    if (event->type() == QEvent::MouseButtonPress)
        tell({{QStringLiteral("ev"), QStringLiteral("pressed")}});
    // The application's menu shortcuts work while the page has the keyboard as well: they are
    // passed on to it, and the page does not see them. (Qt's own shortcuts never fire here: the
    // window sits in another program's window, so Qt here never sees it active.)
    if (event->type() == QEvent::KeyPress) {
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        if (m_forwardedKeys.contains(pressed)) {
            tell({{QStringLiteral("ev"), QStringLiteral("key")},
                  {QStringLiteral("keys"), pressed.toString(QKeySequence::PortableText)}});
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void PageProcess::carryOut(const QJsonObject &order)
{
    const QString op = order.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("start")) {
        if (!m_view)
            start(order);
        return;
    }
    if (!m_view)
        return;
    if (op == QLatin1String("embedded") || op == QLatin1String("size")) {
        // The size the application gives its place; shown from then on.
        const QSize size(order.value(QStringLiteral("width")).toInt(), order.value(QStringLiteral("height")).toInt());
        if (!size.isEmpty())
            m_view->web()->resize(size);
        if (op == QLatin1String("embedded"))
            m_view->web()->show();
    } else if (op == QLatin1String("keys")) {
        forwardKeys(order.value(QStringLiteral("keys")).toArray());
    } else if (op == QLatin1String("key")) {
        typeKey(order);
    } else if (op == QLatin1String("look")) {
        m_view->setLook(PageLook::fromJson(order.value(QStringLiteral("look")).toObject()));
    } else if (op == QLatin1String("load")) {
        m_view->load();
    } else if (op == QLatin1String("whenAnswered")) {
        m_view->whenAnswered([this] { tell({{QStringLiteral("ev"), QStringLiteral("answered")}}); });
    } else if (op == QLatin1String("action")) {
        const QString name = order.value(QStringLiteral("name")).toString();
        if (name == QLatin1String("copy"))
            m_view->page()->triggerAction(QWebEnginePage::Copy);
        else if (name == QLatin1String("paste"))
            m_view->page()->triggerAction(QWebEnginePage::Paste);
        else if (name == QLatin1String("selectAll"))
            m_view->page()->triggerAction(QWebEnginePage::SelectAll);
    } else if (op == QLatin1String("eval")) {
        // The application's own scripts (its tests read the page this way).
        const QJsonValue id = order.value(QStringLiteral("id"));
        m_view->page()->runJavaScript(order.value(QStringLiteral("script")).toString(), QWebEngineScript::MainWorld,
                                      [this, id](const QVariant &value) {
                                          tell({{QStringLiteral("ev"), QStringLiteral("result")}, {QStringLiteral("id"), id},
                                                {QStringLiteral("value"), QJsonValue::fromVariant(value)}});
                                      });
    }
}
