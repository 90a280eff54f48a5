// The user's own sounds: listing, import (judged by the real audio decoder) and removal, in a
// temporary data folder.
#include "SoundRig.h"

#include "alerts/SoundCatalog.h"
#include "alerts/Tones.h"
#include "platform/linux/sound/QtAudioPlayer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// Checks the folder of the user's own sounds from both sides: the file work (listing, naming,
// copying, deleting) and what it does to the preferences that name those files. Tests that import
// need RealRig, because a file is accepted only if the real decoder can read it; the others run on
// the fakes of SoundRig and write placeholder files. An id such as "file:Ding.wav" ties the two
// sides together: importing returns it, an event stores it, and removing the file sends that event
// back to its default sound. A QVERIFY that fails in this helper leaves only the helper, so the
// calling test goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

class TestSoundCatalog : public QObject {
    Q_OBJECT

    // A sound center whose audio is the real Qt Multimedia backend.
    struct RealRig : SoundRig {
        QtAudioPlayer realAudio;
        explicit RealRig(const std::optional<SoundPrefs> &p = std::nullopt) : SoundRig(p)
        {
            // Only the audio service is filled in; the other members of SoundPlatform keep their
            // default values.
            SoundPlatform platform;
            platform.audio = &realAudio;
            SoundCenterEnvironment env;
            env.settings = settings.get();
            // The folder is only named here, not made, and importRefusesWhatIsNotASound() relies
            // on its absence.
            env.customDir = dir.filePath(QStringLiteral("data/Varnel/Sounds"));
            // Both lambdas read the rig at each call, so a test can move the clock after the
            // center is built.
            env.now = [this] { return clock; };
            env.zone = [this] { return zone; };
            // Takes the place of any center the base constructor made; p reaches this one only
            // through the shared settings.
            center = std::make_unique<SoundCenter>(platform, env);
        }
        // A path in the same temporary folder but beside the sounds folder, so a sound found there
        // must be copied to be kept.
        QString outside(const QString &name) const { return dir.filePath(QStringLiteral("chosen/") + name); }
    };

private slots:
    void listing()
    {
        QTemporaryDir dir;
        // A folder that does not exist counts as empty, not as an error.
        QCOMPARE(SoundCatalog::listCustomFiles(dir.filePath(QStringLiteral("missing"))), QStringList());
        for (const char *name : {".DS_Store", "b.wav", "A.mp3", "a.aiff", ".hidden.wav"})
            writeFile(dir.filePath(QString::fromLatin1(name)), "x");
        // Dot files are left out, and the order goes by character code: "A" (65) comes before "a"
        // (97), so A.mp3 precedes a.aiff. The content "x" is no sound, which shows that listing
        // does not decode.
        QCOMPARE(SoundCatalog::listCustomFiles(dir.path()),
                 (QStringList{QStringLiteral("A.mp3"), QStringLiteral("a.aiff"), QStringLiteral("b.wav")}));
    }

    void soundName_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("voice") << "voice" << "Voce";
        QTest::newRow("chime") << "tone:chime" << "Campanello";
        QTest::newRow("low") << "tone:low" << "Grave";
        // An id that is not recognised comes back whole, prefix included, so there is still
        // something to show; known prefixes such as "system:" are cut off.
        QTest::newRow("unknown tone") << "tone:whatever" << "tone:whatever";
        QTest::newRow("system") << "system:Glass" << "Glass";
        QTest::newRow("file") << "file:Ding 2.wav" << "Ding 2.wav";
        QTest::newRow("other") << "beep" << "beep";
    }
    void soundName()
    {
        QFETCH(QString, id);
        // QTEST compares with the "name" column of the current row.
        QTEST(SoundFiles::soundName(id), "name");
    }

    void importKeepsEveryCopy()
    {
        RealRig rig;
        const QString ding = rig.outside(QStringLiteral("Ding.wav"));
        writeFile(ding, Tones::wav(QStringLiteral("tone:chime")));
        QSignalSpy listed(&rig.center->files(), &SoundFiles::customFilesChanged);

        QStringList ids;
        // A refused import shows up as "none" in the list, so the comparison below tells which of
        // the three failed.
        for (int i = 0; i < 3; ++i)
            ids.append(rig.center->files().importFile(ding).value_or(QStringLiteral("none")));
        // The number starts at 2 and goes before the extension, so the copy keeps its type.
        QCOMPARE(ids, (QStringList{"file:Ding.wav", "file:Ding 2.wav", "file:Ding 3.wav"}));
        // A space (32) sorts before a dot (46), which puts "Ding 2.wav" ahead of "Ding.wav".
        QCOMPARE(rig.center->files().customFiles(), (QStringList{"Ding 2.wav", "Ding 3.wav", "Ding.wav"}));
        QCOMPARE(listed.size(), 3);
        QFile copy(rig.center->files().customDir() + QStringLiteral("/Ding 3.wav"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The copy has to match the source byte for byte.
        QCOMPARE(copy.readAll(), Tones::wav(QStringLiteral("tone:chime")));

        // A real sound under a name without an extension.
        const QString bare = rig.outside(QStringLiteral("Campana"));
        writeFile(bare, Tones::wav(QStringLiteral("tone:low")));
        QCOMPARE(rig.center->files().importFile(bare), std::optional<QString>(QStringLiteral("file:Campana")));
        // With no extension to keep, the number simply goes at the end.
        QCOMPARE(rig.center->files().importFile(bare), std::optional<QString>(QStringLiteral("file:Campana 2")));
    }

    void importRefusesWhatIsNotASound()
    {
        RealRig rig;
        const QString text = rig.outside(QStringLiteral("x.wav"));
        writeFile(text, "this is only text\n");
        // The name says .wav but the decoder finds no audio in it: content decides, not the
        // extension.
        QCOMPARE(rig.center->files().importFile(text), std::nullopt);
        QCOMPARE(rig.center->files().importFile(rig.outside(QStringLiteral("missing.wav"))), std::nullopt);
        // Nothing was created, not even the folder.
        QVERIFY(!QFileInfo::exists(rig.center->files().customDir()));
        QVERIFY(rig.center->files().customFiles().isEmpty());
    }

    void importIntoAnUnwritableFolderFails()
    {
        RealRig rig;
        const QString ding = rig.outside(QStringLiteral("Ding.wav"));
        writeFile(ding, Tones::wav(QStringLiteral("tone:chime")));
        // A file where the folder should be: the folder cannot be made, the copy fails.
        writeFile(rig.dir.filePath(QStringLiteral("data/Varnel/Sounds")), "in the way");
        // The mistake has to come back as an empty optional, the same answer as for a file that is
        // no sound.
        QCOMPARE(rig.center->files().importFile(ding), std::nullopt);
    }

    void removalSendsEventsBackToTheirDefaults()
    {
        SoundPrefs p;
        // Sets everything but the on switch, which keeps its default. The odd volumes and the
        // phrase are there to show what survives a removal.
        auto use = [&p](SoundEvent e, const QString &sound, double volume, bool banner) {
            EventPrefs ep = p.event(e);
            ep.sound = sound;
            ep.volume = volume;
            ep.banner = banner;
            ep.voice = QStringLiteral("frase");
            p.setEvent(e, ep);
        };
        use(SoundEvent::Confirm, QStringLiteral("file:Ding 2.wav"), 0.4, true);
        use(SoundEvent::Done, QStringLiteral("file:Ding 2.wav"), 0.6, false);
        use(SoundEvent::Write, QStringLiteral("file:Ding.wav"), 0.5, true);
        use(SoundEvent::Limit, QStringLiteral("tone:soft"), 0.9, true);
        SoundRig rig(p);
        for (const char *name : {"Ding.wav", "Ding 2.wav"})
            writeFile(rig.center->files().customDir() + QLatin1Char('/') + QLatin1String(name), "x");
        // The files were written behind the center's back, so its list is stale until it is read
        // again.
        rig.center->files().reload();
        QCOMPARE(rig.center->files().customFiles().size(), 2);
        QSignalSpy changed(rig.center.get(), &SoundCenter::prefsChanged);

        rig.center->removeSound(QStringLiteral("Ding 2.wav"));
        QCOMPARE(rig.center->files().customFiles(), QStringList{QStringLiteral("Ding.wav")});
        // Two events used the file, yet they are changed in one step with one signal.
        QCOMPARE(changed.size(), 1);
        const SoundPrefs after = rig.center->prefs();
        // Only the sound goes back to the event's default; volume 0.4, phrase, banner and switch
        // stay as the user set them.
        QCOMPARE(after.event(SoundEvent::Confirm),
                 (EventPrefs{true, QStringLiteral("tone:alert"), 0.4, QStringLiteral("frase"), true}));
        QCOMPARE(after.event(SoundEvent::Done),
                 (EventPrefs{false, QStringLiteral("system:Glass"), 0.6, QStringLiteral("frase"), false}));
        // Write names "Ding.wav", which resembles the removed name but is another file, so it must
        // not change.
        QCOMPARE(after.event(SoundEvent::Write), p.event(SoundEvent::Write));
        QCOMPARE(after.event(SoundEvent::Limit), p.event(SoundEvent::Limit));
        // Saved like any other change.
        QCOMPARE(SoundPrefs::fromJson(rig.settings->value(QStringLiteral("soundPrefs")).toByteArray()),
                 std::optional<SoundPrefs>(after));

        // A file already gone still frees the events that named it.
        QFile::remove(rig.center->files().customDir() + QStringLiteral("/Ding.wav"));
        rig.center->removeSound(QStringLiteral("Ding.wav"));
        QCOMPARE(rig.center->prefs().event(SoundEvent::Write).sound, QStringLiteral("tone:chime"));
        QVERIFY(rig.center->files().customFiles().isEmpty());

        // Removing something no event uses changes no preference.
        rig.center->removeSound(QStringLiteral("Nessuno.wav"));
        // The total is one signal from each of the two earlier removals and none from this one.
        QCOMPARE(changed.size(), 2);
    }

    void removalStaysInsideTheFolder()
    {
        SoundRig rig;
        const QString precious = rig.dir.filePath(QStringLiteral("Varnel/precious.wav"));
        writeFile(precious, "keep");
        // The argument is a file name inside the folder; one that climbs out with ".." must leave
        // its target in place.
        rig.center->removeSound(QStringLiteral("../precious.wav"));
        QVERIFY(QFileInfo::exists(precious));
    }

    void deletedCustomFilePlaysTheDefault()
    {
        SoundPrefs p;
        // Without a settle time the change counts at the very poll that shows it, so two polls are
        // enough.
        p.settle = 0;
        EventPrefs ep = p.event(SoundEvent::Confirm);
        ep.sound = QStringLiteral("file:Gone.wav");
        p.setEvent(SoundEvent::Confirm, ep);
        SoundRig rig(p);
        // The first poll only gives the detector a state to compare with; the second one is the
        // change.
        rig.poll({chat("A", "working")});
        rig.poll({chat("A", "needs_you", "confirm")});
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("tone:alert")});
    }

    void systemSoundsAreReadOnce()
    {
        SoundRig rig;
        const QStringList first = rig.center->files().systemSounds();
        QCOMPARE(first, (QStringList{"Basso", "Bottle", "Glass", "Pop", "Sosumi", "Submarine", "Tink"}));
        // Added after the first reading, so it would show up if the folder were read again.
        rig.system.sounds.insert(QStringLiteral("Later"), QStringLiteral("/nowhere"));
        QCOMPARE(rig.center->files().systemSounds(), first);
        // Two calls, one listing: the second answer came from memory.
        QCOMPARE(rig.system.listings, 1);
    }
};

QTEST_MAIN(TestSoundCatalog)
#include "tst_soundcatalog.moc"
