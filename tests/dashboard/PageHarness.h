#pragma once

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>

class QWebEngineProfile;
class QWebEngineView;

// What the application registers as the page's "varnel" message handler: each message as text
// (an object as compact JSON, keys sorted).
class NativeHandler : public QObject {
    Q_OBJECT
public:
    QStringList messages;
public Q_SLOTS:
    void postMessage(const QVariant &body)
    {
        messages.append(body.userType() == QMetaType::QVariantMap
                            ? QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(body.toMap()))
                                                    .toJson(QJsonDocument::Compact))
                            : body.toString());
    }
};

// Keeps navigation the way the application does: http, https and about stay in the view, any
// other scheme is handed to the system (recorded here) and the page stays where it was.
class RecordingPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;
    QList<QUrl> handedToSystem;

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about"))
            return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
        handedToSystem.append(url);
        return false;
    }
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
        // Run at document creation before the page's own script (a test's stand-in for a timer,
        // say); empty: none.
        QString documentStart;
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
    RecordingPage *page = nullptr;
    // New-window requests (links meant for another window); the application opens them with the system.
    QList<QUrl> newWindows;
    NativeHandler handler;


private:
    QWebEngineProfile *m_profile = nullptr;
    QWebChannel m_channel;
};
