#pragma once

#include "pageprocess/PageLink.h"
#include "platform/UrlOpener.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QKeySequence>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>

#include <memory>

class PageView;

// The page process's side of the link with the application (see PageHost): builds the dashboard's
// view on the application's order, hands its window over to be placed in the main window,
// carries out the application's orders and tells it what the page and its user did.
class PageProcess : public QObject, public UrlOpener {
    Q_OBJECT
public:
    // Reads orders from `input`, writes news to `output` (file descriptors it keeps).
    PageProcess(int input, int output, QObject *parent = nullptr);
    ~PageProcess() override;

    // Links the page sends out go to the application, which knows the chats' links.
    bool open(const QUrl &url) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readOrders();
    void carryOut(const QJsonObject &order);
    void start(const QJsonObject &order);
    void forwardKeys(const QJsonArray &keys);
    void typeKey(const QJsonObject &order);
    void tell(const QJsonObject &news);
    QSocketNotifier m_orders;
    QFile m_news;
    QByteArray m_buffer;
    std::unique_ptr<PageView> m_view;
    QList<QKeySequence> m_forwardedKeys;
};
