/*
 * Shows one pending permission request and reports the user's answer through the answered signal.
 * setRequest chooses between two faces: the request text with its allow and deny buttons, or a
 * QuestionPanel when the request carries questions. m_requestId ties the parts together, since it
 * names the request in the answer and tells a repeated request from a new one.
 */
#include "views/PermissionPanel.h"

#include "views/Levels.h"
#include "views/QuestionPanel.h"
#include "views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PermissionPanel::PermissionPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("permissionPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 2);
    column->setSpacing(5);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("permissionRequest"));
    m_text->setFont(monospacedFont(10.5));
    m_text->setWordWrap(true);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_text);
    m_buttons = new QWidget(this);
    auto *buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    m_allow = new QPushButton(QStringLiteral("Consenti"), m_buttons);
    m_allow->setObjectName(QStringLiteral("permissionAllow"));
    m_deny = new QPushButton(QStringLiteral("Rifiuta"), m_buttons);
    m_deny->setObjectName(QStringLiteral("permissionDeny"));
    for (QPushButton *b : {m_allow, m_deny}) {
        b->setFont(systemFont(11, QFont::Medium));
        b->setCursor(Qt::PointingHandCursor);
        // Enter in the bar must never answer a request by accident.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    column->addWidget(m_buttons);
    m_questions = new QuestionPanel(this);
    column->addWidget(m_questions);
    // Answering the questions counts as consent, so allow is true on this path; a refusal can only
    // come from the deny button.
    connect(m_questions, &QuestionPanel::answered, this,
            [this](const QString &requestId, const QStringList &answers) { emit answered(requestId, true, answers); });
    // The answer names the request shown when the button was pressed, not one a later poll put
    // here; one press is the answer, so both buttons rest until the next request.
    const auto press = [this](bool allow) {
        m_allow->setEnabled(false);
        m_deny->setEnabled(false);
        emit answered(m_requestId, allow, {});
    };
    connect(m_allow, &QPushButton::clicked, this, [press] { press(true); });
    connect(m_deny, &QPushButton::clicked, this, [press] { press(false); });
    // Stays hidden until setRequest brings a request.
    hide();
}

void PermissionPanel::setRequest(const std::optional<PermissionRequest> &request, bool dark)
{
    setVisible(request.has_value());
    // m_requestId is kept when the request goes away, so if the same one returns after being
    // answered, its buttons are still off.
    if (!request)
        return;
    // The same request may be set again and again; re-enabling the buttons each time would let it
    // be answered twice.
    if (request->id != m_requestId) {
        // A new request: the buttons are pressable again.
        m_allow->setEnabled(true);
        m_deny->setEnabled(true);
    }
    m_requestId = request->id;
    const bool questions = !request->questions.isEmpty();
    m_text->setVisible(!questions);
    m_buttons->setVisible(!questions);
    m_questions->setVisible(questions);
    // Called on repeats too: QuestionPanel recognises a request it already shows and keeps its
    // progress.
    if (questions)
        m_questions->setQuestions(request->id, request->questions, dark);
    m_text->setText(request->text());
    setTextColor(m_text, resolved(primaryColor(0.86), dark));
}
