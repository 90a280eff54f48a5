#include "updates/UpdateAlerts.h"
#include "updates/UpdateConfig.h"
#include "updates/UpdateLogic.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

const QStringList kHosts{QStringLiteral("varnel.app")};

QByteArray manifest(const QJsonValue &version, const QJsonValue &url,
                    const QJsonValue &notes = QJsonValue(QJsonValue::Undefined))
{
    QJsonObject o;
    if (!version.isUndefined())
        o.insert(QStringLiteral("version"), version);
    if (!url.isUndefined())
        o.insert(QStringLiteral("url"), url);
    if (!notes.isUndefined())
        o.insert(QStringLiteral("notes"), notes);
    return QJsonDocument(o).toJson();
}

QByteArray withUrl(const QString &url)
{
    return manifest(QStringLiteral("1.4.0"), url);
}

} // namespace

class UpdateLogicTest : public QObject {
    Q_OBJECT
private slots:
    void parts_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("plain") << "1.2.10" << QList<qint64>{1, 2, 10};
        QTest::newRow("words vanish") << "release 2.0" << QList<qint64>{2, 0};
        QTest::newRow("dev") << "dev" << QList<qint64>{0};
        QTest::newRow("empty") << "" << QList<qint64>{};
        QTest::newRow("letters and signs inside pieces") << "3-beta.2b1" << QList<qint64>{3, 21};
        QTest::newRow("stray dots") << ".1..2." << QList<qint64>{1, 2};
        QTest::newRow("leading zeros") << "01.007" << QList<qint64>{1, 7};
        QTest::newRow("too large") << "99999999999999999999.1" << QList<qint64>{0, 1};
        QTest::newRow("largest that fits") << "9223372036854775807" << QList<qint64>{9223372036854775807LL};
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0661.\u0662") << QList<qint64>{0, 0};
        QTest::newRow("vulgar fraction is a number, not a digit") << QString::fromUtf8("1.\u00bd") << QList<qint64>{1, 0};
        QTest::newRow("mixed scripts") << QString::fromUtf8("1\u0661") << QList<qint64>{0};
    }
    void parts()
    {
        QFETCH(QString, version);
        QFETCH(QList<qint64>, expected);
        QCOMPARE(UpdateLogic::parts(version), expected);
    }

    void isNewer_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        QTest::newRow("1.2.10 > 1.2.9") << "1.2.10" << "1.2.9" << true;
        QTest::newRow("1.3 = 1.3.0") << "1.3" << "1.3.0" << false;
        QTest::newRow("1.3.1 > 1.3") << "1.3.1" << "1.3" << true;
        QTest::newRow("nothing beats dev") << "2.0" << "dev" << false;
        QTest::newRow("suffix ignored") << "1.2.3-beta" << "1.2.3" << false;
        QTest::newRow("words ignored") << "release 2" << "1.9" << true;
        QTest::newRow("older") << "1.2.9" << "1.2.10" << false;
        QTest::newRow("equal") << "1.4.0" << "1.4.0" << false;
        QTest::newRow("nothing beats 0.0") << "5" << "0.0" << false;
        QTest::newRow("nothing beats empty") << "5" << "" << false;
        QTest::newRow("numeric, not textual") << "1.10" << "1.9" << true;
        QTest::newRow("trailing zeros") << "1.2" << "1.2.0.0" << false;
        QTest::newRow("first difference decides") << "2" << "1.99.99" << true;
        QTest::newRow("dev is not newer") << "dev" << "1.0" << false;
    }
    void isNewer()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(UpdateLogic::isNewer(a, b), newer);
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QStringList>("notes");

        const QString dmg = QStringLiteral("https://varnel.app/dl/Varnel-1.4.0.dmg");
        QTest::newRow("minimal") << withUrl(dmg) << true << "1.4.0" << dmg << QStringList();
        QTest::newRow("other keys ignored")
            << QByteArray("{\"version\":\"2.0\",\"url\":\"https://varnel.app/\",\"size\":3,\"x\":{\"y\":[]}}")
            << true << "2.0" << "https://varnel.app/" << QStringList();
        QTest::newRow("version kept as written")
            << manifest(QStringLiteral(" v1.4.0 "), dmg) << true << " v1.4.0 " << dmg << QStringList();
        QTest::newRow("port on the allowed host")
            << withUrl(QStringLiteral("https://varnel.app:8443/x.dmg")) << true << "1.4.0"
            << "https://varnel.app:8443/x.dmg" << QStringList();
        QTest::newRow("query and fragment")
            << withUrl(QStringLiteral("https://varnel.app/get?v=1.4#top")) << true << "1.4.0"
            << "https://varnel.app/get?v=1.4#top" << QStringList();

        // The link: https only, on an allowed host, exactly as written.
        const QStringList badLinks{
            QStringLiteral("http://varnel.app/Varnel.dmg"),
            QStringLiteral("HTTPS://varnel.app/Varnel.dmg"),
            QStringLiteral("ftp://varnel.app/Varnel.dmg"),
            QStringLiteral("https://evil.example/Varnel.dmg"),
            QStringLiteral("https://dl.varnel.app/Varnel.dmg"),
            QStringLiteral("https://varnel.app.evil.example/"),
            QStringLiteral("https://varnel.app./"),
            QStringLiteral("https://Varnel.App/"),
            QStringLiteral("https://varnel.app@evil.example/"),
            QStringLiteral("https://evil.example@varnel.app/"),
            QStringLiteral("https://user:secret@varnel.app/"),
            QStringLiteral("https://varnel.app:@evil.example/"),
            QStringLiteral("https://evil.example\\@varnel.app/"),
            QStringLiteral("https://evil.example\\.varnel.app/"),
            QStringLiteral("https://varnel.app%40evil.example/"),
            QStringLiteral("https://varnel%2Eapp/"),
            QStringLiteral("https://varnel.app /x"),
            QStringLiteral("https://varnel.app/\nhttps://evil.example/"),
            QStringLiteral("https:varnel.app/x"),
            QStringLiteral("https:///varnel.app/"),
            QStringLiteral("https://"),
            QStringLiteral("//varnel.app/x"),
            QStringLiteral("/dl/Varnel.dmg"),
            QStringLiteral(""),
        };
        for (const QString &link : badLinks)
            QTest::newRow(qPrintable(QStringLiteral("link ") + QString(link).replace(QLatin1Char('\n'), QStringLiteral("\\n")))) << withUrl(link) << false << "" << "" << QStringList();

        QTest::newRow("url missing") << manifest(QStringLiteral("1.4.0"), QJsonValue::Undefined) << false << "" << "" << QStringList();
        QTest::newRow("url not a string") << manifest(QStringLiteral("1.4.0"), 42) << false << "" << "" << QStringList();
        QTest::newRow("url an array")
            << manifest(QStringLiteral("1.4.0"), QJsonArray{dmg}) << false << "" << "" << QStringList();

        QTest::newRow("version missing") << manifest(QJsonValue::Undefined, dmg) << false << "" << "" << QStringList();
        QTest::newRow("version empty") << manifest(QString(), dmg) << false << "" << "" << QStringList();
        QTest::newRow("version 0.0") << manifest(QStringLiteral("0.0"), dmg) << false << "" << "" << QStringList();
        QTest::newRow("version dev") << manifest(QStringLiteral("dev"), dmg) << false << "" << "" << QStringList();
        QTest::newRow("version a number") << manifest(1.4, dmg) << false << "" << "" << QStringList();
        QTest::newRow("version absurdly long")
            << manifest(QStringLiteral("1.") + QString(UpdateLogic::kMaxVersionChars, QLatin1Char('1')), dmg)
            << false << "" << "" << QStringList();

        QTest::newRow("not JSON") << QByteArray("<html>503</html>") << false << "" << "" << QStringList();
        QTest::newRow("empty body") << QByteArray() << false << "" << "" << QStringList();
        QTest::newRow("array at the top")
            << QByteArray("[{\"version\":\"1.4.0\",\"url\":\"https://varnel.app/\"}]") << false << "" << "" << QStringList();
        QTest::newRow("truncated") << withUrl(dmg).left(20) << false << "" << "" << QStringList();

        // A valid manifest drowned in 10 MB of padding is not read as one.
        QByteArray padded = withUrl(dmg);
        padded.chop(padded.size() - padded.lastIndexOf('}'));
        padded += ",\"pad\":\"" + QByteArray(10 * 1024 * 1024, 'x') + "\"}";
        QTest::newRow("10 MB body") << padded << false << "" << "" << QStringList();

        // Notes.
        QJsonArray twelve;
        for (int i = 1; i <= 12; ++i)
            twelve.append(i == 3 || i == 7 ? QStringLiteral(" \n\t ") : QStringLiteral("  nota %1\n").arg(i));
        QTest::newRow("twelve notes, two blank")
            << manifest(QStringLiteral("1.4.0"), dmg, twelve) << true << "1.4.0" << dmg
            << QStringList{"nota 1", "nota 2", "nota 4", "nota 5", "nota 6", "nota 8", "nota 9", "nota 10"};
        QTest::newRow("notes as one string")
            << manifest(QStringLiteral("1.4.0"), dmg, QStringLiteral("Novità")) << true << "1.4.0" << dmg << QStringList();
        QTest::newRow("notes as numbers")
            << manifest(QStringLiteral("1.4.0"), dmg, QJsonArray{1, 2}) << true << "1.4.0" << dmg << QStringList();
        QTest::newRow("notes mixing text and objects")
            << manifest(QStringLiteral("1.4.0"), dmg, QJsonArray{QStringLiteral("ok"), QJsonObject{{"a", 1}}})
            << true << "1.4.0" << dmg << QStringList();
        QTest::newRow("notes as an object")
            << manifest(QStringLiteral("1.4.0"), dmg, QJsonObject{{"0", QStringLiteral("x")}})
            << true << "1.4.0" << dmg << QStringList();
        QTest::newRow("notes null") << manifest(QStringLiteral("1.4.0"), dmg, QJsonValue::Null) << true << "1.4.0"
                                    << dmg << QStringList();
        const QString huge(20000, QLatin1Char('n'));
        QTest::newRow("huge note is cut")
            << manifest(QStringLiteral("1.4.0"), dmg, QJsonArray{huge, QStringLiteral("breve")}) << true << "1.4.0"
            << dmg << QStringList{QString(UpdateLogic::kMaxNoteChars, QLatin1Char('n')) + QChar(0x2026), "breve"};
        QTest::newRow("huge notes overall")
            << manifest(QStringLiteral("1.4.0"), dmg, QJsonArray{QString(100000, QLatin1Char('n'))}) << false << ""
            << "" << QStringList();
    }
    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(QStringList, notes);

        const std::optional<UpdateInfo> info = UpdateLogic::parse(bytes, kHosts);
        QCOMPARE(info.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(info->version, version);
        QCOMPARE(info->url.toString(), url);
        QCOMPARE(info->url.scheme(), QStringLiteral("https"));
        QCOMPARE(info->url.host(), QStringLiteral("varnel.app"));
        QCOMPARE(info->notes, notes);
    }

    void parseHonoursTheGivenHosts()
    {
        const QByteArray bytes = withUrl(QStringLiteral("https://downloads.example/Varnel.dmg"));
        QVERIFY(!UpdateLogic::parse(bytes, kHosts));
        QVERIFY(!UpdateLogic::parse(bytes, {}));
        QVERIFY(UpdateLogic::parse(bytes, {QStringLiteral("varnel.app"), QStringLiteral("downloads.example")}));
    }

    void cutNoteKeepsSurrogatePairsWhole()
    {
        // An emoji straddling the cut is dropped whole rather than split in half.
        const QString note = QString(UpdateLogic::kMaxNoteChars - 1, QLatin1Char('a')) + QString::fromUtf8("\U0001F600tail");
        const auto info = UpdateLogic::parse(manifest(QStringLiteral("1.0"), QStringLiteral("https://varnel.app/"),
                                                      QJsonArray{note}),
                                             kHosts);
        QVERIFY(info);
        QCOMPARE(info->notes.first(), QString(UpdateLogic::kMaxNoteChars - 1, QLatin1Char('a')) + QChar(0x2026));
    }

    void standardConfig()
    {
        const UpdateConfig config = UpdateConfig::standard();
        QCOMPARE(config.feed.scheme(), QStringLiteral("https"));
        QCOMPARE(config.feed.host(), UpdateConfig::updateHost());
        QCOMPARE(config.feed.path(), QStringLiteral("/varnel/latest.json"));
        QCOMPARE(config.hosts, QStringList{UpdateConfig::updateHost()});
        QCOMPARE(UpdateConfig::kInterval, 86400);
    }

    void environmentOverridesConfig()
    {
        qputenv("VARNEL_UPDATE_FEED", "https://127.0.0.1:4443/varnel/latest.json");
        qputenv("VARNEL_UPDATE_HOSTS", "a.example, b.example");
        const UpdateConfig config = UpdateConfig::fromEnvironment();
        qunsetenv("VARNEL_UPDATE_FEED");
        qunsetenv("VARNEL_UPDATE_HOSTS");
        QCOMPARE(config.feed, QUrl(QStringLiteral("https://127.0.0.1:4443/varnel/latest.json")));
        QCOMPARE(config.hosts, (QStringList{"a.example", "b.example"}));
        const UpdateConfig plain = UpdateConfig::fromEnvironment();
        QCOMPARE(plain.feed, UpdateConfig::standard().feed);
        QCOMPARE(plain.hosts, UpdateConfig::standard().hosts);
    }

    void alertTexts()
    {
        UpdateInfo info{QStringLiteral("1.4.0"), QUrl(QStringLiteral("https://varnel.app/")), {}};
        // How to install it, in this desktop's words (no disk image, no Applications folder).
        const QString steps = QStringLiteral("\n\nScarica il nuovo pacchetto e installalo sopra la versione attuale "
                                             "con il gestore di pacchetti del sistema (per esempio: sudo apt install "
                                             "./varnel_….deb).");
        UpdateAlert plain = newVersionAlert(info, QStringLiteral("1.3.2"));
        QCOMPARE(plain.kind, UpdateAlert::Kind::NewVersion);
        QCOMPARE(plain.message, QStringLiteral("Disponibile Varnel 1.4.0"));
        QVERIFY(plain.informative.startsWith(QStringLiteral("Stai usando la 1.3.2.") + steps + QLatin1Char(' ')));
        QVERIFY(!plain.informative.contains(QStringLiteral("Novità")));
        QCOMPARE(plain.buttons, (QStringList{"Scarica", "Più tardi"}));

        info.notes = QStringList{"Più veloce", "Meno bug"};
        const UpdateAlert noted = newVersionAlert(info, QStringLiteral("1.3.2"));
        QVERIFY(noted.informative.startsWith(QStringLiteral("Stai usando la 1.3.2.\n\nNovità:\n• Più veloce\n• Meno bug")
                                             + steps + QLatin1Char(' ')));

        const UpdateAlert failed = checkResultAlert(true, QStringLiteral("1.3.2"));
        QCOMPARE(failed.kind, UpdateAlert::Kind::Failed);
        QCOMPARE(failed.message, QStringLiteral("Controllo non riuscito"));
        QCOMPARE(failed.informative, QStringLiteral("Non riesco a raggiungere il sito degli aggiornamenti. "
                                                    "Verifica la connessione e riprova."));
        QCOMPARE(failed.buttons, QStringList{"OK"});

        const UpdateAlert upToDate = checkResultAlert(false, QStringLiteral("1.3.2"));
        QCOMPARE(upToDate.kind, UpdateAlert::Kind::UpToDate);
        QCOMPARE(upToDate.message, QStringLiteral("Varnel è aggiornato"));
        QCOMPARE(upToDate.informative, QStringLiteral("Stai usando la versione 1.3.2, l'ultima disponibile."));
        QCOMPARE(upToDate.buttons, QStringList{"OK"});
    }
};

QTEST_GUILESS_MAIN(UpdateLogicTest)
#include "tst_update_logic.moc"
