/*
 * Shows an alert in a blocking message box and returns the position of the pressed button in
 * alert.buttons.
 */
#include "views/MessageBoxUpdateAlerts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

int MessageBoxUpdateAlerts::run(const UpdateAlert &alert)
{
    QWidget *owner = m_window;
    if (m_toFront) {
        owner = m_toFront();
    } else if (m_window && m_window->isVisible()) {
        m_window->raise();
        m_window->activateWindow();
    }
    QMessageBox box(owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(alert.kind == UpdateAlert::Kind::Failed ? QMessageBox::Warning : QMessageBox::Information);
    // The version and its notes come from the update feed: shown as the text they are.
    box.setTextFormat(Qt::PlainText);
    box.setText(alert.message);
    box.setInformativeText(alert.informative);
    // Must follow setInformativeText, which creates its label on demand; earlier, that label would
    // not be found.
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    QList<QAbstractButton *> buttons;
    for (int i = 0; i < alert.buttons.size(); ++i) {
        // Only the first button accepts and is the default; with three, the other two both get the
        // reject role.
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        QPushButton *button = box.addButton(alert.buttons.at(i), role);
        if (i == 0)
            box.setDefaultButton(button);
        buttons.append(button);
    }
    box.exec();
    // The result is -1 if the clicked button is not one of the alert's own.
    return int(buttons.indexOf(box.clickedButton()));
}
