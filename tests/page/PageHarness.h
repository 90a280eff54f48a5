#pragma once

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QWebChannel>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

// What the application registers as the page's "varnel" message handler.
class NativeHandler : public QObject {
    Q_OBJECT
public:
    QStringList messages;
public Q_SLOTS:
    void post(const QString &message) { messages.append(message); }
};

// The dashboard page in a web view set up the way the application sets up its own: the
// document-start script with the sound flag, the class "native", the theme and the palette, and
// a "varnel" message handler reached through QWebChannel. Without `native`, it is a plain browser.
class PageHarness {
public:
    struct Options {
        bool native = true;
        bool dark = false;
        QString palette = QStringLiteral("petrolio");
        bool sound = false;
        QSize size = QSize(1280, 820);
    };

    explicit PageHarness(const Options &options);
    ~PageHarness();
    PageHarness(const PageHarness &) = delete;
    PageHarness &operator=(const PageHarness &) = delete;

    bool load(const QString &url);
    // Runs `code` in the page and waits for its value.
    QVariant js(const QString &code);
    // The script the application runs when the theme, palette or sound flag changes.
    void pushTheme(bool dark, const QString &palette, bool sound);
    void resize(QSize size);
    QImage shot();
    void saveShot(const QString &name);

    QWebEngineView *view = nullptr;
    QWebEnginePage *page = nullptr;
    NativeHandler handler;

    static QString documentStartScript(bool sound, bool dark, const QString &palette);

private:
    QWebEngineProfile *m_profile = nullptr;
    QWebChannel m_channel;
};
