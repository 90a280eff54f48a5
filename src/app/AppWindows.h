#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class MainWindow;
class QWidget;
class PageHost;

// The application's windows as the user goes between them: the main window (after a long time
// hidden its page comes back first), the settings windows made on their first request and kept
// for the life of the process, hiding the whole application and bringing it back, and coming
// forward for an alert.
class AppWindows : public QObject {
    Q_OBJECT
public:
    // `onScreenChanged` runs when what is on screen changed in a way the floating panel follows.
    AppWindows(PageHost &host, std::function<void()> onScreenChanged, QObject *parent = nullptr);
    // The settings windows go with it; the main window is the delegate's.
    ~AppWindows() override;

    void setMain(MainWindow *main) { m_main = main; }

    void showMain();
    // See AppDelegate::bringForward().
    QWidget *bringForward();
    // Shows the window, made by `create` on the first request; none while `create` is unset.
    void showSettings(const std::function<QWidget *()> &create);
    void showSounds(const std::function<QWidget *()> &create);
    // Every window goes; they come back with the next window asked for.
    void hideApplication();
    bool mainInFront() const;

    QWidget *settingsWindow() const { return m_settingsWindow; }
    QWidget *soundsWindow() const { return m_soundsWindow; }

private:
    void presentMain();
    QWidget *bringWindow(QPointer<QWidget> &slot, const std::function<QWidget *()> &create);
    // Shows again the windows hideApplication took away.
    void unhideApplication();

    PageHost &m_host;
    std::function<void()> m_onScreenChanged;
    MainWindow *m_main = nullptr;
    QPointer<QWidget> m_settingsWindow;
    QPointer<QWidget> m_soundsWindow;
    bool m_appHidden = false;
    QList<QPointer<QWidget>> m_hiddenWindows;
};
