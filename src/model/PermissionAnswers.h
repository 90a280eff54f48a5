#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSettings;
struct ServiceAnswer;

// Varnel's side of answering Claude Code's permission requests, and the one owner of the user's
// choice "Rispondi ai permessi da Varnel" (SettingsKeys::answerPermissions, off until the user
// turns it on): it keeps that switch, tells the local service about it, and sends the user's
// "Consenti" or "Rifiuta" while it is on. Both carry the key the service keeps in a file only this
// user can read, and that only the application reads: the dashboard page, served by the service,
// can never answer by itself. Callers pass only what a user did (a click on the compact bar, a
// banner action, a page button that followed a real click).
class PermissionAnswers : public QObject {
    Q_OBJECT
public:
    // Where a user answered; recorded with the answer.
    enum class Origin { Bar, Page, Banner };
    static constexpr int kTimeoutMs = 4000;

    // `home`: the user's home folder, holding ~/.claude/tavrin/answer-key.
    PermissionAnswers(QSettings &settings, QString home, QObject *parent = nullptr);

    // Whether the user lets Varnel answer, as `settings` hold it.
    static bool enabledIn(const QSettings &settings);
    bool enabled() const;
    // Keeps the user's choice and tells the service whether permission requests wait for an
    // answer from Varnel.
    void setEnabled(bool on);
    // Tells the service the choice kept: it may have been reinstalled, or its switch removed.
    void tellService();
    // A one-time answer to the request; nothing while answering from Varnel is off. Claude's
    // questions are answered with "allow" and `answers`, one text per question in their order.
    void answer(const QString &requestId, bool allow, Origin origin, const QStringList &answers = {});
    // Types `text` and Enter into the terminal pane of a chat that waits for its next prompt; the
    // service types it only while that pane still runs the chat's own Claude Code. `done` gets
    // whether it was typed, and otherwise the sentence that says why not.
    void reply(const QString &chatId, const QString &text, Origin origin,
               std::function<void(bool typed, const QString &why)> done);

signals:
    // The service took the answer (ok), or refused it: the chat moved on, the request was
    // answered already, or the service is not there.
    void answered(const QString &requestId, bool ok);
    // The switch reached the service (ok) or not.
    void switchSent(bool on, bool ok);

private:
    QByteArray key() const;
    void send(const QString &path, const QByteArray &body, std::function<void(const ServiceAnswer &)> done);

    void sendSwitch(bool on);

    QSettings &m_settings;
    QString m_home;
};
