#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class LoginItem;
class QSettings;
class QWidget;

// Opening Varnel at login: the first-run question, shown as a sheet on the main window (modal to
// that window only, so the status menu keeps working), and the switch itself.
class LoginPrompt : public QObject {
    Q_OBJECT
public:
    // `quitting` answers whether the application is on its way out.
    LoginPrompt(QSettings &settings, LoginItem &login, std::function<bool()> quitting, QObject *parent = nullptr);
    ~LoginPrompt() override;

    // Asks once; "firstRunDone" records that it was answered.
    void ask(QWidget *window);
    // The change answers an error text, or nothing when it worked.
    std::optional<QString> setEnabled(bool on);
    // The sheet on screen, if any.
    QMessageBox *sheet() const { return m_sheet; }

private:
    void showSheet(QMessageBox *box);

    QSettings &m_settings;
    LoginItem &m_login;
    std::function<bool()> m_quitting;
    QPointer<QMessageBox> m_sheet;
};
