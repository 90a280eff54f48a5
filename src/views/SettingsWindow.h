#pragma once

#include <QWidget>

#include <functional>

class QScrollArea;
class QSettings;
class QVBoxLayout;

// What both settings windows are built on: a scrolling column of sections on the chosen
// palette's backdrop, centred on the screen the first time it shows, following the theme and the
// palette wherever they were chosen.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // The dark look is in force (the shell's resolved theme, else the application's palette).
    bool dark() const;
    // Follows a new theme or palette.
    void syncAppearance();

protected:
    // `settings` must outlive the window (it holds the chosen palette); `dark` unset: the
    // application's palette decides. `scrollName` names the scroll area.
    SettingsWindow(const QString &objectName, const QString &title, const QString &scrollName, QSettings *settings,
                   std::function<bool()> dark, QWidget *parent);

    // The column the sections go into, and their parent.
    QWidget *content() const { return m_content; }
    QVBoxLayout *column() const { return m_column; }
    // Ends the column once every section is in it.
    void finishColumn();

    // After the window took the look of `dark` and the chosen palette, before it repaints.
    virtual void restyle(bool dark) { Q_UNUSED(dark); }
    // Each time the window is about to show, after it was placed.
    virtual void aboutToShow() {}

    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QSettings &m_settings;
    std::function<bool()> m_dark;
    QScrollArea *m_scroll;
    QWidget *m_content;
    QVBoxLayout *m_column;
    bool m_centred = false;
    bool m_styling = false;
};
