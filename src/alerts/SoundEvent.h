#pragma once

#include <QList>
#include <QString>

#include <optional>

// The nine things that can raise an alert. The declaration order is the order of the settings
// list and of every pass over all events (presets, resetting removed sounds).
enum class SoundEvent {
    Confirm,
    Write,
    Done,
    Started,
    Appeared,
    Closed,
    Context,
    Limit,
    Offline,
};

namespace SoundEvents {

// Every event, in declaration order.
const QList<SoundEvent> &allCases();

// The text the preferences and banner identifiers key an event by ("confirm", "write", ...).
QString rawValue(SoundEvent e);
// Exact, case-sensitive: "Confirm" is not an event.
std::optional<SoundEvent> fromRaw(const QString &raw);

// Italian name and one-line explanation, as the settings list shows them.
QString title(SoundEvent e);
QString detail(SoundEvent e);

// Urgency when several alerts would sound at once; the higher number wins.
int priority(SoundEvent e);
// Whether the event is about one chat (everything but the plan limit and the outage).
bool perChat(SoundEvent e);
// Used while the preferences hold no entry for the event.
bool defaultOn(SoundEvent e);
QString defaultSound(SoundEvent e);
// The phrase spoken when the event's sound is the voice and the user wrote none; may hold the
// placeholders "{titolo}", "{progetto}" and "{valore}".
QString defaultVoice(SoundEvent e);

} // namespace SoundEvents
