#pragma once

#include "model/Row.h"

#include <QList>
#include <QStringList>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

class Divider;
class LimitsView;
class Model;
class QLabel;
class QMenu;
class QScrollArea;
class QSettings;
class QToolButton;
class QVBoxLayout;
class ResizeHandles;
class RowView;
class UrlOpener;

// One counter of the header: a tinted symbol and a number.
class Badge : public QWidget {
    Q_OBJECT
public:
    Badge(const QString &symbol, QWidget *parent = nullptr);
    void set(int count, const QColor &tint, const QColor &text);
    QString symbol() const { return m_symbol; }
    int count() const { return m_count; }
    QLabel *countLabel() const { return m_countLabel; }

private:
    QString m_symbol;
    int m_count = -1;
    QLabel *m_icon;
    QLabel *m_countLabel;
};

// The header strip: counters and buttons, and the handle for moving a free panel.
class HeaderStrip : public QWidget {
    Q_OBJECT
public:
    explicit HeaderStrip(QWidget *parent = nullptr);

Q_SIGNALS:
    // The mouse moved with the button down, past the 2-point start distance (screen position).
    void dragged(const QPoint &globalMouse);
    void dragEnded();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::optional<QPoint> m_press;
    bool m_dragging = false;
};

// The content of the floating panel: header strip with counters and buttons, the first chats,
// the plan limits. In slim mode the panel shows only the header, which then also summarises the
// limits. The view never resizes the panel itself; it asks through `applySize`.
class CompactView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 32;
    static constexpr int kMaxRows = 14;

    // What the bar asks of its owner.
    struct Actions {
        std::function<void()> openMain;
        std::function<void(bool slim)> applySize;
        std::function<void()> onClose;
        std::function<QString()> currentAnchor;
        std::function<void(const QString &key)> setAnchorKey;
        std::function<void()> togglePinned;
        std::function<void()> showSettings;
        // "Consenti" or "Rifiuta" pressed on a chat's permission request; the answers to
        // Claude's questions (one text per question) come with "allow".
        std::function<void(const QString &requestId, bool allow, const QStringList &answers)> answerPermission;
        // "Invia" pressed on a chat's reply: `done` tells the row whether it was typed, or why not.
        std::function<void(const QString &chatId, const QString &text,
                           std::function<void(bool typed, const QString &why)> done)>
            reply;
    };

    // "slim", "anchor" and "pinned" are read from `settings` whenever they are needed, so the
    // status menu and the settings window, which write the same keys, are always agreed with.
    CompactView(Model &model, QSettings &settings, UrlOpener *opener, Actions actions, bool dark,
                QWidget *parent = nullptr);

    bool slim() const;
    QString anchor() const;
    bool pinned() const;

    // Flips the mode, stores it and asks the owner for the new size.
    void toggleMode();
    // One of the three settings changed elsewhere; the header, handles and menus follow.
    void settingsChanged();
    void setDark(bool dark);
    bool dark() const { return m_dark; }

    // The context menu as it would open now; the caller owns it.
    QMenu *contextMenu(QWidget *parent = nullptr);

    // A header drag step with the mouse at `globalMouse`; moves the panel when it is free.
    void dragHeader(const QPoint &globalMouse);
    void endHeaderDrag();

    // For tests and the screenshots.
    HeaderStrip *header() const { return m_header; }
    Badge *needsBadge() const { return m_needs; }
    Badge *workingBadge() const { return m_working; }
    QList<QLabel *> limitSummary() const { return m_summary; }
    QLabel *offlineLabel() const { return m_offline; }
    QToolButton *modeButton() const { return m_modeButton; }
    QToolButton *openButton() const { return m_openButton; }
    QToolButton *closeButton() const { return m_closeButton; }
    QList<RowView *> rowViews() const { return m_rowViews; }
    QLabel *emptyLabel() const { return m_empty; }
    LimitsView *limitsView() const { return m_limits; }
    ResizeHandles *resizeHandles() const { return m_handles; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void refreshHeader();
    void refreshRows();
    RowView *newRowView(const Row &row);
    void refreshLimits();
    void restyle();

    Model &m_model;
    QSettings &m_settings;
    UrlOpener *m_opener;
    Actions m_actions;
    bool m_dark;
    std::optional<QPoint> m_dragStartMouse;
    std::optional<QPoint> m_dragStartOrigin;

    HeaderStrip *m_header;
    Badge *m_needs;
    Badge *m_working;
    QWidget *m_summaryBox;
    QList<QLabel *> m_summary;
    QLabel *m_offline;
    QToolButton *m_modeButton;
    QToolButton *m_openButton;
    QToolButton *m_closeButton;
    Divider *m_divider;
    QScrollArea *m_scroll;
    QVBoxLayout *m_list;
    QList<RowView *> m_rowViews;
    QLabel *m_empty;
    LimitsView *m_limits;
    ResizeHandles *m_handles;
};

// The backdrop's tint for the look in force, at the strength the bar draws it (78 %).
QColor backdropTint(bool dark);
