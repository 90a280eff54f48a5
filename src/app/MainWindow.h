#pragma once

#include <QMainWindow>
#include <QTimer>

class QSettings;

// The dashboard window. Closing it only hides it; its frame is kept in the settings under
// "NSWindow Frame TavrinMain", the name the former edition used, so a migrated frame applies.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kContentWidth = 1100;
    static constexpr int kContentHeight = 760;

    explicit MainWindow(QSettings &settings, QWidget *parent = nullptr);

    // The saved frame, else the default size centred on the primary screen.
    void restoreFrame();
    void saveFrame();
    void setBackground(bool dark);

    static QString frameKey();
    // Applies a saved frame: our own saveGeometry() bytes, or the former edition's frame text
    // ("x y w h sx sy sw sh", origin at the bottom left of the screen). False when it cannot.
    static bool applyFrame(QWidget &window, const QVariant &saved);

Q_SIGNALS:
    // After the window closed (it is hidden, never destroyed).
    void closed();
    // Miniaturised or brought back.
    void minimizedChanged(bool minimized);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QSettings &m_settings;
    QTimer m_saveSoon;
    bool m_restoring = false;
};
