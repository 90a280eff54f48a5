#pragma once

#include "model/PermissionRequest.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QuestionPanel;

// Under a chat row that waits on a permission Varnel may answer: what Claude Code asks, whole
// (the command, the file and its changed lines, the address), and a one-time "Consenti" or
// "Rifiuta". Never an "always", never a change of permission mode. Claude's questions are shown
// with their options instead (QuestionPanel).
class PermissionPanel : public QWidget {
    Q_OBJECT
public:
    explicit PermissionPanel(QWidget *parent = nullptr);

    // Shows the request, or hides the panel when there is none.
    void setRequest(const std::optional<PermissionRequest> &request, bool dark);
    QLabel *requestLabel() const { return m_text; }
    QPushButton *allowButton() const { return m_allow; }
    QPushButton *denyButton() const { return m_deny; }
    QuestionPanel *questionPanel() const { return m_questions; }

Q_SIGNALS:
    // The user pressed a button for the request shown then; `answers` answer Claude's questions.
    void answered(const QString &requestId, bool allow, const QStringList &answers);

private:
    QString m_requestId;
    QLabel *m_text;
    QPushButton *m_allow;
    QPushButton *m_deny;
    QWidget *m_buttons;
    QuestionPanel *m_questions;
};
