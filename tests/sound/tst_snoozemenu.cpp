// The snooze submenu of the status menu against a sound center on fakes.
#include "SoundRig.h"

#include "app/SnoozeMenu.h"

#include <QApplication>
#include <QTest>

// Drives the snooze submenu by triggering its actions and then reads back both the menu and the
// sound center's preferences. A choice goes from the menu item through the center into
// snoozeUntil, counted in seconds on the rig's clock, and comes back as a new menu title and
// another set of visible items. The clock is a plain value moved by hand, so the tests call
// refresh() after moving it.
class TestSnoozeMenu : public QObject {
    Q_OBJECT

    static QStringList visibleTitles(const SnoozeMenu &menu)
    {
        QStringList out;
        for (QAction *a : menu.actions()) {
            if (a->isVisible())
                out.append(a->text());
        }
        return out;
    }
    // Qt reports hidden actions as disabled, so only the shown ones tell.
    static bool allEnabled(const SnoozeMenu &menu, bool enabled)
    {
        for (QAction *a : menu.actions()) {
            if (a->isVisible() && a->isEnabled() != enabled)
                return false;
        }
        return true;
    }

private slots:
    void snoozeAndBack()
    {
        SoundRig rig;
        SnoozeMenu menu(rig.center.get());
        QCOMPARE(menu.menuAction()->text(), QStringLiteral("Silenzia i suoni"));
        QCOMPARE(visibleTitles(menu), (QStringList{"Per 30 minuti", "Per 1 ora", "Per 4 ore",
                                                   "Fino a domattina alle 8"}));
        QVERIFY(allEnabled(menu, true));

        // Items are looked up by their length in minutes: 60 minutes adds 3600 s to the rig's
        // 10:00, hence 11:00 in the title.
        menu.item(60)->trigger();
        QCOMPARE(rig.center->prefs().snoozeUntil, rig.clock + 3600);
        QCOMPARE(menu.menuAction()->text(), QStringLiteral("Silenziati fino alle 11:00"));
        QCOMPARE(visibleTitles(menu), QStringList{"Riattiva i suoni"});
        QVERIFY(allEnabled(menu, true));

        menu.item(SnoozeMenu::kUnsnooze)->trigger();
        QCOMPARE(rig.center->prefs().snoozeUntil, 0.0);
        QCOMPARE(menu.menuAction()->text(), QStringLiteral("Silenzia i suoni"));
        QCOMPARE(visibleTitles(menu).size(), 4);

        // It is past eight already, so the end falls on the next day and the title has to name the
        // weekday.
        menu.item(SnoozeMenu::kUntilMorning)->trigger();
        QCOMPARE(menu.menuAction()->text(), QStringLiteral("Silenziati fino alle mercoledì 08:00"));
        menu.item(SnoozeMenu::kUnsnooze)->trigger();
        menu.item(240)->trigger();
        QCOMPARE(rig.center->prefs().snoozeUntil, rig.clock + 4 * 3600);

        // A snooze that ran out shows as over the next time the menu is looked at.
        rig.clock += 4 * 3600;
        // The clock stands exactly on snoozeUntil here, and that instant already counts as over.
        menu.refresh();
        QCOMPARE(menu.menuAction()->text(), QStringLiteral("Silenzia i suoni"));
        QCOMPARE(visibleTitles(menu).size(), 4);
    }

    void alertsSwitchedOff()
    {
        SoundRig rig;
        SoundPrefs p = rig.center->prefs();
        p.enabled = false;
        // The preferences change before the menu exists, so its constructor has to read the state
        // itself.
        rig.center->setPrefs(p);
        SnoozeMenu menu(rig.center.get());
        QCOMPARE(menu.menuAction()->text(), QStringLiteral("Suoni spenti"));
        QVERIFY(allEnabled(menu, false));
        // Switched off greys the four choices out but does not hide them.
        QCOMPARE(visibleTitles(menu).size(), 4);

        p.enabled = true;
        rig.center->setPrefs(p);
        menu.refresh();
        QCOMPARE(menu.menuAction()->text(), QStringLiteral("Silenzia i suoni"));
        QVERIFY(allEnabled(menu, true));
    }
};

QTEST_MAIN(TestSnoozeMenu)
#include "tst_snoozemenu.moc"
