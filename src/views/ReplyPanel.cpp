#include "views/ReplyPanel.h"

#include "views/Levels.h"
#include "views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The longest reply the local service types (2000 bytes; letters may take several).
constexpr int kMaxReplyChars = 500;

// One line of letters: nothing in it may act as a key of its own.
QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return text.simplified().left(kMaxReplyChars);
}

} // namespace

ReplyPanel::ReplyPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("replyPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 2);
    column->setSpacing(3);
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("replyField"));
    m_field->setPlaceholderText(QStringLiteral("Rispondi nel terminale"));
    m_field->setMaxLength(kMaxReplyChars);
    m_send = new QPushButton(QStringLiteral("Invia"), this);
    m_send->setObjectName(QStringLiteral("replySend"));
    m_send->setFont(systemFont(11, QFont::Medium));
    m_send->setCursor(Qt::PointingHandCursor);
    // Enter in the bar must never type into a terminal by accident.
    m_send->setAutoDefault(false);
    m_send->setEnabled(false);
    line->addWidget(m_field, 1);
    line->addWidget(m_send);
    column->addLayout(line);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("replyMessage"));
    m_message->setFont(systemFont(10));
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->hide();
    column->addWidget(m_message);

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_send->setEnabled(!oneLine(text).isEmpty());
        m_message->hide();
    });
    connect(m_send, &QPushButton::clicked, this, [this] {
        const QString text = oneLine(m_field->text());
        if (text.isEmpty() || m_chatId.isEmpty())
            return;
        // One press, one reply: the button rests until the service has answered.
        m_send->setEnabled(false);
        emit sent(m_chatId, text);
    });
    hide();
}

void ReplyPanel::setChat(const QString &chatId, bool dark)
{
    setVisible(!chatId.isEmpty());
    if (chatId != m_chatId) {
        m_chatId = chatId;
        m_field->clear();
        m_message->hide();
    }
    setTextColor(m_message, resolved(primaryColor(0.64), dark));
}

void ReplyPanel::showResult(bool typed, const QString &why)
{
    if (typed) {
        m_field->clear();
        m_message->hide();
        return;
    }
    m_send->setEnabled(!oneLine(m_field->text()).isEmpty());
    m_message->setText(why);
    m_message->show();
}
