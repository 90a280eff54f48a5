// The one-time carry-over from the former edition, against two real settings scopes in a
// temporary folder.
#include "app/Migration.h"
#include "app/SettingsStore.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using Values = QVariantMap;
// The enum is a column type in rules_data(), so Qt's metatype system has to know it. The macro
// specialises a Qt template and must therefore stay outside any namespace.
Q_DECLARE_METATYPE(MigrationResult::Outcome)

namespace {

// Adds the values to what the scope already holds; an empty map changes nothing.
void write(QSettings &s, const Values &values)
{
    for (auto it = values.begin(); it != values.end(); ++it)
        s.setValue(it.key(), it.value());
    // Forces the values to disk now. rules() checks right after this call that the former scope's
    // file exists, and opens that scope again through another object.
    s.sync();
}

// Settings files keep text; compare values in that form (bytes as hex, to keep them exact).
QString canonical(const QVariant &v)
{
    // Bytes would be damaged by toString(): 01 d9 d0 cb is not valid UTF-8, whereas its hex form,
    // bytes:01d9d0cb, is exact. The prefix also keeps a byte array from comparing equal to a text
    // of the same content.
    if (v.userType() == QMetaType::QByteArray)
        return QStringLiteral("bytes:") + QString::fromLatin1(v.toByteArray().toHex());
    return v.toString();
}

QMap<QString, QString> canonical(const Values &values)
{
    QMap<QString, QString> out;
    for (auto it = values.begin(); it != values.end(); ++it)
        out.insert(it.key(), canonical(it.value()));
    return out;
}

// Takes all keys the scope reports, so a key that should have stayed behind fails the comparison
// just as a missing one does.
QMap<QString, QString> read(QSettings &s)
{
    QMap<QString, QString> out;
    for (const QString &key : s.allKeys())
        out.insert(key, canonical(s.value(key)));
    return out;
}

// Ends in a blank, which has to survive both the copy and the file, since values are compared
// exactly.
const QByteArray kCompactFrame = QByteArrayLiteral("1120 495 300 360 0 0 1440 875 ");

} // namespace

class TestMigration : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data()
    {
        // When this is false the former scope is never written, and the column "former" is not
        // used.
        QTest::addColumn<bool>("formerExists");
        QTest::addColumn<Values>("former");
        QTest::addColumn<Values>("ownBefore");
        QTest::addColumn<MigrationResult::Outcome>("outcome");
        // The complete content expected afterwards, marker included, not just the changes.
        QTest::addColumn<Values>("ownAfter");

        const QVariant yes(true);
        // A value the new edition already has wins: slim stays false although the former scope
        // says true. The keys soundPrefs and theme are left behind.
        QTest::newRow("first launch after the former edition")
            << true
            << Values{{"pinned", false}, {"NSWindow Frame TavrinCompact", QString::fromLatin1(kCompactFrame)},
                      {"slim", true}, {"soundPrefs", QByteArray("{\"enabled\":false}")}, {"theme", "dark"}}
            << Values{{"slim", false}} << MigrationResult::Outcome::Migrated
            << Values{{"pinned", false}, {"NSWindow Frame TavrinCompact", QString::fromLatin1(kCompactFrame)},
                      {"slim", false}, {"migratedFromTavrin", yes}};
        // Six keys are carried. Of the window frames just the two named ones go over; the frame
        // Other, firstRunDone and palette do not.
        QTest::newRow("every carried key, none present yet")
            << true
            << Values{{"slim", true},
                      {"pinned", false},
                      {"widgetEnabled", false},
                      {"anchor", "br"},
                      {"NSWindow Frame TavrinMain", QByteArray("\x01\xd9\xd0\xcb", 4)},
                      {"NSWindow Frame TavrinCompact", "1 2 300 32"},
                      {"NSWindow Frame Other", "1 2 3 4"},
                      {"firstRunDone", true},
                      {"palette", "viola"}}
            << Values{} << MigrationResult::Outcome::Migrated
            << Values{{"slim", true},
                      {"pinned", false},
                      {"widgetEnabled", false},
                      {"anchor", "br"},
                      {"NSWindow Frame TavrinMain", QByteArray("\x01\xd9\xd0\xcb", 4)},
                      {"NSWindow Frame TavrinCompact", "1 2 300 32"},
                      {"migratedFromTavrin", yes}};
        // Having nothing to copy still counts as migrated, and the marker is set so that the next
        // launch does not look again.
        QTest::newRow("nothing of interest: marker only")
            << true << Values{{"soundPrefs", "x"}, {"updateAutoCheck", false}} << Values{{"anchor", "tl"}}
            << MigrationResult::Outcome::Migrated << Values{{"anchor", "tl"}, {"migratedFromTavrin", yes}};
        // The marker counts by being there, not by its value: a stored false still means done, and
        // pinned is not copied.
        QTest::newRow("already migrated: nothing read")
            << true << Values{{"pinned", false}} << Values{{"migratedFromTavrin", false}}
            << MigrationResult::Outcome::AlreadyDone << Values{{"migratedFromTavrin", false}};
        // No marker is written here, because it would shut out a former edition that turns up
        // later.
        QTest::newRow("no former edition: tried again next time")
            << false << Values{} << Values{{"slim", true}} << MigrationResult::Outcome::Unavailable
            << Values{{"slim", true}};
    }

    void rules()
    {
        QFETCH(bool, formerExists);
        QFETCH(Values, former);
        QFETCH(Values, ownBefore);
        QFETCH(MigrationResult::Outcome, outcome);
        QFETCH(Values, ownAfter);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Set before any scope is opened, so that both the former and the own settings land in
        // this row's temporary folder and not in the user's real ones.
        useSettingsRoot(root.path());
        if (formerExists) {
            QSettings formerScope(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tavrin"),
                                  QStringLiteral("Tavrin"));
            write(formerScope, former);
            QVERIFY(QFile::exists(formerScope.fileName()));
        }
        std::unique_ptr<QSettings> own = openAppSettings();
        QVERIFY(own->fileName().startsWith(root.path()));
        write(*own, ownBefore);

        std::unique_ptr<QSettings> formerSettings = openFormerSettings(QStringLiteral("Tavrin/Tavrin"));
        // A scope without a file gives a null pointer, not an empty settings object. The next call
        // receives that null and has to answer Unavailable.
        QCOMPARE(formerSettings != nullptr, formerExists);
        const MigrationResult result = migrateFormerSettings(*own, formerSettings.get());
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(read(*own), canonical(ownAfter));

        // What reached the file reads back the same in a fresh object.
        own->sync();
        QSettings reread(own->fileName(), QSettings::NativeFormat);
        QCOMPARE(read(reread), canonical(ownAfter));

        // A second launch copies nothing more.
        if (outcome == MigrationResult::Outcome::Migrated) {
            // Uses the same own store, which now holds the marker, so the answer must be
            // AlreadyDone although the former settings are still open.
            const MigrationResult again = migrateFormerSettings(*own, formerSettings.get());
            QCOMPARE(again.outcome, MigrationResult::Outcome::AlreadyDone);
            QVERIFY(again.copied.isEmpty());
        }
    }

    void formerScopeIsTheBuildSetting()
    {
        // The slash parts organisation from application, as in the Tavrin/Tavrin that rules()
        // passes to openFormerSettings().
        QVERIFY(formerScope().contains(QLatin1Char('/')));
        QVERIFY(!formerScope().startsWith(QLatin1String("Varnel/")));
    }

    void environmentMovesTheStore()
    {
        QTemporaryDir root;
        qputenv("VARNEL_SETTINGS_DIR", root.path().toUtf8());
        QVERIFY(useSettingsRootFromEnvironment());
        QVERIFY(openAppSettings()->fileName().startsWith(root.path()));
        // Unset for the check that follows, which expects false without the variable, and so that
        // it does not outlast this test.
        qunsetenv("VARNEL_SETTINGS_DIR");
        QVERIFY(!useSettingsRootFromEnvironment());
    }
};

// No application object is created: nothing tested here waits for an event loop, and the settings
// are synced by hand.
QTEST_APPLESS_MAIN(TestMigration)
#include "tst_migration.moc"
