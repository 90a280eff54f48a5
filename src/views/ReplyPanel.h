#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

// Under a chat row that waits for its next prompt in a terminal pane of this computer: a short
// reply and "Invia", which types it there. Only a press of "Invia" sends, never Enter in the bar;
// a refusal (the pane no longer runs the chat's Claude Code) is shown under the field.
class ReplyPanel : public QWidget {
    Q_OBJECT
public:
    explicit ReplyPanel(QWidget *parent = nullptr);

    // Shown for chat `chatId` (empty: hidden). Another chat starts afresh.
    void setChat(const QString &chatId, bool dark);
    // What became of the reply sent: typed (the field empties) or refused, with why.
    void showResult(bool typed, const QString &why);

    QLineEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_send; }
    QLabel *messageLabel() const { return m_message; }

Q_SIGNALS:
    // The user pressed "Invia": the chat shown then, and the text as one line.
    void sent(const QString &chatId, const QString &text);

private:
    QString m_chatId;
    QLineEdit *m_field;
    QPushButton *m_send;
    QLabel *m_message;
};
