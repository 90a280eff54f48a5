#pragma once
// Varnel's status item on a real desktop's tray: the application as main() builds it, in the
// in-session process, with a stand-in service whose chats the test sets.
// The checks read the item as the desktop's tray host does (TrayHostSide.h).
#include "Screenshots.h"
#include "TestHttpServer.h"
#include "TrayHostSide.h"
#include "app/AppDelegate.h"
#include "app/DesktopApp.h"
#include "app/SettingsStore.h"
#include "app/StatusTitle.h"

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

    int needs = 0;
    int working = 0;

    // The chats the stand-in reports: `needs` waiting for the user, `working` at work.
    QByteArray state() const
    {
        QByteArray sessions;
        for (int i = 0; i < needs + working; ++i) {
            sessions += (i ? "," : "") + QByteArray("{\"id\":\"c") + QByteArray::number(i)
                        + "\",\"vis\":\"visible\",\"state\":\"" + (i < needs ? "needs_you" : "working") + "\"}";
        }
        return "{\"sessions\":[" + sessions + "],\"limits\":{\"windows\":[]},\"now\":0}";
    }

    void start()
    {
        service.setHandler([this](const TestHttpServer::Request &) {
            TestHttpServer::Response r;
            r.body = state();
            return r;
        });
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
// it, and the item carries the counters of what the stand-in reports. `item` is set once found.
inline void checkItem(AppInSession &s, qint64 watcherPid, TrayHostSide::Item *item)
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
    const QString expected = QStringLiteral("Varnel") + plainText(statusTitle(s.needs, s.working));
    QVERIFY2(QTest::qWaitFor([&] { return itemProperty(*item, QStringLiteral("ToolTip")).isValid()
                                          && s.app->delegate().statusItem()->toolTip() == expected; },
                             20000),
             qPrintable(QStringLiteral("waited for \"%1\" in the item; its tooltip: \"%2\", %3 requests to the service")
                            .arg(expected, s.app->delegate().statusItem()->toolTip())
                            .arg(s.service.requests.size())));
}

// The item's menu opens with Varnel's entries, as the host opens it; a click on "Widget attivo"
// switches the compact bar off as the entry does, and back on.
inline void checkMenu(AppInSession &s, const TrayHostSide::Item &item)
{
    using namespace TrayHostSide;
    const QString menuPath = qvariant_cast<QDBusObjectPath>(itemProperty(item, QStringLiteral("Menu"))).path();
    QVERIFY2(!menuPath.isEmpty() && menuPath != QLatin1String("/"), "the item names its menu");

    MenuEntry menu = openMenu(item, menuPath);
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
        QVERIFY2(click(item, menuPath, widget->id), "the item took the click");
        QTRY_COMPARE_WITH_TIMEOUT(d.widgetEnabled(), expected, 10000);
        menu = openMenu(item, menuPath);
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

// The smallest rectangle of `band` holding every pixel that differs between two pictures.
inline QRect changedArea(const QImage &a, const QImage &b, QRect band)
{
    QRect changed;
    if (a.size() != b.size())
        return band;
    band = band.intersected(a.rect());
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
        }
    }
    return changed;
}

// Where the icon may be on the panel: what changed around each group of orange pixels that
// appeared (none were there before). Other things on the panel may change meanwhile, each in a
// group of its own: the clock ticks, a task button with an orange icon redraws.
inline QList<QRect> iconCandidates(const QImage &before, const QImage &after, QRect band)
{
    QList<QRect> candidates;
    if (before.size() != after.size())
        return candidates;
    band = band.intersected(after.rect());
    QList<int> columns; // each column of the band where orange appeared
    for (int x = band.left(); x <= band.right(); ++x) {
        for (int y = band.top(); y <= band.bottom(); ++y) {
            if (isOrange(after.pixel(x, y)) && !isOrange(before.pixel(x, y))) {
                columns.append(x);
                break;
            }
        }
    }
    for (qsizetype i = 0; i < columns.size();) {
        qsizetype j = i;
        while (j + 1 < columns.size() && columns[j + 1] - columns[j] <= 12)
            ++j;
        const QRect around = QRect(QPoint(columns[i] - 24, band.top()), QPoint(columns[j] + 24, band.bottom())).intersected(band);
        candidates.append(changedArea(before, after, around));
        i = j + 1;
    }
    return candidates;
}

// Whether the working chats' number under the orange one reads on the panel in `shot`, the icon
// being at `icon` on the panel's `band` of rows: finds the orange digits in the icon, measures the
// panel's own colour (the commonest in the band) and the contrast of the pixels just below the
// orange ones. Empty when readable, else why not.
inline QString lowerNumberReadable(const QImage &shot, QRect band, QRect icon, double *measured = nullptr)
{
    QRect orange;
    for (int y = icon.top(); y <= icon.bottom(); ++y) {
        for (int x = icon.left(); x <= icon.right(); ++x) {
            if (isOrange(shot.pixel(x, y)))
                orange |= QRect(x, y, 1, 1);
        }
    }
    if (orange.isEmpty())
        return QStringLiteral("no orange digits in the icon at %1,%2 %3x%4")
            .arg(icon.x()).arg(icon.y()).arg(icon.width()).arg(icon.height());
    QHash<QRgb, int> counts;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    }
    const QColor panel(std::max_element(counts.begin(), counts.end()).key());
    // The lower number: under the orange line, as tall as it, across the icon.
    const QRect lower = QRect(icon.left(), orange.bottom() + 1, icon.width(), orange.height() + 3).intersected(icon);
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
        return QStringLiteral("the lower number stands out from the panel (%1) by %2:1 only (icon at %3,%4 %5x%6)")
            .arg(panel.name())
            .arg(ratio, 0, 'f', 2)
            .arg(icon.x())
            .arg(icon.y())
            .arg(icon.width())
            .arg(icon.height());
    return {};
}

// The icon as the panel shows it: a picture of the panel's `band` with no chat, then one with
// three chats waiting and two at work; what changed between the two is the icon, which must show
// the orange number and, under it, a number that reads on the panel. The second picture is left
// at `file` for people.
inline void checkIconOnPanel(AppInSession &s, const std::function<QImage()> &screen, QRect band, const QString &file)
{
    // A picture that two shots a moment apart agree on: the panel has finished drawing.
    const auto settled = [&](QImage *out) {
        QImage last = screen();
        return QTest::qWaitFor([&] {
            QTest::qWait(300);
            const QImage now = screen();
            const bool same = !now.isNull() && !last.isNull() && changedArea(last, now, band).isEmpty();
            last = now;
            if (same)
                *out = now;
            return same;
        }, 20000);
    };
    QImage before;
    QVERIFY2(settled(&before), "the panel kept changing, or gave no picture, with nothing to show");
    QVERIFY2(blankness(before, band).isEmpty(), qPrintable(QStringLiteral("the panel's picture: %1").arg(blankness(before, band))));

    s.needs = 3;
    s.working = 2;
    QTRY_COMPARE_WITH_TIMEOUT(s.app->delegate().statusItem()->toolTip(), QStringLiteral("Varnel 3! 2"), 20000);
    QImage after;
    QRect icon;
    QString why = QStringLiteral("the panel did not change");
    (void)QTest::qWaitFor([&] {
        if (!settled(&after))
            return false;
        why = QStringLiteral("no orange digits appeared on the panel");
        for (const QRect &candidate : iconCandidates(before, after, band)) {
            icon = candidate;
            if (icon.width() > 64 || icon.height() > 64) {
                why = QStringLiteral("what changed on the panel around the orange digits is not an icon: %1,%2 %3x%4")
                          .arg(icon.x()).arg(icon.y()).arg(icon.width()).arg(icon.height());
                continue;
            }
            why = lowerNumberReadable(after, band, icon);
            if (why.isEmpty())
                break;
        }
        return why.isEmpty();
    }, 20000);
    QVERIFY(!after.isNull() && after.save(file));
    double ratio = 0;
    if (!icon.isEmpty())
        lowerNumberReadable(after, band, icon, &ratio);
    qInfo("panel picture: %s; the icon at %d,%d %dx%d; lower number's contrast %.1f:1", qPrintable(file), icon.x(),
          icon.y(), icon.width(), icon.height(), ratio);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}
