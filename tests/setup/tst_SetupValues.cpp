// The installer's answers as the application reads them: the status record and the result of one
// run, including every failure text.
#include "setup/SetupOutput.h"
#include "setup/SetupStatus.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

QJsonObject object(const char *json)
{
    // Text that does not parse gives a null document, whose object() is empty, so a typing slip in
    // a row's JSON reads as the empty object and would still match any row that expects only
    // defaults.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// Each expected status starts from the defaults and names just the fields that differ. A changed
// default in SetupStatus therefore moves the expectation of the rows built here too.
SetupStatus with(std::function<void(SetupStatus &)> change)
{
    SetupStatus status;
    change(status);
    return status;
}

// The trailing space is part of the text: the excerpt of standard error follows it directly, and
// with no excerpt the message still ends in that space.
const QString kUnexpected = QStringLiteral("L'installer non ha risposto come previsto. ");

} // namespace

// The class lives in a .cpp file, so its Q_OBJECT needs the moc output included at the end. Qt
// Test runs each private slot and feeds it the rows of the slot with the same name plus _data.
class SetupValuesTest : public QObject {
    Q_OBJECT
private slots:
    void status_data();
    void status();
    void output_data();
    void output();
    void lists_data();
    void lists();
    void stderrPrefixKeepsCharactersWhole();
};

void SetupValuesTest::status_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<SetupStatus>("expected");

    QTest::newRow("empty object: every default") << QJsonObject() << SetupStatus();
    QTest::newRow("full answer")
        << object(R"({"installed": true, "updateAvailable": true, "serviceReachable": true,
                      "jq": "/usr/bin/jq", "claudeFound": false, "hooksRegistered": 8, "hooksExpected": 8,
                      "statusLine": "chained", "bundledHash": "abc123"})")
        << with([](SetupStatus &s) {
               s.installed = s.updateAvailable = s.serviceReachable = s.jqFound = true;
               s.claudeFound = false;
               s.hooksRegistered = s.hooksExpected = 8;
               s.statusLine = QStringLiteral("chained");
               s.bundledHash = QStringLiteral("abc123");
           });
    // jq is judged by whether a value is there, not by its truth. Null leaves the default, while
    // the rows below show that a path and even false count as found.
    QTest::newRow("jq null is not found") << object(R"({"jq": null})") << SetupStatus();
    QTest::newRow("jq as a path is found") << object(R"({"jq": "/opt/jq"})")
                                           << with([](SetupStatus &s) { s.jqFound = true; });
    QTest::newRow("jq of any other type is found") << object(R"({"jq": false})")
                                                   << with([](SetupStatus &s) { s.jqFound = true; });
    // The expected value does not set hooksExpected, so it is compared with whatever a default
    // SetupStatus holds.
    QTest::newRow("no hooksExpected means 5") << object(R"({"hooksRegistered": 3})")
                                              << with([](SetupStatus &s) { s.hooksRegistered = 3; });
    // Nothing is converted: "4" is not the count 4, 1 is not true, and the number 7 does not
    // become a string. jq is absent from this row because any type other than null counts there.
    QTest::newRow("wrong types count as missing")
        << object(R"({"installed": "yes", "updateAvailable": 1, "serviceReachable": null,
                      "claudeFound": "no", "hooksRegistered": "4", "hooksExpected": true,
                      "statusLine": 7, "bundledHash": ["x"]})")
        << SetupStatus();
    // 2.5 has a fraction, and 1e20 is whole but far beyond a 32-bit or 64-bit integer. Both fall
    // back to the default instead of being rounded or clamped.
    QTest::newRow("a count that is not whole is not a count")
        << object(R"({"hooksRegistered": 2.5, "hooksExpected": 1e20})") << SetupStatus();
    // JSON has one number type, so 4.0 and 4 are the same value and have to give the same count.
    QTest::newRow("whole counts written as decimals") << object(R"({"hooksRegistered": 4.0})")
                                                     << with([](SetupStatus &s) { s.hooksRegistered = 4; });
    // The string is passed on as it came, with no check against a list of known values.
    QTest::newRow("other statusLine values are kept") << object(R"({"statusLine": "varnel"})")
                                                      << with([](SetupStatus &s) { s.statusLine = QStringLiteral("varnel"); });
}

void SetupValuesTest::status()
{
    QFETCH(QJsonObject, json);
    QFETCH(SetupStatus, expected);
    const SetupStatus status = setupStatusFromJson(json);
    QVERIFY(status == expected);
    // QVERIFY leaves the function on failure, so these two comparisons run only once operator==
    // has said yes. They check both fields without relying on that operator.
    QCOMPARE(status.hooksExpected, expected.hooksExpected);
    QCOMPARE(status.statusLine, expected.statusLine);
}

void SetupValuesTest::output_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("hasJson");
    QTest::addColumn<QString>("text");

    // These 95 characters are below the limit of 300, so the row using them expects the whole
    // text, final line break included.
    const QByteArray traceback = "Traceback (most recent call last):\n  File \"install.py\", line 3, in <module>\n"
                                 "ValueError: broken\n";
    // Standard error plays no part once the answer is a JSON object: "noise" must not show up in
    // the text, which is empty on success.
    QTest::newRow("success") << QByteArray(R"({"ok": true, "changes": []})") << QByteArray("noise") << true << true
                             << QString();
    QTest::newRow("success with surrounding whitespace") << QByteArray("\n  {\"ok\": true}\n\n") << QByteArray()
                                                         << true << true << QString();
    QTest::newRow("failure with message") << QByteArray(R"({"ok": false, "message": "Disco pieno"})")
                                          << QByteArray() << false << true << QStringLiteral("Disco pieno");
    // Two fallbacks in one row: the string "true" does not count as success, and the message 5 is
    // not a string, so the generic text takes its place. The object itself is still kept, hence
    // hasJson is true.
    QTest::newRow("ok that is not the boolean true") << QByteArray(R"({"ok": "true", "message": 5})")
                                                     << QByteArray() << false << true
                                                     << QStringLiteral("Errore dell'installer.");
    QTest::newRow("object without ok or message") << QByteArray(R"({"changes": ["a"]})") << QByteArray() << false
                                                  << true << QStringLiteral("Errore dell'installer.");
    QTest::newRow("traceback and no JSON") << QByteArray() << traceback << false << false
                                           << kUnexpected + QString::fromUtf8(traceback);
    // Of 1000 bytes the first 300 remain, and the fixed opening sentence is not counted among
    // them. The broken standard output does not appear in the text.
    QTest::newRow("long traceback is cut at 300 characters")
        << QByteArray("partial {") << QByteArray(1000, 'x') << false << false << kUnexpected + QString(300, QLatin1Char('x'));
    // The top level has to be an object. An array is refused even though its only element would
    // pass as a success.
    QTest::newRow("not an object") << QByteArray(R"([{"ok": true}])") << QByteArray("list!") << false << false
                                   << kUnexpected + QStringLiteral("list!");
    QTest::newRow("nothing at all") << QByteArray() << QByteArray() << false << false << kUnexpected;
    // The bytes 0xff and 0xfe never occur in UTF-8. One bad sequence drops the whole excerpt,
    // readable " bad" included, rather than showing replacement characters.
    QTest::newRow("standard error that is not UTF-8 is left out") << QByteArray("oops") << QByteArray("\xff\xfe bad")
                                                                  << false << false << kUnexpected;
    // Each half would be valid alone, but a JSON document ends after its first value, so the
    // second object makes the parse fail.
    QTest::newRow("two JSON objects are not one") << QByteArray(R"({"ok": true}{"ok": true})") << QByteArray()
                                                  << false << false << kUnexpected;
}

void SetupValuesTest::output()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(bool, ok);
    QFETCH(bool, hasJson);
    QFETCH(QString, text);
    const SetupOutput output = setupOutputFromAnswer(out, err);
    QCOMPARE(output.ok, ok);
    // An empty object stands for "no usable JSON" here, so a row answering with a bare {} would
    // have to set hasJson to false.
    QCOMPARE(!output.json.isEmpty(), hasJson);
    QCOMPARE(output.text, text);
}

void SetupValuesTest::lists_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QStringList>("warnings");

    QTest::newRow("both lists") << object(R"({"changes": ["a", "b"], "warnings": ["w"]})")
                                << QStringList{"a", "b"} << QStringList{"w"};
    QTest::newRow("absent") << QJsonObject() << QStringList() << QStringList();
    // A single wrong element discards the list: "a" is lost together with the 1, so a caller gets
    // either the complete list or none.
    QTest::newRow("a list with a non-string is no list") << object(R"({"changes": ["a", 1], "warnings": [null]})")
                                                         << QStringList() << QStringList();
    QTest::newRow("not a list") << object(R"({"changes": "a", "warnings": {"w": 1}})") << QStringList()
                                << QStringList();
    QTest::newRow("empty lists") << object(R"({"changes": [], "warnings": []})") << QStringList() << QStringList();
}

void SetupValuesTest::lists()
{
    QFETCH(QJsonObject, json);
    QFETCH(QStringList, changes);
    QFETCH(QStringList, warnings);
    SetupOutput output;
    // The lists are read from the json field alone, so the test fills it directly and skips the
    // parsing of a whole answer.
    output.json = json;
    QCOMPARE(output.changes(), changes);
    QCOMPARE(output.warnings(), warnings);
}

void SetupValuesTest::stderrPrefixKeepsCharactersWhole()
{
    // 299 letters, then a character outside the BMP (two UTF-16 units), then more.
    const QString emoji = QStringLiteral("\U0001F600");
    // The emoji is character 300, but it ends at UTF-16 unit 301 and at UTF-8 byte 303 (299 + 4).
    // A cut counted in units or bytes would split it.
    const QString text = QString(299, QLatin1Char('a')) + emoji + QStringLiteral("tail");
    QCOMPARE(utf8Prefix(text.toUtf8(), 300), QString(299, QLatin1Char('a')) + emoji);
    // An accented letter written as letter + combining mark is one character.
    const QString combined = QStringLiteral("e\u0301");
    // Each pair is two code points and three UTF-8 bytes, yet counts as one. A limit of 2 must
    // therefore return four code points.
    QCOMPARE(utf8Prefix((combined + combined + combined).toUtf8(), 2), combined + combined);
    QCOMPARE(utf8Prefix("short", 300), QStringLiteral("short"));
    QCOMPARE(utf8Prefix(QByteArray(), 300), QString());
}

QTEST_GUILESS_MAIN(SetupValuesTest)
#include "tst_SetupValues.moc"
