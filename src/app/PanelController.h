#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class AllDesktops;
class ClipView;
class CompactView;
#include "app/FloatingPanel.h"
class Model;
#include <QAction>
class QMainWindow;
class QPropertyAnimation;
class QSettings;
#include <QToolButton>
class QWidget;
class UrlOpener;

// What the panel needs from the application around it.
struct PanelHooks {
    // The main window is in front: shown, not miniaturised, application not hidden and active.
    std::function<bool()> mainInFront;
    std::function<void()> showMain;
    std::function<void()> showSettings;
    // The dark look is in force.
    std::function<bool()> dark;
    // Puts the panel on every virtual desktop; may be null.
    AllDesktops *allDesktops = nullptr;
    // "Consenti" or "Rifiuta" pressed on a chat's permission request in the bar, or the answers
    // to Claude's questions sent from it.
    std::function<void(const QString &requestId, bool allow, const QStringList &answers)> answerPermission;
    // "Invia" pressed on a chat's reply in the bar.
    std::function<void(const QString &chatId, const QString &text, std::function<void(bool, const QString &)> done)>
        reply;
};

// The floating panel that carries the compact bar, and the switches around it: whether it is
// on, pinned above other windows, which corner it keeps, slim or expanded. The state lives in
// the settings ("widgetEnabled", "pinned", "anchor", "slim"), shared with the status menu, the
// bar's own menu and the settings window; the panel's frame is saved under
// "NSWindow Frame TavrinCompact".
class PanelController : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 260;
    static QString frameKey();

    PanelController(QSettings &settings, Model &model, UrlOpener &opener, PanelHooks hooks, QObject *parent = nullptr);
    ~PanelController() override;

    // Builds the panel and the bar (once, at launch).
    void setUp();
    // The widget switch at the right of a thin bar above the main window's content.
    void addWidgetButton(QMainWindow *main);
    // The status menu's items whose check marks follow the switches.
    void setMenuItems(QAction *widgetItem, QAction *pinItem, const QList<QAction *> &anchorItems);

    void updatePanel();
    void resizePanel(bool slim);
    void windowDidResize();
    void applyAnchor();
    void setAnchorKey(const QString &key);
    void togglePinned();
    void setWidget(bool on);
    void toggleWidget();
    void widgetButtonClicked();
    void refreshWidgetButton(bool on);
    // The look changed (theme choice or the desktop's preference).
    void syncTheme();

    bool pinned() const { return m_pinned; }
    bool widgetEnabled() const { return m_widgetEnabled; }
    QString anchor() const { return m_anchor; }
    double expandedH() const { return m_expandedH; }
    bool animating() const { return m_animating; }

    FloatingPanel *panel() const { return m_panel; }
    CompactView *compact() const { return m_host2; }
    ClipView *clipView() const { return m_clip; }
    QToolButton *widgetButton() const { return m_widgetButton; }
    QPropertyAnimation *animation() const { return m_animation; }

Q_SIGNALS:
    // The slim/expanded animation has finished and the mode's size limits are in force.
    void resizeFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Looks at the panel again once `menu` has closed.
    void recheckAfter(QWidget *menu);
    bool slim() const;
    bool panelHasFocus() const;
    void applyPanelLimits(bool slim);
    void restoreFrame();
    void saveFrame();
    void watchScreens();

    QSettings &m_settings;
    Model &m_model;
    UrlOpener &m_opener;
    PanelHooks m_hooks;

    bool m_pinned = true;
    bool m_widgetEnabled = true;
    QString m_anchor;
    double m_expandedH = 360;
    bool m_animating = false;
    bool m_restoring = false;

    QPointer<FloatingPanel> m_panel;
    ClipView *m_clip = nullptr;
    CompactView *m_host2 = nullptr;
    QPropertyAnimation *m_animation = nullptr;
    QPointer<QToolButton> m_widgetButton;
    QPointer<QAction> m_widgetMenuItem;
    QPointer<QAction> m_pinItem;
    QList<QPointer<QAction>> m_anchorItems;
    QList<QPointer<QWidget>> m_openMenus;
};
