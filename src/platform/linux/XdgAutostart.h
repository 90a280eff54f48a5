#pragma once

#include "platform/LoginItem.h"

// The login item as an XDG autostart entry: <config>/autostart/varnel.desktop. The desktop starts
// every entry of that folder at login unless it is marked Hidden (or switched off by GNOME's key).
class XdgAutostart : public LoginItem {
public:
    // The user's autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) and the
    // running program.
    XdgAutostart();
    // Tests point both elsewhere.
    XdgAutostart(QString autostartDir, QString program);

    QString setEnabled(bool on) override;
    bool enabled() const override;
    bool needsApproval() const override { return false; }
    void openSystemSettings() override;

    // An enabled entry that starts another program (the copy of Varnel that wrote it: the build
    // tree before the package was installed, or the other way round) is written anew for this
    // one, so a login starts the copy the user runs now. A disabled or missing entry stays as it
    // is. What went wrong, as for setEnabled.
    QString followProgram();

    QString entryPath() const;
    // The entry's text for `program`.
    static QByteArray desktopEntry(const QString &program);
    // Quotes a path for a desktop entry's Exec key, as freedesktop.org's desktop entry rules require.
    static QString execQuote(const QString &program);

private:
    QString m_dir;
    QString m_program;
};
