/*
 * Edits the quiet hours and two switches for further silent moments. The preferences hold times as
 * minutes after midnight while the pickers work with QTime, so timeFromMinutes() and
 * minutesFromTime() convert at the border: the first when sync() fills a picker, the second when a
 * picker changes and when sync() checks whether it needs filling.
 */
#include "views/SoundQuietSection.h"

#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

QTime timeFromMinutes(qint64 minutes, const QTime &fallback)
{
    // The last accepted value is 1439, which gives 23:59; 1440 and negative values take the
    // fallback. Checking first also keeps the narrowing to int below within range.
    if (minutes < 0 || minutes >= 24 * 60)
        return fallback;
    // For example 1350 gives hour 22 and minute 30.
    return QTime(int(minutes / 60), int(minutes % 60), 0);
}

qint64 minutesFromTime(const QTime &time)
{
    // An invalid QTime reports -1 for both hour and minute, which would otherwise come out as -61.
    if (!time.isValid())
        return 0;
    return qint64(time.hour()) * 60 + time.minute();
}

SoundQuietSection::SoundQuietSection(SoundControls &center, QWidget *parent)
    : SoundSection(QStringLiteral("Quando tacere"), QStringLiteral("quietSection"), center, parent)
{
    m_quietOn = new SwitchRow(QStringLiteral("Orari silenziosi"), QStringLiteral("quietOn"), this);
    addRow(m_quietOn);
    connect(m_quietOn->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.quietOn = on; }); });

    m_quietTimes = new QWidget(this);
    m_quietTimes->setObjectName(QStringLiteral("quietTimes"));
    auto *times = new QVBoxLayout(m_quietTimes);
    times->setContentsMargins(0, 0, 0, 0);
    times->setSpacing(6);
    auto makeTime = [&](const QString &name, const QString &accessible) {
        auto *edit = new QTimeEdit(m_quietTimes);
        edit->setObjectName(name);
        edit->setAccessibleName(accessible);
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        // Stepping past the end of a field starts it again, so the hour goes from 23 to 00.
        edit->setWrapping(true);
        return edit;
    };
    m_quietFrom = makeTime(QStringLiteral("quietFrom"), QStringLiteral("Dalle"));
    m_quietTo = makeTime(QStringLiteral("quietTo"), QStringLiteral("alle"));
    times->addWidget(rowOf(m_quietTimes, {new QLabel(QStringLiteral("Dalle"), m_quietTimes), m_quietFrom,
                                          new QLabel(QStringLiteral("alle"), m_quietTimes), m_quietTo, nullptr}));
    times->addWidget(makeNote(QStringLiteral("In questi orari i banner compaiono lo stesso, senza suono."), "secondary",
                              m_quietTimes));
    addRow(m_quietTimes);
    // Each end is stored without comparing it to the other, so a span across midnight is kept as
    // entered: 22:00 to 07:00 becomes 1320 and 420.
    connect(m_quietFrom, &QTimeEdit::timeChanged, this,
            [this](const QTime &t) { edit([&](SoundPrefs &p) { p.quietFrom = minutesFromTime(t); }); });
    connect(m_quietTo, &QTimeEdit::timeChanged, this,
            [this](const QTime &t) { edit([&](SoundPrefs &p) { p.quietTo = minutesFromTime(t); }); });

    m_muteClaude = new SwitchRow(QStringLiteral("Silenzia mentre usi l'app Claude (in primo piano)"),
                                 QStringLiteral("muteWhenClaudeFront"), this);
    addRow(m_muteClaude);
    connect(m_muteClaude->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.muteWhenClaudeFront = on; }); });

    m_skipInFront = new SwitchRow(QStringLiteral("Non avvisare per la chat che stai guardando"),
                                  QStringLiteral("skipChatInFront"), this);
    addRow(m_skipInFront);
    connect(m_skipInFront->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.skipChatInFront = on; }); });
}

void SoundQuietSection::sync(const SoundPrefs &prefs)
{
    m_quietOn->setChecked(prefs.quietOn);
    // The pickers are hidden while quiet hours are off, but they are still filled below and the
    // stored times stay as they are.
    m_quietTimes->setVisible(prefs.quietOn);
    {
        // Read once so that both pickers fall back to the same time.
        const QTime now = QTime::currentTime();
        // setTime() emits timeChanged; unblocked, showing the fallback for an out-of-range value
        // would overwrite the stored one with the current time.
        const QSignalBlocker blockFrom(m_quietFrom);
        const QSignalBlocker blockTo(m_quietTo);
        // A picker that already shows the stored minute is left alone, so a sync caused by the
        // user's own edit does not reset the field being typed in. An out-of-range value never
        // matches, so the picker then follows the current time at each sync.
        if (minutesFromTime(m_quietFrom->time()) != prefs.quietFrom)
            m_quietFrom->setTime(timeFromMinutes(prefs.quietFrom, now));
        if (minutesFromTime(m_quietTo->time()) != prefs.quietTo)
            m_quietTo->setTime(timeFromMinutes(prefs.quietTo, now));
    }
    m_muteClaude->setChecked(prefs.muteWhenClaudeFront);
    m_skipInFront->setChecked(prefs.skipChatInFront);
}
