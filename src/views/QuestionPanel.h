#pragma once

#include "model/PermissionRequest.h"

#include <QList>
#include <QStringList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// Claude's multiple-choice questions under a chat row, one after the other: the header, the
// question, each option as a button with its description (checkable ones and "Conferma" when
// several may be chosen), and a short answer of the user's own with "Invia". Once the last
// question is answered, every answer goes out together; only a press of one of these buttons
// answers, never Enter in the bar.
class QuestionPanel : public QWidget {
    Q_OBJECT
public:
    explicit QuestionPanel(QWidget *parent = nullptr);

    // Shows the request's questions; a request already shown keeps the answers given so far.
    void setQuestions(const QString &requestId, const QList<ClaudeQuestion> &questions, bool dark);

    QLabel *headerLabel() const { return m_header; }
    QLabel *questionLabel() const { return m_question; }
    // The current question's options, in their order.
    const QList<QPushButton *> &optionButtons() const { return m_options; }
    QPushButton *confirmButton() const { return m_confirm; }
    QLineEdit *ownAnswerField() const { return m_own; }
    QPushButton *sendOwnAnswerButton() const { return m_send; }

Q_SIGNALS:
    // Every question of the request shown then was answered: one text each, in their order.
    void answered(const QString &requestId, const QStringList &answers);

private:
    void showCurrent();
    void take(const QString &answer);

    QString m_requestId;
    QList<ClaudeQuestion> m_questions;
    QStringList m_answers;
    bool m_dark = false;
    QLabel *m_header;
    QLabel *m_question;
    QVBoxLayout *m_optionRows;
    QList<QPushButton *> m_options;
    QList<QWidget *> m_optionWidgets;
    QPushButton *m_confirm;
    QLineEdit *m_own;
    QPushButton *m_send;
};
