#pragma once

#include "model/Row.h"

#include <QLabel>
#include <QWidget>

class Bar;
class LinkOpener;
class Model;
class PermissionPanel;
class ReplyPanel;
class QMenu;
class TextLine;
class UrlOpener;

// The short model name on a faint capsule.
class ModelCapsule : public QLabel {
    Q_OBJECT
public:
    explicit ModelCapsule(QWidget *parent = nullptr);
    void setDark(bool dark);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_dark = true;
};

// The state dot of a chat row.
class StateDot : public QWidget {
    Q_OBJECT
public:
    explicit StateDot(QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// One chat of the compact bar. Marks and hides go to the service through the model; the row
// keeps nothing of its own but whether the pointer is over it.
class RowView : public QWidget {
    Q_OBJECT
public:
    RowView(const Row &row, Model *model, UrlOpener *opener, bool dark, QWidget *parent = nullptr);

    const Row &row() const { return m_row; }
    // Refills the row in place (no new widgets), so a poll does not make the list flicker.
    void setRow(const Row &row);
    void setDark(bool dark);
    bool hover() const { return m_hover; }

    // The context menu as it would open now; the caller owns it.
    QMenu *contextMenu(QWidget *parent = nullptr);
    // What a click does: opens the link when there is one and it parses as a URL.
    void openLink();

    StateDot *dot() const { return m_dot; }
    TextLine *titleLine() const { return m_title; }
    QLabel *stateLabel() const { return m_state; }
    ModelCapsule *modelCapsule() const { return m_capsule; }
    TextLine *projectLine() const { return m_project; }
    QWidget *contextColumn() const { return m_context; }
    QLabel *contextLabel() const { return m_ctxLabel; }
    Bar *contextBar() const { return m_ctxBar; }
    PermissionPanel *permissionPanel() const { return m_permission; }
    ReplyPanel *replyPanel() const { return m_reply; }

    // Whether the context figure is shown: not for a finished chat that reports none.
    static bool showsContext(const Row &row);

Q_SIGNALS:
    // "Consenti" or "Rifiuta" pressed on the chat's permission request, or the answers to
    // Claude's questions sent (allow, one text per question).
    void permissionAnswered(const QString &requestId, bool allow, const QStringList &answers);
    // "Invia" pressed on the reply for the chat's terminal pane.
    void replySent(const QString &chatId, const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void refill();
    void refillToolTip();

    Row m_row;
    Model *m_model;
    UrlOpener *m_opener;
    // The same opener when it focuses chats itself: it knows why the last attempt failed.
    LinkOpener *m_links;
    bool m_dark;
    bool m_hover = false;
    bool m_pressed = false;

    StateDot *m_dot;
    TextLine *m_title;
    QLabel *m_state;
    ModelCapsule *m_capsule;
    TextLine *m_project;
    QWidget *m_context;
    QLabel *m_ctxLabel;
    Bar *m_ctxBar;
    PermissionPanel *m_permission;
    ReplyPanel *m_reply;
};
