// The configuration document: reading it, writing it, and adopting the cached copy at start.
#include "EngineFixture.h"
#include "MessageLog.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "update/ApplicationUpdate.h"

#include <QSignalSpy>
#include <QTest>

#include <libtorrent/announce_entry.hpp>

using AppConfig = ApplicationUpdate::AppConfig;

namespace {

// The link has no tr parameter, so a torrent opened from it brings no trackers of its own;
// startUpAdoption relies on that. Its ampersand has to be escaped before it goes into XML.
const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=update.zip");

// The link as it stands in XML text.
const QByteArray escapedMagnet = magnet.toHtmlEscaped().toUtf8();

QByteArray document(const QByteArray &body, const QByteArray &root = "content")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + body + "</" + root + ">\n";
}

// The values are passed on by position, so their order must match the fields of AppConfig. Omitted
// texts are null strings, which Qt compares as equal to empty ones. An empty list and a list with
// one empty string remain different, and the rows depend on that.
AppConfig config(const QStringList &trackers, const QString &version = {}, const QString &link = {},
                 const QString &signature = {})
{
    return {trackers, version, link, signature};
}

// A schedule whose fetch never comes during a test.
ApplicationUpdate::Schedule noFetch()
{
    ApplicationUpdate::Schedule schedule;
    schedule.firstFetch = std::chrono::hours(1);
    return schedule;
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data is no test
// itself: it fills the table, and the slot of the same name then runs once per row.
class TestUpdateDocument : public QObject
{
    Q_OBJECT

private slots:
    void parseXml_data();
    void parseXml();
    void tenMebibyteDocument();
    void writeXmlThenReadXml();
    void startUpAdoption_data();
    void startUpAdoption();
    void trackerUrls_data();
    void trackerUrls();
};

void TestUpdateDocument::parseXml_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<AppConfig>("expected");
    QTest::addColumn<QString>("warning");

    const QStringList two = {QStringLiteral("http://127.0.0.1:6969/announce"), QStringLiteral("udp://tracker:80")};
    QTest::newRow("whole document")
        << document("\n <trackerlist>http://127.0.0.1:6969/announce,udp://tracker:80</trackerlist>\n"
                    " <appupdate version=\"1.3.0\" signature=\"abcd\">" + escapedMagnet + "</appupdate>\n")
        << config(two, QStringLiteral("1.3.0"), magnet, QStringLiteral("abcd")) << QString();
    const QString a = QStringLiteral("http://a/announce");
    const QString b = QStringLiteral("udp://b:80");
    QTest::newRow("a,,b") << document("<trackerlist>http://a/announce,,udp://b:80</trackerlist>")
                          << config({a, QString(), b}) << QString();
    QTest::newRow("spaces are kept") << document("<trackerlist> http://a/announce, udp://b:80 </trackerlist>")
                                     << config({QLatin1Char(' ') + a, QLatin1Char(' ') + b + QLatin1Char(' ')})
                                     << QString();
    // An element that is present but empty gives a list with one empty string, as splitting empty
    // text at commas does. The next row, without the element, gives an empty list. Adoption at
    // start treats the two differently.
    QTest::newRow("empty trackerlist") << document("<trackerlist/>") << config({QString()}) << QString();
    QTest::newRow("no trackerlist") << document("<appupdate version=\"2\">link</appupdate>")
                                    << config({}, QStringLiteral("2"), QStringLiteral("link")) << QString();
    QTest::newRow("another root name") << document("<trackerlist>http://a/announce,udp://b:80</trackerlist>", "configuration")
                                       << config({a, b}) << QString();
    // The second appupdate has no signature and the expected one is empty: the "s" of the first
    // element must not linger beside version 2. The whole element is replaced, not just the
    // attributes it repeats.
    QTest::newRow("a later element replaces an earlier one")
        << document("<trackerlist>http://x/</trackerlist><appupdate version=\"1\" signature=\"s\">one</appupdate>"
                    "<trackerlist>http://a/announce,udp://b:80</trackerlist><appupdate version=\"2\">two</appupdate>")
        << config({a, b}, QStringLiteral("2"), QStringLiteral("two")) << QString();
    QTest::newRow("names are case-sensitive")
        << document("<TrackerList>a</TrackerList><AppUpdate version=\"2\">x</AppUpdate>") << config({})
        << QString();
    QTest::newRow("only children of the root")
        << document("<group><trackerlist>a</trackerlist></group>") << config({}) << QString();
    QTest::newRow("first child not text") << document("<trackerlist><b>x</b>a</trackerlist>")
                                          << config({QString()}) << QString();
    QTest::newRow("comments and instructions skipped")
        << document("<!-- note --><?tool x?><trackerlist>http://a/announce</trackerlist>") << config({a})
        << QString();
    QTest::newRow("character data") << document("<trackerlist><![CDATA[http://a/?x&y,udp://b:80]]></trackerlist>")
                                    << config({QStringLiteral("http://a/?x&y"), b}) << QString();
    QTest::newRow("entities") << document("<trackerlist>http://t/a?x=1&amp;y=2</trackerlist>")
                              << config({QStringLiteral("http://t/a?x=1&y=2")}) << QString();
    // The literal is split after \xbc because a hex escape takes in all hex digits that follow.
    // Joined to "ber", it would swallow the b and the e as well.
    QTest::newRow("UTF-8") << document("<appupdate version=\"1.3\">/srv/\xc3\xbc" "ber.torrent</appupdate>")
                           << config({}, QStringLiteral("1.3"), QStringLiteral("/srv/\u00fcber.torrent")) << QString();
    QTest::newRow("appupdate without version or text") << document("<appupdate/>") << config({}) << QString();
    QTest::newRow("empty") << QByteArray() << config({}) << QStringLiteral("xml is empty!");
    QTest::newRow("not XML") << QByteArray("trackers: a, b") << config({}) << QStringLiteral("Invalid xml file!");
    // The trackerlist is complete here, yet its tracker is not returned: a document whose root
    // stays open yields an empty configuration, not the part read so far.
    QTest::newRow("not closed") << QByteArray("<content><trackerlist>a</trackerlist>") << config({})
                                << QStringLiteral("Invalid xml file!");
    QTest::newRow("two roots") << QByteArray("<a/><b/>") << config({}) << QStringLiteral("Invalid xml file!");
    // A few bytes of entity definitions that would expand to gigabytes.
    QByteArray bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE c [\n<!ENTITY a \"aaaaaaaaaa\">\n";
    // Entity a holds 10 characters, and each of the nine levels b to j repeats the one before it
    // ten times: b makes 100 characters, c 1000, and j ten thousand million. The parser has to
    // refuse the document rather than build that text.
    for (char level = 'b'; level <= 'j'; ++level)
        bomb += QByteArray("<!ENTITY ") + level + " \"" + QByteArray("&").append(char(level - 1)).append(';').repeated(10) + "\">\n";
    bomb += "]>\n<c><trackerlist>&j;</trackerlist></c>\n";
    QTest::newRow("entity expansion bomb") << bomb << config({}) << QStringLiteral("Invalid xml file!");
}

void TestUpdateDocument::parseXml()
{
    QFETCH(QByteArray, data);
    QFETCH(AppConfig, expected);
    QFETCH(QString, warning);

    MessageLog log;
    const AppConfig parsed = ApplicationUpdate::parseXml(data);
    QCOMPARE(parsed.trackerList, expected.trackerList);
    QCOMPARE(parsed.version, expected.version);
    QCOMPARE(parsed.appUpdate, expected.appUpdate);
    QCOMPARE(parsed.signature, expected.signature);
    if (warning.isEmpty())
        QCOMPARE(log.lines(), QStringList());
    else
        QCOMPARE(log.count(warning), 1);
}

// parseXml itself takes a list far larger than kDocumentLimit. That limit concerns fetched answers
// and is tested in tst_updatefetch.cpp.
void TestUpdateDocument::tenMebibyteDocument()
{
    QByteArray trackers;
    int count = 0;
    // The size is checked between entries, so the last tracker is whole and the text may end some
    // bytes above 10 MiB. Numbering starts at 0: after n entries count is n, and the last host
    // name carries n - 1.
    while (trackers.size() < 10 * 1024 * 1024) {
        if (count)
            trackers += ',';
        trackers += "http://tracker-" + QByteArray::number(count++) + ".example:6969/announce";
    }
    const AppConfig parsed = ApplicationUpdate::parseXml(document("<trackerlist>" + trackers + "</trackerlist>"));
    QCOMPARE(parsed.trackerList.size(), count);
    QCOMPARE(parsed.trackerList.last(), QStringLiteral("http://tracker-%1.example:6969/announce").arg(count - 1));
}

void TestUpdateDocument::writeXmlThenReadXml()
{
    EngineFixture fixture;
    ApplicationSettings &settings = fixture.settings();
    // The root is called "config" here and "content" in the expected output. This tells a document
    // that was written anew from cached bytes that were merely left in place.
    const QByteArray cached = document("<trackerlist>http://a/announce,,udp://b:80</trackerlist>"
                                       "<appupdate version=\"1.3.0\" signature=\"00ff\">" + escapedMagnet
                                       + "</appupdate>", "config");
    settings.setXmlCache(cached);
    {
        ApplicationUpdate update(*fixture.engine(), settings, noFetch());
        QSignalSpy announced(&update, &ApplicationUpdate::trackersChanged);
        // Adoption runs from the event loop after the constructor, which is why a spy connected
        // only now still sees the signal. Without this wait, writeXml could run before the updater
        // holds the cached values.
        QVERIFY(announced.wait(5000));
        update.writeXml();
    }
    // The comparison is byte for byte, so it fixes the layout too: one space before each child,
    // the double comma kept, the link escaped again.
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<content>\n"
                                " <trackerlist>http://a/announce,,udp://b:80</trackerlist>\n"
                                 " <appupdate version=\"1.3.0\">" + escapedMagnet
                                + "</appupdate>\n"
                                "</content>\n";
    QCOMPARE(settings.xmlCache(), expected);
    // The three fields come back; the signature served its purpose at installation.
    const AppConfig read = ApplicationUpdate::parseXml(settings.xmlCache());
    AppConfig original = ApplicationUpdate::parseXml(cached);
    original.signature.clear();
    QCOMPARE(read, original);
}

void TestUpdateDocument::startUpAdoption_data()
{
    QTest::addColumn<QByteArray>("cache");
    // True where the cached document must lead to exactly one trackersChanged. The next column is
    // then the signal's argument, empty entries included.
    QTest::addColumn<bool>("announced");
    QTest::addColumn<QStringList>("trackers");

    QTest::newRow("trackers") << document("<trackerlist>http://127.0.0.1:1/announce,http://127.0.0.1:2/announce</trackerlist>")
                              << true
                              << QStringList{QStringLiteral("http://127.0.0.1:1/announce"), QStringLiteral("http://127.0.0.1:2/announce")};
    QTest::newRow("a,,b") << document("<trackerlist>http://127.0.0.1:1/announce,,udp://127.0.0.1:2</trackerlist>")
                          << true
                          << QStringList{QStringLiteral("http://127.0.0.1:1/announce"), QString(),
                                         QStringLiteral("udp://127.0.0.1:2")};
    // What the document may no longer hand to every new .torrent.
    QTest::newRow("only what is no tracker URL") << document("<trackerlist>file:///etc/passwd</trackerlist>")
                                                 << false << QStringList();
    // One empty string makes the list non-empty, so it is announced although it has no tracker to
    // offer. An absent element, as in the next row, is not announced.
    QTest::newRow("empty trackerlist") << document("<trackerlist></trackerlist>") << true << QStringList{QString()};
    QTest::newRow("no trackerlist") << document("<appupdate version=\"1\">x</appupdate>") << false << QStringList();
    QTest::newRow("empty cache") << QByteArray() << false << QStringList();
    QTest::newRow("malformed cache") << QByteArray("<content><trackerlist>a") << false << QStringList();
}

// Only announce URLs every client can use reach the .torrent files; the rest is dropped
// with a warning that says from which document.
void TestUpdateDocument::trackerUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("kept");
    const QString host = QStringLiteral("http://tracker.example/");
    QTest::newRow("http") << "http://127.0.0.1:6969/announce" << true;
    QTest::newRow("https") << "https://tracker.example/announce?key=1" << true;
    QTest::newRow("udp") << "udp://tracker.example:1337" << true;
    QTest::newRow("udp, IPv6") << "udp://[::1]:6969/announce" << true;
    QTest::newRow("scheme in capitals") << "HTTP://tracker.example/announce" << true;
    // The host part has 23 characters, so 1977 letters make exactly 2000, which is still kept. One
    // letter more, in the next row, and the URL is dropped.
    QTest::newRow("2000 characters") << host + QString(2000 - host.size(), QLatin1Char('a')) << true;
    QTest::newRow("2001 characters") << host + QString(2001 - host.size(), QLatin1Char('a')) << false;
    // Far above the limit, this row also tests the cut in the warning: the line must hold the
    // first 100 characters of the URL and yet stay below 400.
    QTest::newRow("10,000 characters") << host + QString(10000 - host.size(), QLatin1Char('a')) << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    // The comma that normally precedes the data is left out, because it would split the URL into
    // two trackers.
    QTest::newRow("data") << "data:text/html;base64" << false;
    QTest::newRow("ftp") << "ftp://tracker.example/announce" << false;
    QTest::newRow("wss") << "wss://tracker.example/announce" << false;
    QTest::newRow("no host") << "http:///announce" << false;
    // Generic URL syntax allows dots in a scheme, so "tracker.example" can itself be read as one.
    // Either way it is none of the schemes kept above: http, https and udp.
    QTest::newRow("no scheme") << "tracker.example:6969/announce" << false;
    QTest::newRow("not a URL") << "a" << false;
    QTest::newRow("a space in the host") << "http://tracker example/announce" << false;
}

void TestUpdateDocument::trackerUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, kept);
    const QString other = QStringLiteral("udp://other.example:80");
    MessageLog log;
    const AppConfig parsed = ApplicationUpdate::parseXml(
        document("<trackerlist>" + (url + QLatin1Char(',') + other).toHtmlEscaped().toUtf8() + "</trackerlist>"),
        QStringLiteral("the test's document"));
    const QStringList expected = kept ? QStringList{url, other} : QStringList{other};
    QCOMPARE(parsed.trackerList, expected);
    QCOMPARE(log.count(QStringLiteral("Tracker dropped from the test's document")), kept ? 0 : 1);
    // The warning names the URL, cut short when it is long.
    for (const QString &line : log.lines())
        QVERIFY(line.contains(url.left(100)) && line.size() < 400);
}

void TestUpdateDocument::startUpAdoption()
{
    QFETCH(QByteArray, cache);
    QFETCH(bool, announced);
    QFETCH(QStringList, trackers);

    EngineFixture fixture;
    if (!cache.isEmpty())
        fixture.settings().setXmlCache(cache);
    MessageLog log;
    ApplicationUpdate update(*fixture.engine(), fixture.settings(), noFetch());
    QSignalSpy spy(&update, &ApplicationUpdate::trackersChanged);
    // This log line tells that the cached document has been read. Waiting for the signal would not
    // do, since some rows expect none. The events processed next let a signal still on its way
    // arrive before it is counted.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("ApplicationUpdate::readXml()")) > 0, 5000);
    QCoreApplication::processEvents();

    QCOMPARE(spy.size(), announced ? 1 : 0);
    if (announced)
        QCOMPARE(spy.first().first().toStringList(), trackers);
    // Nothing of an empty configuration is removed.
    QCOMPARE(log.count(QStringLiteral("Try to remove last update files!")), 0);

    // The engine took the list as its default trackers: a link without trackers gets them.
    const lt::torrent_handle handle = fixture.engine()->openLink(magnet);
    QVERIFY(handle.is_valid());
    QStringList used;
    for (const lt::announce_entry &tracker : handle.trackers())
        used << QString::fromStdString(tracker.url);
    QStringList wanted = trackers;
    // An empty entry marks a gap in the list and is no tracker, so the torrent must not get it.
    // For "a,,b" the signal carries three entries and the torrent has two trackers.
    wanted.removeAll(QString());
    // All in one tier, whose order the library chooses.
    used.sort();
    wanted.sort();
    QCOMPARE(used, announced ? wanted : QStringList());
}

QTEST_GUILESS_MAIN(TestUpdateDocument)
#include "tst_updatedocument.moc"
