/*
 * Asks a request's questions one at a time and sends all the answers together after the last. The
 * number of collected answers is also the index of the current question, so take moves on simply
 * by appending one and calling showCurrent, which rebuilds the option rows. Single-choice buttons,
 * the confirm button and the user's own text all end in take. setQuestions starts over only when
 * the request or its questions differ, and it lifts the disabled state that take leaves behind.
 */
#include "views/QuestionPanel.h"

#include "views/Levels.h"
#include "views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *plainLabel(QWidget *parent, const QFont &font)
{
    auto *label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(true);
    // Claude's words come from outside: shown letter for letter, never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFont(systemFont(11, QFont::Medium));
    b->setCursor(Qt::PointingHandCursor);
    // Enter in the bar must never answer a question by accident.
    b->setAutoDefault(false);
    return b;
}

// The user's own words as one line: Claude Code takes each answer as a single text.
QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return text.simplified().left(kMaxQuestionAnswer);
}

} // namespace

QuestionPanel::QuestionPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("questionPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_header = plainLabel(this, systemFont(10, QFont::DemiBold));
    m_header->setObjectName(QStringLiteral("questionHeader"));
    m_question = plainLabel(this, systemFont(11.5));
    m_question->setObjectName(QStringLiteral("questionText"));
    column->addWidget(m_header);
    column->addWidget(m_question);
    // Option rows have a layout of their own, which keeps them between the question and the
    // confirm button however often they are replaced.
    m_optionRows = new QVBoxLayout;
    m_optionRows->setContentsMargins(0, 0, 0, 0);
    m_optionRows->setSpacing(3);
    column->addLayout(m_optionRows);

    m_confirm = button(QStringLiteral("Conferma"), this);
    m_confirm->setObjectName(QStringLiteral("questionConfirm"));
    column->addWidget(m_confirm, 0, Qt::AlignLeft);

    auto *own = new QHBoxLayout;
    own->setContentsMargins(0, 0, 0, 0);
    own->setSpacing(6);
    m_own = new QLineEdit(this);
    m_own->setObjectName(QStringLiteral("questionOwnAnswer"));
    m_own->setPlaceholderText(QStringLiteral("Oppure scrivi la tua risposta"));
    m_own->setMaxLength(kMaxQuestionAnswer);
    m_send = button(QStringLiteral("Invia"), this);
    m_send->setObjectName(QStringLiteral("questionSend"));
    own->addWidget(m_own, 1);
    own->addWidget(m_send);
    column->addLayout(own);

    // Uses the same clean-up as sending does, so a field holding only spaces, which becomes an
    // empty text, leaves the button off.
    connect(m_own, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_send->setEnabled(!oneLine(text).isEmpty()); });
    connect(m_send, &QPushButton::clicked, this, [this] {
        const QString text = oneLine(m_own->text());
        if (!text.isEmpty())
            take(text);
    });
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        QStringList chosen;
        // m_options runs parallel to the current question's options, so one index serves both; the
        // labels come out in the order shown, not in the order of clicking.
        for (int i = 0; i < m_options.size(); ++i)
            if (m_options[i]->isChecked())
                chosen << m_questions[m_answers.size()].options[i].label;
        if (!chosen.isEmpty())
            take(ClaudeQuestion::joined(chosen));
    });
    hide();
}

void QuestionPanel::setQuestions(const QString &requestId, const QList<ClaudeQuestion> &questions, bool dark)
{
    m_dark = dark;
    // A repeat must not reach the reset below, which would drop the answers given so far and the
    // text being typed; only colours are refreshed.
    if (requestId == m_requestId && questions == m_questions) {
        setTextColor(m_header, resolved(primaryColor(0.55), dark));
        setTextColor(m_question, resolved(primaryColor(0.86), dark));
        return;
    }
    // A new request: its first question, and every button pressable again.
    m_requestId = requestId;
    m_questions = questions;
    m_answers.clear();
    // Undoes the setEnabled(false) with which take ended the previous request.
    setEnabled(true);
    showCurrent();
}

void QuestionPanel::showCurrent()
{
    // The option pressed may be among them, in the middle of its own click: gone once the
    // click is over.
    for (QWidget *w : std::as_const(m_optionWidgets)) {
        // Deletion waits for the event loop, so the row is hidden and taken out of the layout now;
        // otherwise old and new options would show together.
        w->hide();
        m_optionRows->removeWidget(w);
        w->deleteLater();
    }
    m_optionWidgets.clear();
    m_options.clear();
    m_own->clear();
    // Needed besides clear(), which emits no textChanged when the field is already empty and so
    // would not switch the button off.
    m_send->setEnabled(false);
    // Stops before the index below would run past the end, as it would with an empty list of
    // questions.
    if (m_answers.size() >= m_questions.size())
        return;
    const ClaudeQuestion &q = m_questions[m_answers.size()];
    // With one answer given out of three questions the header ends in " (2 di 3)"; a single
    // question gets no counter.
    const QString step = m_questions.size() > 1
                             ? QStringLiteral(" (%1 di %2)").arg(m_answers.size() + 1).arg(m_questions.size())
                             : QString();
    m_header->setText(q.header + step);
    m_header->setVisible(!m_header->text().isEmpty());
    m_question->setText(q.question);
    setTextColor(m_header, resolved(primaryColor(0.55), m_dark));
    setTextColor(m_question, resolved(primaryColor(0.86), m_dark));
    for (const ClaudeQuestion::Option &option : q.options) {
        auto *row = new QWidget(this);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        QPushButton *b = button(option.label, row);
        b->setObjectName(QStringLiteral("questionOption"));
        // With several choices allowed a click only toggles the option, and the answer waits for
        // the confirm button; otherwise the click is itself the answer.
        b->setCheckable(q.multiSelect);
        line->addWidget(b);
        QLabel *description = plainLabel(row, systemFont(10));
        description->setText(option.description);
        description->setVisible(!option.description.isEmpty());
        setTextColor(description, resolved(primaryColor(0.55), m_dark));
        line->addWidget(description, 1);
        m_optionRows->addWidget(row);
        m_optionWidgets << row;
        m_options << b;
        if (q.multiSelect) {
            connect(b, &QPushButton::toggled, this, [this] {
                // Recomputed over all options on each toggle, so unchecking the last one switches
                // the confirm button off again.
                bool any = false;
                for (QPushButton *o : std::as_const(m_options))
                    any = any || o->isChecked();
                m_confirm->setEnabled(any);
            });
        } else {
            // Captured by value, because the questions that option refers to can be replaced while
            // the button still exists.
            const QString label = option.label;
            connect(b, &QPushButton::clicked, this, [this, label] { take(label); });
        }
    }
    m_confirm->setVisible(q.multiSelect);
    // New options start unchecked, so there is nothing to confirm yet; the toggled handler
    // switches it on.
    m_confirm->setEnabled(false);
}

// Records the answer to the current question, then shows the next one or finishes. With two
// questions, the first call makes the size 1 and shows question index 1; the second makes it 2 and
// emits.
void QuestionPanel::take(const QString &answer)
{
    m_answers << answer;
    if (m_answers.size() < m_questions.size()) {
        showCurrent();
        return;
    }
    // One press sent them all: the panel rests until the next request.
    setEnabled(false);
    // Emitted last, when the panel is already disabled, so a listener that sets a new request at
    // once has its re-enabling kept.
    emit answered(m_requestId, m_answers);
}
