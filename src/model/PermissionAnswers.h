#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Varnel's side of answering Claude Code's permission requests: it turns the answers on or off at
// the local service ("Rispondi ai permessi da Varnel") and sends the user's "Consenti" or
// "Rifiuta". Both carry the key the service keeps in a file only this user can read, and that
// only the application reads: the dashboard page, served by the service, can never answer by
// itself. Callers pass only what a user did (a click on the compact bar, a banner action, a
// page button that followed a real click).
class PermissionAnswers : public QObject {
    Q_OBJECT
public:
    // Where a user answered; recorded with the answer.
    enum class Origin { Bar, Page, Banner };
    static constexpr int kTimeoutMs = 4000;

    // `home`: the user's home folder, holding ~/.claude/tavrin/answer-key.
    explicit PermissionAnswers(QString home, QObject *parent = nullptr);

    // Tells the service whether permission requests wait for an answer from Varnel.
    void setEnabled(bool on);
    // A one-time answer to the request.
    void answer(const QString &requestId, bool allow, Origin origin);

signals:
    // The service took the answer (ok), or refused it: the chat moved on, the request was
    // answered already, or the service is not there.
    void answered(const QString &requestId, bool ok);
    // The switch reached the service (ok) or not.
    void switchSent(bool on, bool ok);

private:
    QByteArray key() const;
    void send(const QString &path, const QByteArray &body, std::function<void(bool)> done);

    QString m_home;
};
