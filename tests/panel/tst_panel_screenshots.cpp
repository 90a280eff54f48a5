// Pictures of the floating panel for a person to look at: expanded and slim, dark and light,
// fed with a realistic stretch of chats. Each is saved twice under <build>/artifacts: as the
// window draws itself (transparent outside the rounded backdrop) and over a sample desktop, as a
// user sees it.
#include "ServiceProcess.h"
#include "Screenshots.h"
#include "TestHttpServer.h"
#include "app/FloatingPanel.h"
#include "app/PanelController.h"
#include "model/Model.h"
#include "platform/fake/FakeUrlOpener.h"
#include "views/CompactView.h"
#include "views/RowView.h"

#include <QDir>
#include <QMainWindow>
#include <QMenuBar>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray sampleState(double now)
{
    // `ask` is given just for the two chats in state "needs_you". For the others the key is left
    // out of the object altogether, not written as null.
    auto chat = [](const char *id, const char *state, const char *title, const char *project, int ctx,
                   const char *model, const char *ask = nullptr) {
        QJsonObject o{{"id", id},         {"vis", "visible"}, {"state", state}, {"title", title},
                      {"project", project}, {"contextPct", ctx}, {"model", model}, {"link", "https://claude.ai"}};
        if (ask)
            o.insert("ask", QJsonObject{{"kind", ask}});
        return o;
    };
    QJsonArray sessions{
        chat("1", "needs_you", "Migrazione schema utenti", "backend-api", 64, "Opus 4.1", "confirm"),
        chat("2", "needs_you", "Rifattorizza il parser delle date", "varnel", 38, "Sonnet 4.5", "write"),
        chat("3", "working", "Test end-to-end del checkout con pagamenti e rimborsi parziali", "shop-web", 91,
             "Sonnet 4.5"),
        chat("4", "working", "Aggiorna dipendenze", "infra", 12, "Haiku 3.5"),
        chat("5", "done", "Documentazione API", "docs", 0, ""),
    };
    QJsonArray windows{
        QJsonObject{{"label", "Current 5-hour session"}, {"pct", 42}, {"resetsAt", now + 2 * 3600 + 15 * 60}},
        QJsonObject{{"label", "Weekly (all models)"}, {"pct", 73}, {"resetsAt", now + 3 * 86400 + 4 * 3600}},
    };
    return QJsonDocument(QJsonObject{{"sessions", sessions}, {"limits", QJsonObject{{"windows", windows}}}})
        .toJson(QJsonDocument::Compact);
}

// A desktop-like background: the tint has to read over light and dark wallpapers alike.
QImage overDesktop(const QImage &panel)
{
    // 80 pixels more each way leave a 40-pixel margin around the panel. A new QImage holds
    // undefined pixels, so the gradient has to cover the whole of it before the panel is drawn.
    QImage out(panel.size() + QSize(80, 80), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    QLinearGradient wallpaper(0, 0, out.width(), out.height());
    wallpaper.setColorAt(0, QColor(0x2e, 0x5c, 0x8a));
    wallpaper.setColorAt(0.5, QColor(0xd9, 0xa4, 0x41));
    wallpaper.setColorAt(1, QColor(0xf2, 0xf2, 0xf2));
    p.fillRect(out.rect(), wallpaper);
    // The painter's default mode blends by alpha, so the wallpaper shows through the translucent
    // backdrop and fully at the cut-off corners.
    p.drawImage(40, 40, panel);
    return out;
}

} // namespace

// initTestCase() chooses where the chats come from and where the pictures go; shots() then runs
// once for each row of shots_data(), and widgetButton() once.
class PanelScreenshots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void shots_data();
    void shots();
    void widgetButton();

private:
    TestHttpServer m_server;
    ServiceProcess m_service;
    // Started only along with the real service; otherwise it stays NotRunning, which
    // cleanupTestCase() relies on.
    QProcess m_demo;
    // Holds the settings files and goes away with the test object, so the pictures are written to
    // `m_out` instead.
    QTemporaryDir m_dir;
    QString m_out;
};

// VARNEL_BASE is set here, before any case builds a Model, and holds for the whole run.
void PanelScreenshots::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The real service fed by its own demo when it is built here, else a recorded stretch.
    if (QFile::exists(ServiceProcess::binary()) && m_service.start()) {
        m_demo.setProcessEnvironment(m_service.environment());
        m_demo.start(ServiceProcess::binary(), {QStringLiteral("demo")});
        QVERIFY(m_demo.waitForStarted(10000));
        // The demo fills the service gradually. Waiting for three chats keeps the pictures from
        // showing a nearly empty list.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_service.get(QStringLiteral("/api/state")).value("sessions").toArray().size() >= 3, 30000);
        qputenv("VARNEL_BASE", m_service.base().toUtf8());
    } else {
        // The body is made once, so the reset times count from the start of the run and not from
        // each picture.
        m_server.respondWith(sampleState(QDateTime::currentSecsSinceEpoch()));
        qputenv("VARNEL_BASE", m_server.base().toUtf8());
    }
    // Without VARNEL_BINARY_DIR the artifacts folder is made under the current directory.
    m_out = qEnvironmentVariable("VARNEL_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/artifacts");
    QVERIFY(QDir().mkpath(m_out));
}

void PanelScreenshots::cleanupTestCase()
{
    // The demo is asked to end and is killed only if it has not gone within 5 seconds.
    if (m_demo.state() != QProcess::NotRunning) {
        m_demo.terminate();
        if (!m_demo.waitForFinished(5000)) {
            m_demo.kill();
            m_demo.waitForFinished(5000);
        }
    }
}

void PanelScreenshots::shots_data()
{
    QTest::addColumn<bool>("slim");
    QTest::addColumn<bool>("dark");
    QTest::newRow("expanded-dark") << false << true;
    QTest::newRow("expanded-light") << false << false;
    QTest::newRow("slim-dark") << true << true;
    QTest::newRow("slim-light") << true << false;
}

void PanelScreenshots::shots()
{
    QFETCH(bool, slim);
    QFETCH(bool, dark);
    // A settings file per row, named after its tag, so that one row's "slim" does not reach the
    // next.
    QSettings settings(m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".ini"), QSettings::IniFormat);
    settings.setValue("slim", slim);
    Model model;
    FakeUrlOpener opener;
    PanelHooks hooks;
    // With the main window reported as not in front, updatePanel() below shows the panel.
    hooks.mainInFront = [] { return false; };
    hooks.dark = [dark] { return dark; };
    PanelController controller(settings, model, opener, hooks);
    controller.setUp();
    // The spy has to listen before refresh() is called, or the answer could be missed. Waiting for
    // it makes sure the rows are there when the picture is taken.
    QSignalSpy polled(&model, &Model::polled);
    model.refresh();
    QVERIFY(polled.wait(10000));
    controller.updatePanel();
    FloatingPanel *panel = controller.panel();
    QVERIFY(QTest::qWaitForWindowExposed(panel, 30000));
    // Let the layout settle after the rows arrived.
    QTest::qWait(200);

    const QImage image = panel->grab().toImage();
    // The image is measured in device pixels, so 32 and 360 hold at a scale factor of 1.
    QCOMPARE(image.height(), slim ? 32 : 360);
    // A picture left for people is never blank.
    QVERIFY2(blankness(overDesktop(image)).isEmpty(), qPrintable(blankness(overDesktop(image))));
    const QString name = QStringLiteral("panel-%1").arg(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(image.save(m_out + QLatin1Char('/') + name + QStringLiteral(".png")));
    QVERIFY(overDesktop(image).save(m_out + QLatin1Char('/') + name + QStringLiteral("-desktop.png")));
    // Outside the rounded corner the window is see-through.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // The backdrop is translucent but must stay readable: in the centre more than 150 of 255,
    // about 59 % opaque.
    QVERIFY(qAlpha(image.pixel(image.width() / 2, image.height() / 2)) > 150);
}

void PanelScreenshots::widgetButton()
{
    QSettings settings(m_dir.filePath(QStringLiteral("button.ini")), QSettings::IniFormat);
    Model model;
    FakeUrlOpener opener;
    PanelController controller(settings, model, opener, PanelHooks{});
    controller.setUp();
    // Declared after the controller, so the window is destroyed first.
    QMainWindow main;
    main.menuBar()->addMenu(QStringLiteral("Varnel"));
    main.menuBar()->addMenu(QStringLiteral("Modifica"));
    main.setCentralWidget(new QWidget);
    main.resize(600, 200);
    controller.addWidgetButton(&main);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));
    for (bool on : {true, false}) {
        controller.setWidget(on);
        // Lets pending events run, so the bar is grabbed in its new state.
        QTest::qWait(50);
        const QImage bar = main.menuBar()->grab().toImage();
        QVERIFY(bar.save(m_out + QStringLiteral("/widget-button-%1.png").arg(on ? "on" : "off")));
    }
}

QTEST_MAIN(PanelScreenshots)
#include "tst_panel_screenshots.moc"
