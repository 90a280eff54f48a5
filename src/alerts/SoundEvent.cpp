/*
 * Keeps the fixed texts, urgency and default settings of the alert events in one constant table
 * and answers every lookup from it. The one-value accessors go through info(), which uses the enum
 * value as the row index, while fromRaw() and allCases() walk the rows. Rows must therefore stay
 * in enum order: a row out of place would give one event another's texts and defaults without any
 * error.
 */
#include "alerts/SoundEvent.h"

#include <array>

namespace {

struct EventInfo {
    SoundEvent event;
    // Also the key of the event's entry in SoundPrefs::events, so changing it orphans the entries
    // already stored.
    const char *raw;
    const char *title;  // UTF-8
    const char *detail; // UTF-8
    // Distinct in each row, so two different events never tie.
    int priority;
    bool perChat;
    bool defaultOn;
    // A sound id whose prefix SoundFiles::source() understands, "tone:" or "system:".
    const char *sound;
    const char *voice;
};

// One row per event, in declaration order, so the enum value indexes the table.
const std::array<EventInfo, 9> kEvents = {{
    {SoundEvent::Confirm, "confirm", "Da confermare", "Aspetta un permesso o una risposta a scelta",
     9, true, true, "tone:alert", "Permesso da dare: {titolo}"},
    {SoundEvent::Write, "write", "Da scrivere", "Il turno è finito e tocca a te scrivere", 8, true,
     true, "tone:chime", "Ti aspetta: {titolo}"},
    {SoundEvent::Done, "done", "Conclusa", "Ha finito di lavorare senza bisogno di te", 4, true,
     false, "system:Glass", "Conclusa: {titolo}"},
    {SoundEvent::Started, "started", "Ripartita", "Torna al lavoro dopo essersi fermata", 3, true,
     false, "system:Pop", "Ripartita: {titolo}"},
    {SoundEvent::Appeared, "appeared", "Nuova chat", "Compare una chat che prima non c'era", 2,
     true, false, "system:Tink", "Nuova chat: {titolo}"},
    {SoundEvent::Closed, "closed", "Chiusa", "La chat è stata chiusa", 1, true, false,
     "system:Bottle", "Chiusa: {titolo}"},
    {SoundEvent::Context, "context", "Contesto quasi pieno", "Il contesto supera la soglia scelta",
     5, true, false, "system:Submarine", "Contesto al {valore} per cento: {titolo}"},
    {SoundEvent::Limit, "limit", "Limite del piano",
     "Il limite 5 ore o settimanale supera la soglia", 6, false, false, "system:Sosumi",
     "{titolo} al {valore} per cento"},
    {SoundEvent::Offline, "offline", "Servizio non raggiungibile",
     "Il servizio locale non risponde da 10 secondi", 7, false, false, "system:Basso",
     "Il servizio di Varnel non risponde"},
}};

const EventInfo &info(SoundEvent e)
{
    // A negative value becomes a huge unsigned number here, so the single upper bound check covers
    // it too.
    const auto index = static_cast<std::size_t>(e);
    // An out-of-range value can only come from a cast; answer with the first row rather than
    // reading past the table.
    return index < kEvents.size() ? kEvents[index] : kEvents[0];
}

} // namespace

namespace SoundEvents {

const QList<SoundEvent> &allCases()
{
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const QList<SoundEvent> all = [] {
        QList<SoundEvent> list;
        for (const EventInfo &row : kEvents)
            list.append(row.event);
        return list;
    }();
    return all;
}

QString rawValue(SoundEvent e) { return QString::fromLatin1(info(e).raw); }

// Unlike info(), unknown text gets no fallback row; the caller has to handle the empty result.
std::optional<SoundEvent> fromRaw(const QString &raw)
{
    for (const EventInfo &row : kEvents) {
        if (raw == QLatin1String(row.raw))
            return row.event;
    }
    return std::nullopt;
}

// Decoded as UTF-8 because texts such as "Il turno è finito" hold accented letters, which Latin-1
// decoding would split in two.
QString title(SoundEvent e) { return QString::fromUtf8(info(e).title); }
QString detail(SoundEvent e) { return QString::fromUtf8(info(e).detail); }
int priority(SoundEvent e) { return info(e).priority; }
bool perChat(SoundEvent e) { return info(e).perChat; }
bool defaultOn(SoundEvent e) { return info(e).defaultOn; }
QString defaultSound(SoundEvent e) { return QString::fromLatin1(info(e).sound); }
QString defaultVoice(SoundEvent e) { return QString::fromUtf8(info(e).voice); }

} // namespace SoundEvents
