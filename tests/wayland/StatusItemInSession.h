#pragma once
// Varnel's status item on a real desktop's tray: the application as main() builds it, in the
// in-session process, with a stand-in service that reports three chats waiting and two at work.
// The checks read the item as the desktop's tray host does (TrayHostSide.h).
#include "Screenshots.h"
#include "TestHttpServer.h"
#include "TrayHostSide.h"
#include "app/AppDelegate.h"
#include "app/DesktopApp.h"
#include "app/SettingsStore.h"

#include <QApplication>
#include <QDBusObjectPath>
#include <QDir>
#include <QHash>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

class AppInSession {
public:
    TestHttpServer service;
    QTemporaryDir settingsDir;
    std::unique_ptr<DesktopApp> app;

    void start()
    {
        service.respondWith("{\"sessions\":[{\"id\":\"a\",\"vis\":\"visible\",\"state\":\"needs_you\"},"
                            "{\"id\":\"b\",\"vis\":\"visible\",\"state\":\"needs_you\"},"
                            "{\"id\":\"c\",\"vis\":\"visible\",\"state\":\"needs_you\"},"
                            "{\"id\":\"d\",\"vis\":\"visible\",\"state\":\"working\"},"
                            "{\"id\":\"e\",\"vis\":\"visible\",\"state\":\"working\"}],"
                            "\"limits\":{\"windows\":[]},\"now\":0}");
        qputenv("VARNEL_SETTINGS_DIR", settingsDir.path().toLocal8Bit());
        qputenv("VARNEL_BASE", service.base().toUtf8());
        qputenv("VARNEL_UPDATE_FEED", "https://127.0.0.1:1/varnel/latest.json");
        qputenv("VARNEL_UPDATE_HOSTS", "127.0.0.1");
        useSettingsRootFromEnvironment();
        openAppSettings()->setValue(QStringLiteral("firstRunDone"), true);
        app = std::make_unique<DesktopApp>();
        app->launch();
    }

    // Whether Varnel told the user that no status icon can show.
    static bool saidNoHost()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("trayHostNotice") && w->isVisible())
                return true;
        }
        return false;
    }
};

// The item is held by the watcher that `watcherPid` owns, the desktop's host is registered with
// it, and its menu opens with Varnel's entries; a click on "Widget attivo" switches the compact
// bar off as the entry does, and back on. `item` is set once it is found.
inline void checkItemAndMenu(AppInSession &s, qint64 watcherPid, TrayHostSide::Item *item)
{
    using namespace TrayHostSide;
    QCOMPARE(ownerPid(kWatcher), watcherPid);
    QVERIFY2(hostRegistered(), "the watcher has a host");
    std::optional<Item> found;
    QVERIFY2(QTest::qWaitFor([&] { return (found = itemOf(QCoreApplication::applicationPid())).has_value(); }, 20000),
             qPrintable(QStringLiteral("waited for the watcher to hold Varnel's item (pid %1); it holds: %2")
                            .arg(QCoreApplication::applicationPid())
                            .arg(property(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                          QStringLiteral("RegisteredStatusNotifierItems"))
                                     .toStringList()
                                     .join(QStringLiteral(", ")))));
    *item = *found;
    QVERIFY2(QTest::qWaitFor([&] { return itemProperty(*item, QStringLiteral("ToolTip")).isValid()
                                          && s.app->delegate().statusItem()->toolTip() == QLatin1String("Varnel 3! 2"); },
                             20000),
             qPrintable(QStringLiteral("waited for the counters in the item; its tooltip: \"%1\", %2 requests to the service")
                            .arg(s.app->delegate().statusItem()->toolTip())
                            .arg(s.service.requests.size()) + QString::fromUtf8(s.service.requests.isEmpty() ? QByteArray() : s.service.requests.first().path + " " + s.service.requests.first().header("host"))));
    const QString menuPath = qvariant_cast<QDBusObjectPath>(itemProperty(*item, QStringLiteral("Menu"))).path();
    QVERIFY2(!menuPath.isEmpty() && menuPath != QLatin1String("/"), "the item names its menu");

    MenuEntry menu = openMenu(*item, menuPath);
    const QStringList labels = menu.labels();
    for (const char *entry : {"Apri Varnel", "Widget attivo", "Impostazioni…", "Esci"})
        QVERIFY2(labels.contains(QString::fromUtf8(entry)), qPrintable(QStringLiteral("the menu shows \"%1\"; it shows %2")
                                                                           .arg(QString::fromUtf8(entry), labels.join(QStringLiteral(", ")))));
    AppDelegate &d = s.app->delegate();
    const bool before = d.widgetEnabled();
    for (bool expected : {!before, before}) {
        const MenuEntry *widget = menu.find(QStringLiteral("Widget attivo"));
        QVERIFY(widget);
        QCOMPARE(widget->properties.value(QStringLiteral("toggle-state")).toInt(), expected ? 0 : 1);
        QVERIFY2(click(*item, menuPath, widget->id), "the item took the click");
        QTRY_COMPARE_WITH_TIMEOUT(d.widgetEnabled(), expected, 10000);
        menu = openMenu(*item, menuPath);
    }
}

// WCAG's contrast ratio of two colours.
inline double contrast(QColor a, QColor b)
{
    const auto lum = [](QColor c) {
        const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline bool isOrange(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 100 && qGreen(p) < 190 && qBlue(p) < 80;
}

// Whether the working chats' number under the orange one reads on the panel in `shot` (a picture
// of the screen), the panel being the `band` of rows where the icon sits: finds the orange digits,
// measures the panel's own colour (the commonest in the band) and the strongest contrast of the
// pixels just below the orange ones. Empty when readable, else why not.
inline QString lowerNumberReadable(const QImage &shot, QRect band, double *measured = nullptr)
{
    QRect orange;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            if (isOrange(shot.pixel(x, y)))
                orange |= QRect(x, y, 1, 1);
        }
    }
    if (orange.isEmpty())
        return QStringLiteral("no orange digits in the panel");
    QHash<QRgb, int> counts;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    }
    const QColor panel(std::max_element(counts.begin(), counts.end()).key());
    // The lower number: under the orange line, as tall as it, a little wider.
    const QRect lower = QRect(orange.left() - 3, orange.bottom() + 1, orange.width() + 6, orange.height() + 3)
                            .intersected(band);
    QList<double> ratios;
    for (int y = lower.top(); y <= lower.bottom(); ++y) {
        for (int x = lower.left(); x <= lower.right(); ++x)
            ratios.append(contrast(QColor(shot.pixel(x, y)), panel));
    }
    std::sort(ratios.begin(), ratios.end(), std::greater<double>());
    // A digit's stroke is some pixels, not one stray one: the sixth strongest counts.
    const double ratio = ratios.size() > 5 ? ratios.at(5) : 1.0;
    if (measured)
        *measured = ratio;
    if (ratio < 3.0)
        return QStringLiteral("the lower number stands out from the panel (%1) by %2:1 only (orange at %3,%4 %5x%6)")
            .arg(panel.name())
            .arg(ratio, 0, 'f', 2)
            .arg(orange.x())
            .arg(orange.y())
            .arg(orange.width())
            .arg(orange.height());
    return {};
}
