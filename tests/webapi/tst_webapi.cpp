/*
 * Runs a real server core and its remote-control listener anew for every test and table row, and
 * compares what the listener answers with what the core itself says. init builds the folder with
 * its settings, the core, the listener and a client with a new token, in that order, and cleanup
 * takes them down in reverse. Tests that need the three films published go through publishFilms,
 * which posts the folder and waits until the core counts them. Tests that change config.ini call
 * ApiServer::start again, which makes the change count.
 */
#include "ApiClient.h"
#include "CoreFixture.h"
#include "EngineFixture.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "webapi/ApiServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// The longest a wait may take before its test fails; a wait ends as soon as its condition holds,
// so a passing run does not spend this time.
constexpr int deadlineMs = 60000;

// As markup this name would run a script, so it shows whether a name is carried as plain text. It
// also holds spaces and signs that must be percent-encoded in a URL.
const QByteArray xssName = "<img src=x onerror=alert(1)>.mkv";

// Whether every field of expected is in actual with the same value (objects compared the
// same way, field by field).
bool containsFields(const QJsonObject &actual, const QJsonObject &expected)
{
    // Only the expected fields are walked, so further fields in actual are fine: {"serving":true}
    // is found in {"serving":true,"port":1}. An expected object with no fields is found in any
    // object.
    for (auto field = expected.begin(); field != expected.end(); ++field) {
        const QJsonValue value = actual.value(field.key());
        // Arrays are not searched field by field: they take the other branch and must be equal as
        // a whole, order included. A missing key reads as undefined, which differs even from an
        // expected null.
        if (field.value().isObject() && value.isObject()) {
            if (!containsFields(value.toObject(), field.value().toObject()))
                return false;
        } else if (value != field.value()) {
            return false;
        }
    }
    return true;
}

QStringList lines(const QByteArray &text)
{
    QStringList all = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    // A text whose last line ends in CRLF splits into one empty piece too many: "a\r\nb\r\n" gives
    // a, b and an empty text, and two lines remain. An empty body gives one empty text, so the
    // count becomes 0.
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

} // namespace

// The remote-control listener over a real core (engine, catalogue, HTTP server) in a
// temporary program folder, asked over real sockets on loopback.
class TestWebApi : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7")); }
    void init();
    void cleanup();

    void calls_data();
    void calls();
    void everyAnswerIsSecured();
    void filesCarryTheirLinks();
    void filesComeInPages();
    void linksAsTextOrJson();
    void noTokenMadeYet();
    void wrongTokensBanTheAddress();
    void foreignHostIsMisdirected();
    void foreignOriginChangesNothing();
    void newTokenReplacesTheOld();
    void oversizedRequests_data();
    void oversizedRequests();
    void eventsFollowAPublication();
    void viewersWhileAPlayerStreams();
    void metricsParseAsPrometheusText();
    void offAndUnusable();

private:
    SourceServerCore &core() const { return parts->core(); }
    // films/one.mkv, films/sub/two.mp4 and the XSS name in films/, published through the API.
    QString publishFilms();
    QString writeFilms();
    // The API's own address pair, for Host and Origin.
    QByteArray host() const { return client->host(); }

    // Declared in the order they are built, so that the destructor, too, takes them down from
    // client to fixture.
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<CoreFixture> parts;
    std::unique_ptr<ApiServer> api;
    std::unique_ptr<ApiClient> client;
    QString token;
    // The port of the core's own HTTP server, which sends the films; the listener under test has
    // another, api->port().
    quint16 httpPort = 0;
};

void TestWebApi::init()
{
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    httpPort = CoreFixture::freePort();
    CoreFixture::writeLoopbackConfig(*fixture, httpPort,
                                     {{QStringLiteral("ApiAddress"), QStringLiteral("127.0.0.1")},
                                      {QStringLiteral("ApiPort"), CoreFixture::freePort()}});
    parts = std::make_unique<CoreFixture>(*fixture);
    // The wait ends when the core either serves or names a problem with its port, so a taken port
    // does not use up the whole deadline.
    QTRY_VERIFY_WITH_TIMEOUT(core().isHttpServing() || !core().httpPortProblem().isEmpty(), deadlineMs);
    api = std::make_unique<ApiServer>(fixture->settings(), core());
    api->start();
    QVERIFY2(api->isRunning(), qPrintable(api->problem()));
    client = std::make_unique<ApiClient>(api->port());
    // The token is made while the listener already runs, and the client is accepted with it
    // without another start.
    token = core().makeApiToken();
    client->setToken(token);
}

// The listener was given a reference to the core and the core was built on the fixture, so each
// goes before what it uses. Resetting a null pointer does nothing, which covers an init that
// stopped halfway.
void TestWebApi::cleanup()
{
    client.reset();
    api.reset();
    parts.reset();
    fixture.reset();
}

QString TestWebApi::writeFilms()
{
    const QString dir = fixture->path(QStringLiteral("films"));
    fixture->writeFile(QStringLiteral("films/one.mkv"), EngineFixture::pattern(300000, 1));
    fixture->writeFile(QStringLiteral("films/sub/two.mp4"), EngineFixture::pattern(200000, 2));
    fixture->writeFile(QStringLiteral("films/") + QString::fromLatin1(xssName), EngineFixture::pattern(100000, 3));
    return dir;
}

// Waits for the core's total of three published files, so it has to be the first publication of a
// test. The path it returns stands for %DIR% in the table of calls.
QString TestWebApi::publishFilms()
{
    const QString dir = writeFilms();
    const ApiClient::Answer answer =
        client->send("POST", "/api/v1/directories", QJsonDocument(QJsonObject{{QStringLiteral("path"), dir}}).toJson());
    // QCOMPARE and QTRY_COMPARE leave their function with a bare return on failure, which a
    // function returning QString cannot have; the lambda returns void. A failure is recorded but
    // ends only the lambda, and dir is still returned.
    [&] {
        QCOMPARE(answer.status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 3, deadlineMs);
    }();
    return dir;
}

// Every row runs against a core that already has the films published, as calls does that first. A
// row that expects an error still compares JSON, since errors are answered as JSON objects too.
void TestWebApi::calls_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target"); // %DIR%: the published directory
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("expected"); // fields the JSON answer holds, %DIR% as above

    QTest::newRow("status") << QByteArray("GET") << QByteArray("/api/v1/status") << QByteArray() << 200
                            << QByteArray(R"({"publicDirectories":1,"mediaFiles":3,"publishedFiles":3,"waitingFiles":0,
                                            "failedFiles":0,"http":{"serving":true},"peers":0})");
    QTest::newRow("directories") << QByteArray("GET") << QByteArray("/api/v1/directories") << QByteArray() << 200
                                 << QByteArray(R"({"directories":[{"path":"%DIR%","mediaFiles":3,"publishedFiles":3}]})");
    QTest::newRow("publish again") << QByteArray("POST") << QByteArray("/api/v1/directories")
                                   << QByteArray(R"({"path":"%DIR%"})") << 200
                                   << QByteArray(R"({"path":"%DIR%","message":"Already public: %DIR%"})");
    QTest::newRow("publish a missing directory") << QByteArray("POST") << QByteArray("/api/v1/directories")
                                                 << QByteArray(R"({"path":"%DIR%/gone"})") << 400
                                                 << QByteArray(R"({"error":"Not a directory: %DIR%/gone"})");
    QTest::newRow("publish a relative path") << QByteArray("POST") << QByteArray("/api/v1/directories")
                                             << QByteArray(R"({"path":"films"})") << 400
                                             << QByteArray(R"({"error":"path must be an absolute path"})");
    QTest::newRow("publish without a path") << QByteArray("POST") << QByteArray("/api/v1/directories")
                                            << QByteArray(R"({"dir":"/tmp"})") << 400
                                            << QByteArray(R"({"error":"path must be an absolute path"})");
    QTest::newRow("a body that is no JSON") << QByteArray("POST") << QByteArray("/api/v1/directories")
                                            << QByteArray("path=/tmp") << 400
                                            << QByteArray(R"({"error":"The body must be a JSON object"})");
    // The object is level 1 and the eight arrays inside it are levels 2 to 9, one more than the
    // limit of 8.
    QTest::newRow("a body too deep") << QByteArray("POST") << QByteArray("/api/v1/directories")
                                     << QByteArray(R"({"path":[[[[[[[["/tmp"]]]]]]]]})") << 400
                                     << QByteArray(R"({"error":"The body nests deeper than 8 levels"})");
    QTest::newRow("update") << QByteArray("POST") << QByteArray("/api/v1/directories/update")
                            << QByteArray(R"({"path":"%DIR%"})") << 200
                            << QByteArray(R"({"message":"Updating %DIR%: 3 media files"})");
    // sub lies inside the public directory and its file is published, yet the call needs the very
    // directory that was made public.
    QTest::newRow("update a directory not public") << QByteArray("POST") << QByteArray("/api/v1/directories/update")
                                                   << QByteArray(R"({"path":"%DIR%/sub"})") << 404
                                                   << QByteArray(R"({"error":"Not a public directory: %DIR%/sub"})");
    QTest::newRow("remove a directory not public") << QByteArray("DELETE") << QByteArray("/api/v1/directories")
                                                   << QByteArray(R"({"path":"%DIR%/sub"})") << 404
                                                   << QByteArray(R"({"error":"Not a public directory: %DIR%/sub"})");
    QTest::newRow("files") << QByteArray("GET") << QByteArray("/api/v1/files?directory=%DIR%") << QByteArray() << 200
                           << QByteArray(R"({"directory":"%DIR%","total":3,"offset":0,"limit":100})");
    QTest::newRow("files of no public directory") << QByteArray("GET") << QByteArray("/api/v1/files?directory=/nowhere")
                                                  << QByteArray() << 404
                                                  << QByteArray(R"({"error":"Not a public directory: /nowhere"})");
    QTest::newRow("files in an unknown state") << QByteArray("GET") << QByteArray("/api/v1/files?state=lost")
                                               << QByteArray() << 400
                                               << QByteArray(R"({"error":"state must be waiting, published or failed"})");
    QTest::newRow("a page too long") << QByteArray("GET") << QByteArray("/api/v1/files?limit=1001") << QByteArray() << 400
                                     << QByteArray(R"({"error":"limit must be a whole number from 1 to 1000"})");
    QTest::newRow("a negative offset") << QByteArray("GET") << QByteArray("/api/v1/transfers?offset=-1") << QByteArray()
                                       << 400 << QByteArray(R"({"error":"offset must be a whole number from 0"})");
    QTest::newRow("links of an unknown type") << QByteArray("GET") << QByteArray("/api/v1/links?type=ftp") << QByteArray()
                                              << 400 << QByteArray(R"({"error":"type must be http, magnet or zrim"})");
    QTest::newRow("links from no time") << QByteArray("GET") << QByteArray("/api/v1/links?from=yesterday") << QByteArray()
                                        << 400 << QByteArray(R"({"error":"from must be an ISO 8601 time"})");
    QTest::newRow("transfers") << QByteArray("GET") << QByteArray("/api/v1/transfers?limit=2") << QByteArray() << 200
                               << QByteArray(R"({"total":3,"offset":0,"limit":2})");
    QTest::newRow("peers") << QByteArray("GET") << QByteArray("/api/v1/peers") << QByteArray() << 200
                           << QByteArray(R"({"total":0,"peers":[],"viewers":[]})");
    QTest::newRow("options") << QByteArray("GET") << QByteArray("/api/v1/options") << QByteArray() << 200
                             << QByteArray(R"({"useDomain":false,"ipAddress":"127.0.0.1"})");
    QTest::newRow("options with a bad address") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                                << QByteArray(R"({"ipAddress":"nowhere"})") << 400
                                                << QByteArray(R"({"error":"IP format error"})");
    QTest::newRow("options with a bad domain") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                               << QByteArray(R"({"useDomain":true,"domainName":"nodot"})") << 400
                                               << QByteArray(R"({"error":"Domain Name format error"})");
    QTest::newRow("options out of range") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                          << QByteArray(R"({"uploadLimit":1025})") << 400
                                          << QByteArray(R"({"error":"uploadLimit must be a whole number from 0 to 1024"})");
    // A number written as a string is refused, though its digits would be in range.
    QTest::newRow("options of the wrong type") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                               << QByteArray(R"({"httpPort":"3200"})") << 400
                                               << QByteArray(R"({"error":"httpPort must be a whole number from 1 to 65535"})");
    QTest::newRow("options unknown") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                     << QByteArray(R"({"password":"x"})") << 400
                                     << QByteArray(R"({"error":"unknown field: password"})");
    QTest::newRow("options with a mirror without its port") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                                            << QByteArray(R"({"mirrors":["m1.example.org:80","m2.example.org"]})")
                                                            << 400 << QByteArray(R"({"error":"Mirror format error: m2.example.org"})");
    QTest::newRow("options with mirrors not a list") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                                     << QByteArray(R"({"mirrors":"m1.example.org:80"})") << 400
                                                     << QByteArray(R"({"error":"mirrors must be a list of strings"})");
    QTest::newRow("options with mirrors") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                          << QByteArray(R"({"mirrors":[" m1.example.org:80","[::1]:3201"]})") << 200
                                          << QByteArray(R"({"mirrors":["m1.example.org:80","[::1]:3201"]})");
    // Only the fields sent change: ipAddress is not in the body and keeps the address it had in
    // the options row.
    QTest::newRow("options applied") << QByteArray("PUT") << QByteArray("/api/v1/options")
                                     << QByteArray(R"({"uploadLimit":512,"sourceLimit":7})") << 200
                                     << QByteArray(R"({"uploadLimit":512,"sourceLimit":7,"ipAddress":"127.0.0.1"})");
    QTest::newRow("no such call") << QByteArray("GET") << QByteArray("/api/v1/nothing") << QByteArray() << 404
                                  << QByteArray(R"({"error":"No such call: /api/v1/nothing"})");
    // A known path with the wrong method gets 405 and the method it takes, where an unknown path
    // gets 404.
    QTest::newRow("another method") << QByteArray("DELETE") << QByteArray("/api/v1/status") << QByteArray() << 405
                                    << QByteArray(R"({"error":"/api/v1/status takes GET"})");
    QTest::newRow("no such file") << QByteArray("GET") << QByteArray("/secret.txt") << QByteArray() << 404
                                  << QByteArray(R"({"error":"Nothing here"})");
    QTest::newRow("a change of a file") << QByteArray("POST") << QByteArray("/index.html") << QByteArray("{}") << 404
                                        << QByteArray(R"({"error":"Nothing here"})");
}

void TestWebApi::calls()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, expected);
    const QByteArray dir = publishFilms().toUtf8();
    const ApiClient::Answer answer = client->send(method, target.replace("%DIR%", dir), body.replace("%DIR%", dir));
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.fields.value("content-type"), QByteArray("application/json"));
    const QJsonObject wanted = QJsonDocument::fromJson(expected.replace("%DIR%", dir)).object();
    // If the expected text did not parse, wanted would be empty and containsFields would accept
    // any answer, so a typing mistake in a row has to fail here.
    QVERIFY2(!wanted.isEmpty(), "the row's expected JSON reads");
    QVERIFY2(containsFields(answer.json(), wanted), answer.body.constData());
}

// The security fields come with every kind of answer: a call, an error, a file, the events.
void TestWebApi::everyAnswerIsSecured()
{
    const QList<std::pair<QByteArray, int>> targets{
        {"/api/v1/status", 200}, {"/api/v1/nothing", 404}, {"/", 200}, {"/flags/de.png", 200}, {"/metrics", 200}};
    for (const auto &[target, status] : targets) {
        const ApiClient::Answer answer = client->get(target);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.fields.value("x-content-type-options"), QByteArray("nosniff"));
        QCOMPARE(answer.fields.value("x-frame-options"), QByteArray("DENY"));
        QCOMPARE(answer.fields.value("referrer-policy"), QByteArray("no-referrer"));
        const QByteArray policy = answer.fields.value("content-security-policy");
        QVERIFY(policy.contains("default-src 'none'"));
        // The semicolon right after 'self' shows that no further script source follows it.
        QVERIFY(policy.contains("script-src 'self';"));
        QVERIFY(!policy.contains("unsafe-inline"));
        // The films come from the core's HTTP server on another port, which for a browser is
        // another origin, so the page can play them only when this policy names it.
        QVERIFY(policy.contains("media-src 'self' http://127.0.0.1:" + QByteArray::number(httpPort) + ';'));
        QVERIFY(!answer.fields.contains("access-control-allow-origin"));
    }
    QCOMPARE(client->get("/").fields.value("content-type"), QByteArray("text/html; charset=utf-8"));
    QCOMPARE(client->get("/flags/de.png").fields.value("content-type"), QByteArray("image/png"));
    std::unique_ptr<ApiClient::Events> events = client->events();
    QCOMPARE(events->next(deadlineMs).name, QStringLiteral("hello"));
    QCOMPARE(events->status(), 200);
}

// Each file carries the export's links, an HTTP URL any client takes and its .torrent's URL,
// and a name that holds markup comes back as the same text.
void TestWebApi::filesCarryTheirLinks()
{
    const QString dir = publishFilms();
    const ApiClient::Answer answer = client->get("/api/v1/files?directory=" + QUrl::toPercentEncoding(dir));
    QCOMPARE(answer.status, 200);
    const QJsonArray files = answer.json().value(QStringLiteral("files")).toArray();
    QCOMPARE(files.size(), 3);
    // The core's own list is the measure; the answer must have the same files in the same order,
    // as they are compared by index.
    const std::optional<QList<FileEntry>> entries = core().files(dir);
    QVERIFY(entries);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QJsonObject file = files.at(i).toObject();
        const FileEntry &entry = entries->at(i);
        QCOMPARE(file.value(QStringLiteral("path")).toString(), entry.path);
        QCOMPARE(file.value(QStringLiteral("name")).toString(), entry.name);
        QCOMPARE(file.value(QStringLiteral("size")).toInteger(), entry.size);
        QCOMPARE(file.value(QStringLiteral("state")).toString(), QStringLiteral("published"));
        // isNull is false for an absent field, so hashingPercent has to be there, as null, once
        // hashing is over.
        QVERIFY(file.value(QStringLiteral("hashingPercent")).isNull());
        QCOMPARE(file.value(QStringLiteral("infoHash")).toString(), entry.infoHash);
        // Qt::ISODate text has whole seconds only, so the milliseconds are taken off the core's
        // time before comparing: 12:00:05.250 becomes 12:00:05.000.
        QCOMPARE(QDateTime::fromString(file.value(QStringLiteral("publishedTime")).toString(), Qt::ISODate),
                 entry.publishedTime.toUTC().addMSecs(-entry.publishedTime.time().msec()));
        const QJsonObject links = file.value(QStringLiteral("links")).toObject();
        QCOMPARE(links.value(QStringLiteral("http")).toString(), entry.links.http);
        QCOMPARE(links.value(QStringLiteral("magnet")).toString(), entry.links.magnet);
        QCOMPARE(links.value(QStringLiteral("zrim")).toString(), entry.links.zrim);
        // The percent-encoded URL names the same file, and both it and the .torrent are served.
        const QString httpText = file.value(QStringLiteral("httpUrl")).toString();
        // Strict parsing takes no blank or angle bracket as it stands, so the URL is valid only if
        // the XSS name was encoded.
        const QUrl httpUrl(httpText, QUrl::StrictMode);
        QVERIFY(httpUrl.isValid());
        QCOMPARE(QUrl::fromPercentEncoding(httpText.toLatin1()), entry.links.http);
        QCOMPARE(CoreFixture::fetch(httpPort, httpUrl.path(QUrl::FullyEncoded).toLatin1(), CoreFixture::Answer::StatusLine),
                 QByteArray("HTTP/1.1 200 OK"));
        const QUrl torrentUrl(file.value(QStringLiteral("torrentUrl")).toString());
        QCOMPARE(torrentUrl.path(), QStringLiteral("/%1/TORRENT").arg(entry.infoHash));
        QCOMPARE(CoreFixture::fetch(httpPort, torrentUrl.path().toLatin1(), CoreFixture::Answer::StatusLine),
                 QByteArray("HTTP/1.1 200 OK"));
    }
    QCOMPARE(files.at(0).toObject().value(QStringLiteral("name")).toString(), QString::fromLatin1(xssName));
    // Escaped as JSON requires, never as markup.
    QVERIFY(answer.body.contains(xssName));
}

void TestWebApi::filesComeInPages()
{
    const QString dir = publishFilms();
    const QByteArray directory = "directory=" + QUrl::toPercentEncoding(dir);
    QStringList paged;
    // Offsets 0 and 2 with a limit of 2 give pages of two files and one; total stays 3 on both, as
    // it counts all matches and not the page.
    for (int offset = 0; offset < 4; offset += 2) {
        const QJsonObject page = client->get("/api/v1/files?" + directory + "&limit=2&offset=" + QByteArray::number(offset)).json();
        QCOMPARE(page.value(QStringLiteral("total")).toInt(), 3);
        for (const QJsonValue &file : page.value(QStringLiteral("files")).toArray())
            paged.append(file.toObject().value(QStringLiteral("path")).toString());
    }
    QStringList whole;
    const std::optional<QList<FileEntry>> entries = core().files(dir);
    QVERIFY(entries);
    for (const FileEntry &entry : *entries)
        whole.append(entry.path);
    // Equal lists show that paging drops nothing, repeats nothing and keeps the core's order.
    QCOMPARE(paged, whole);
    // Beyond the end: an empty page; by state: only the files in it, of every directory.
    QCOMPARE(client->get("/api/v1/files?offset=3").json().value(QStringLiteral("files")).toArray().size(), 0);
    QCOMPARE(client->get("/api/v1/files?state=published").json().value(QStringLiteral("total")).toInt(), 3);
    QCOMPARE(client->get("/api/v1/files?state=waiting").json().value(QStringLiteral("total")).toInt(), 0);
    // A directory inside the public one lists its files once among all.
    const ApiClient::Answer nested = client->send(
        "POST", "/api/v1/directories", QJsonDocument(QJsonObject{{QStringLiteral("path"), dir + "/sub"}}).toJson());
    QCOMPARE(nested.status, 200);
    // two.mp4 now lies under two public directories, and the list of all files still has it once.
    QCOMPARE(client->get("/api/v1/files").json().value(QStringLiteral("total")).toInt(), 3);
    QCOMPARE(client->get("/api/v1/files?directory=" + QUrl::toPercentEncoding(dir + "/sub")).json().value(QStringLiteral("total")).toInt(), 1);
}

void TestWebApi::linksAsTextOrJson()
{
    const QString dir = publishFilms();
    const QStringList zrim = *core().linkLines(ZrimLinkType, dir);
    const QByteArray target = "/api/v1/links?type=zrim&directory=" + QUrl::toPercentEncoding(dir);
    const ApiClient::Answer text = client->get(target);
    QCOMPARE(text.status, 200);
    QCOMPARE(text.fields.value("content-type"), QByteArray("text/plain; charset=utf-8"));
    QCOMPARE(lines(text.body), zrim);
    QVERIFY(text.body.endsWith("\r\n"));

    // raw is used to send an Accept field of the test's own; the same target then answers JSON
    // where it gave text above.
    const ApiClient::Answer json = client->raw("GET " + target + " HTTP/1.1\r\n" + client->standardFields()
                                               + "Accept: application/json\r\nConnection: close\r\n\r\n");
    QCOMPARE(json.status, 200);
    QCOMPARE(json.json().value(QStringLiteral("type")).toString(), QStringLiteral("zrim"));
    QCOMPARE(json.json().value(QStringLiteral("links")).toVariant().toStringList(), zrim);

    // The default type is http; a time range keeps the files published in it.
    QCOMPARE(lines(client->get("/api/v1/links").body), *core().linkLines(HttpLinkType));
    // Both bounds are tried with a time long before any publication: as from it keeps all three
    // files, as to it keeps none.
    QCOMPARE(lines(client->get("/api/v1/links?from=2000-01-01T00:00:00Z").body).size(), 3);
    QCOMPARE(lines(client->get("/api/v1/links?to=2000-01-01T00:00:00Z").body).size(), 0);
    // The time is in UTC, so its ISO text ends in Z and has no + sign, which a query could read as
    // a blank.
    const QByteArray future = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate).toLatin1();
    QCOMPARE(lines(client->get("/api/v1/links?from=" + future).body).size(), 0);
    QCOMPARE(client->get("/api/v1/links?directory=/nowhere").status, 404);
}

void TestWebApi::noTokenMadeYet()
{
    // A program folder whose settings hold no token: every call says how to make one.
    QSettings(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat).remove(QStringLiteral("ApiTokenHash"));
    // The temporary QSettings object above is gone by the end of its statement and its destructor
    // writes the change out, so start reads a file without the token.
    api->start();
    QVERIFY(api->isRunning());
    ApiClient fresh(api->port());
    for (const QByteArray &target : {QByteArray("/api/v1/status"), QByteArray("/metrics")}) {
        const ApiClient::Answer answer = fresh.get(target);
        QCOMPARE(answer.status, 403);
        QCOMPARE(answer.error(),
                 QStringLiteral("No API token has been made yet. Make one on the server with: zrim-source-server --api-token"));
    }
    // The dashboard's page needs none: it is where the token is pasted.
    QCOMPARE(fresh.get("/").status, 200);
}

void TestWebApi::wrongTokensBanTheAddress()
{
    // A request without a token is refused but not counted as a failure: were it counted, the ban
    // would begin with the fourth guess and the fifth would not get 401.
    ApiClient anonymous(api->port());
    const ApiClient::Answer none = anonymous.get("/api/v1/status");
    QCOMPARE(none.status, 401);
    QCOMPARE(none.fields.value("www-authenticate"), QByteArray("Bearer"));
    ApiClient guesser(api->port());
    guesser.setToken(QStringLiteral("guess"));
    // The expected warning has to be announced before it comes, and the test fails if it does not
    // come at all.
    QTest::ignoreMessage(QtWarningMsg, "Remote control: 127.0.0.1 is banned for an hour after 5 wrong tokens within 10 minutes");
    // The fifth guess still gets 401; the ban it causes meets the next request.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const ApiClient::Answer answer = guesser.get("/api/v1/status");
        QCOMPARE(answer.status, 401);
        QCOMPARE(answer.error(), QStringLiteral("Wrong token"));
    }
    // From then on the address gets nothing, not even with the right token.
    const ApiClient::Answer banned = client->get("/api/v1/status");
    QCOMPARE(banned.status, 429);
    QVERIFY(banned.error().startsWith(QLatin1String("Too many failed attempts")));
    // The field counts in seconds what is left of 3600; the bound of 3500 leaves a slow run 100
    // seconds.
    QVERIFY(banned.fields.value("retry-after").toInt() > 3500);
    QCOMPARE(client->get("/").status, 429);
}

void TestWebApi::foreignHostIsMisdirected()
{
    // The second host only begins like a loopback address, and the empty one stands for a request
    // with no Host field.
    const QList<QByteArray> hosts{"attacker.example:" + QByteArray::number(api->port()), "127.0.0.1.attacker.example", ""};
    for (const QByteArray &host : hosts) {
        const QByteArray hostField = host.isEmpty() ? QByteArray() : "Host: " + host + "\r\n";
        // Three hosts and two targets make six requests, each with a wrong token, yet the check
        // after the loop must still find the address free.
        for (const QByteArray &target : {QByteArray("/api/v1/status"), QByteArray("/")}) {
            const ApiClient::Answer answer = client->raw("GET " + target + " HTTP/1.1\r\n" + hostField
                                                         + "Authorization: Bearer x\r\nConnection: close\r\n\r\n");
            QCOMPARE(answer.status, 421);
        }
    }
    // Not a failure of the token: the address is not banned for them.
    QCOMPARE(client->get("/api/v1/status").status, 200);
    // A name the operator lists is one of the listener's.
    QSettings(fixture->path(QStringLiteral("config.ini")), QSettings::IniFormat)
        .setValue(QStringLiteral("ApiHosts"), QStringLiteral("seeder.example.org, other.example"));
    // Called on the running listener so that it takes up the names just written.
    api->start();
    ApiClient named(api->port());
    const ApiClient::Answer answer =
        named.raw("GET / HTTP/1.1\r\nHost: seeder.example.org:8443\r\nConnection: close\r\n\r\n");
    // Port 8443 is not the listener's, so the name alone decides, as behind a proxy that forwards
    // the Host it was asked for.
    QCOMPARE(answer.status, 200);
}

void TestWebApi::foreignOriginChangesNothing()
{
    // The files are written but not published, so the core can show afterwards whether the refused
    // request did anything.
    const QString dir = writeFilms();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("path"), dir}}).toJson(QJsonDocument::Compact);
    // The header is left open, without its blank line, so that each use can add its own Origin.
    // The standard fields give the right Host and token, which leaves the origin as the one thing
    // that differs.
    const QByteArray request = "POST /api/v1/directories HTTP/1.1\r\n" + client->standardFields()
                             + "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                             + "\r\nConnection: close\r\n";
    const ApiClient::Answer foreign = client->raw(request + "Origin: http://attacker.example\r\n\r\n" + body);
    QCOMPARE(foreign.status, 403);
    QCOMPARE(foreign.error(), QStringLiteral("Foreign origin: http://attacker.example"));
    // The core is asked as well, since the status alone would not show that nothing was done.
    QVERIFY(!core().isPublicDirectory(dir));
    // The dashboard's own origin changes.
    const ApiClient::Answer own = client->raw(request + "Origin: http://" + host() + "\r\n\r\n" + body);
    QCOMPARE(own.status, 200);
    QVERIFY(core().isPublicDirectory(dir));
}

void TestWebApi::newTokenReplacesTheOld()
{
    QCOMPARE(client->get("/api/v1/status").status, 200);
    const QString first = token;
    // The new token counts at once, without another start, and the old one fails from then on.
    const QString second = core().makeApiToken();
    QVERIFY(second != first);
    QCOMPARE(client->get("/api/v1/status").status, 401);
    client->setToken(second);
    QCOMPARE(client->get("/api/v1/status").status, 200);
    // The settings keep the salted hash, never a token.
    QFile config(fixture->path(QStringLiteral("config.ini")));
    QVERIFY(config.open(QIODevice::ReadOnly));
    const QByteArray stored = config.readAll();
    QVERIFY(stored.contains("ApiTokenHash=sha256:"));
    QVERIFY(!stored.contains(first.toLatin1()));
    QVERIFY(!stored.contains(second.toLatin1()));
}

// These requests carry no token and still get 431, 413 or 400 and not 401, so size and form are
// judged first. The rows are built before init has run, so oversizedRequests adds the Host field
// once the port is known.
void TestWebApi::oversizedRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::newRow("header") << QByteArray("GET /api/v1/status HTTP/1.1\r\nX-Filler: " + QByteArray(9000, 'a') + "\r\n\r\n")
                            << 431;
    QTest::newRow("body") << QByteArray("POST /api/v1/directories HTTP/1.1\r\nContent-Length: 70000\r\n\r\n"
                                        + QByteArray(70000, ' '))
                          << 413;
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
}

void TestWebApi::oversizedRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    const QByteArray hostField = "Host: " + host() + "\r\n";
    // Host goes in right after the first line: in "HELLO\r\n\r\n" the CRLF is at 5, so it is
    // inserted at 7. Without it the request could be refused for its host instead.
    request.insert(request.indexOf("\r\n") + 2, hostField);
    QCOMPARE(client->raw(request).status, status);
    QCOMPARE(client->get("/api/v1/status").status, 200);
}

// What the events stream tells while a folder is published and removed: each file queued,
// then its progress, then published; then every file and the directory removed.
void TestWebApi::eventsFollowAPublication()
{
    // The stream is opened and hello read before anything is published, so no event of the
    // publication can come before the stream is there.
    std::unique_ptr<ApiClient::Events> events = client->events();
    const ApiClient::Events::Event hello = events->next(deadlineMs);
    QCOMPARE(hello.name, QStringLiteral("hello"));
    QCOMPARE(events->status(), 200);
    QCOMPARE(events->fields().value("content-type"), QByteArray("text/event-stream; charset=utf-8"));
    QCOMPARE(events->fields().value("x-frame-options"), QByteArray("DENY"));

    // Nothing reads events while publishFilms waits; they gather on the stream's connection until
    // next asks for them.
    const QString dir = publishFilms();
    QStringList seen; // "name path"
    QSet<QString> published;
    quint64 lastId = 0;
    bool statusSeen = false;
    // The place of status events among the others is not fixed, so the loop waits for both: three
    // different published paths and at least one status. An event without a name means the
    // deadline passed, and the list so far is shown.
    while (published.size() < 3 || !statusSeen) {
        const ApiClient::Events::Event event = events->next(deadlineMs);
        QVERIFY2(!event.name.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));
        // Ids must rise strictly. lastId begins at 0, the value of an event with no id, so an
        // event without one fails here too.
        QVERIFY(event.id > lastId);
        lastId = event.id;
        if (event.name == QLatin1String("status")) {
            statusSeen = true;
            continue;
        }
        const QString path = event.data.value(QStringLiteral("path")).toString();
        seen.append(event.name + QLatin1Char(' ') + path);
        if (event.name == QLatin1String("filePublished")) {
            published.insert(path);
            QCOMPARE(event.data.value(QStringLiteral("infoHash")).toString().size(), 40);
        }
    }
    // The directory joins as its files are queued, before any of them is published.
    const qsizetype added = seen.indexOf(QStringLiteral("directoryAdded ") + dir);
    // The pattern finds the first file published, whatever its name, so the directory has to be
    // ahead of all three.
    QVERIFY2(added >= 0 && added < seen.indexOf(QRegularExpression(QStringLiteral("^filePublished .*"))),
             qPrintable(seen.join(QLatin1Char('\n'))));
    for (const QString &file : {dir + "/one.mkv", dir + "/sub/two.mp4", dir + "/" + QString::fromLatin1(xssName)}) {
        const qsizetype queued = seen.indexOf(QStringLiteral("fileQueued ") + file);
        const qsizetype progress = seen.indexOf(QStringLiteral("fileProgress ") + file);
        const qsizetype done = seen.indexOf(QStringLiteral("filePublished ") + file);
        // indexOf gives -1 for a missing event. As queued is at least 0 and each next index must
        // be greater, the chain also proves that all three events came.
        QVERIFY2(queued >= 0 && queued < progress && progress < done, qPrintable(seen.join(QLatin1Char('\n'))));
    }

    QCOMPARE(client->send("DELETE", "/api/v1/directories", QJsonDocument(QJsonObject{{QStringLiteral("path"), dir}}).toJson())
                 .status,
             200);
    QStringList removal;
    while (!removal.contains(QStringLiteral("directoryRemoved ") + dir)) {
        const ApiClient::Events::Event event = events->next(deadlineMs);
        QVERIFY2(!event.name.isEmpty(), qPrintable(removal.join(QLatin1Char('\n'))));
        if (event.name != QLatin1String("status"))
            removal.append(event.name + QLatin1Char(' ') + event.data.value(QStringLiteral("path")).toString());
    }
    // directoryRemoved ended the loop, so the three removals counted here all came before it.
    QCOMPARE(removal.filter(QStringLiteral("fileRemoved ")).size(), 3);
    QCOMPARE(removal.last(), QStringLiteral("directoryRemoved ") + dir);
}

void TestWebApi::metricsParseAsPrometheusText()
{
    const QString dir = publishFilms();
    // The first entry is the film with the XSS name, as filesCarryTheirLinks shows, yet it is
    // fetched next as one.mkv: the hash picks the file, not the name.
    const QString hash = core().files(dir)->first().infoHash;
    QCOMPARE(CoreFixture::fetch(httpPort, "/" + hash.toLatin1() + "/one.mkv", CoreFixture::Answer::StatusLine),
             QByteArray("HTTP/1.1 200 OK"));
    // This hash belongs to none of the films; it gives the single 404 that the expected figures
    // below count.
    QCOMPARE(CoreFixture::fetch(httpPort, "/" + QByteArray(40, '0') + "/gone.mkv", CoreFixture::Answer::StatusLine).left(12),
             QByteArray("HTTP/1.1 404"));
    // The session counters come with the engine's next report.
    QTRY_VERIFY_WITH_TIMEOUT(client->get("/metrics").body.contains("zrim_seeding_torrents 3"), deadlineMs);
    const ApiClient::Answer answer = client->get("/metrics");
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.fields.value("content-type"), QByteArray("text/plain; version=0.0.4; charset=utf-8"));

    QFile text(fixture->path(QStringLiteral("metrics.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write(answer.body) == answer.body.size());
    text.close();
    QProcess parser;
    // A Prometheus parser in its own process judges the text, so the format is held to more than
    // this test's own reading. Its path is fixed and the script comes from the source tree.
    parser.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(ZRIM_SOURCE_DIR "/tests/webapi/parse_metrics.py"), text.fileName()});
    // This wait does not run the listener, and need not: the parser reads the saved file and asks
    // nothing of it.
    QVERIFY(parser.waitForFinished(30000));
    // Exit code 3 is the script's sign that its library is missing; the test is skipped then, and
    // other codes but 0 are failures.
    if (parser.exitCode() == 3)
        QSKIP("python3-prometheus-client is not installed (scripts/install-deps --test installs it)");
    QVERIFY2(parser.exitCode() == 0, parser.readAllStandardError().constData());
    const QJsonObject samples = QJsonDocument::fromJson(parser.readAllStandardOutput()).object();

    const QList<std::pair<QString, double>> expected{
        {QStringLiteral("zrim_build_info{version=9.8.7}"), 1},
        {QStringLiteral("zrim_public_directories"), 1},
        {QStringLiteral("zrim_media_files"), 3},
        {QStringLiteral("zrim_published_files"), 3},
        {QStringLiteral("zrim_waiting_files"), 0},
        {QStringLiteral("zrim_failed_files"), 0},
        {QStringLiteral("zrim_seeding_torrents"), 3},
        {QStringLiteral("zrim_bittorrent_peers{transport=all}"), 0},
        {QStringLiteral("zrim_bittorrent_peers{transport=utp}"), 0},
        {QStringLiteral("zrim_http_serving"), 1},
        {QStringLiteral("zrim_http_responses_total{code=404}"), 1},
    };
    // A missing sample reads as -1. With the usual default of 0 the rows that expect 0 would pass
    // even when the sample is not there.
    for (const auto &[name, value] : expected)
        QVERIFY2(samples.value(name).toDouble(-1) == value,
                 qPrintable(name + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(samples).toJson())));
    QVERIFY(samples.value(QStringLiteral("zrim_http_responses_total{code=200}")).toDouble() >= 1);
    QVERIFY(samples.value(QStringLiteral("zrim_http_sent_bytes_total")).toDouble() > 0);
    QVERIFY(samples.contains(QStringLiteral("zrim_bittorrent_sent_payload_bytes_total")));
    QVERIFY(samples.contains(QStringLiteral("zrim_disk_queued_jobs")));
    QVERIFY(samples.contains(QStringLiteral("zrim_dht_nodes")));
    QVERIFY(samples.contains(QStringLiteral("zrim_tracker_queued_announces")));
    // The counter's samples end in _total, while its type is listed under the name without that
    // ending.
    QCOMPARE(samples.value(QStringLiteral("TYPE zrim_http_responses")).toString(), QStringLiteral("counter"));
    QCOMPARE(samples.value(QStringLiteral("TYPE zrim_bittorrent_sent_payload_bytes")).toString(), QStringLiteral("counter"));
    QCOMPARE(samples.value(QStringLiteral("TYPE zrim_seeding_torrents")).toString(), QStringLiteral("gauge"));
    // No figure is labelled by torrent.
    QVERIFY(!answer.body.contains(hash.toLatin1()));
    QVERIFY(!answer.body.contains(hash.toLower().toLatin1()));
}

// A player that streams a file is a viewer of the peers' call while its answer lasts, and the
// status and the file's transfer count what HTTP sent it; once it hangs up it is gone.
void TestWebApi::viewersWhileAPlayerStreams()
{
    // Far more than loopback's socket buffers hold, so that the answer lasts while the player
    // reads nothing more; sparse, so it costs no disk.
    const qint64 size = 256 * 1024 * 1024;
    const QString dir = fixture->path(QStringLiteral("films"));
    // writeFile makes the empty file and gives its path; resize then stretches it to 256 MiB
    // without writing any data.
    QVERIFY(QFile::resize(fixture->writeFile(QStringLiteral("films/long.mkv"), QByteArray()), size));
    QVERIFY(core().publishDirectory(dir).success);
    QTRY_COMPARE_WITH_TIMEOUT(core().status().publishedFiles, 1, deadlineMs);
    const QString hash = core().files(dir)->first().infoHash;

    QTcpSocket player;
    // A full read buffer makes Qt stop reading the socket, so the server's sending is held back by
    // the player.
    player.setReadBufferSize(64 * 1024);
    player.connectToHost(QHostAddress::LocalHost, httpPort);
    QVERIFY(player.waitForConnected(deadlineMs));
    player.write("GET /" + hash.toLatin1() + "/long.mkv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(player.waitForReadyRead(deadlineMs));
    // It reads on slowly, as a player does, so the server never finds the answer stalled.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, &player, [&player] { player.read(64 * 1024); });
    // At most 64 KiB every 100 ms is 640 KiB a second; the whole film would take nearly seven
    // minutes, so it is still under way during the checks. The timer fires only while this
    // thread's events run, as they do in ApiClient's waits.
    reader.start(100);

    const auto viewers = [this] { return client->get("/api/v1/peers").json().value(QStringLiteral("viewers")).toArray(); };
    // The size is checked first, as first() needs an array that is not empty. Bytes are waited for
    // too, because the viewer may be listed before its count has moved.
    QTRY_VERIFY_WITH_TIMEOUT(viewers().size() == 1 && viewers().first()[QStringLiteral("bytesSent")].toDouble() > 0,
                             deadlineMs);
    const QJsonObject viewer = viewers().first().toObject();
    // country is an empty text for a loopback address, and it has to be there: an absent field
    // would not equal it.
    QVERIFY2(containsFields(viewer, QJsonObject{{QStringLiteral("address"), QStringLiteral("127.0.0.1")},
                                                {QStringLiteral("country"), QString()},
                                                {QStringLiteral("infoHash"), hash},
                                                {QStringLiteral("path"), QDir::toNativeSeparators(dir + "/long.mkv")},
                                                {QStringLiteral("name"), QStringLiteral("long.mkv")}}),
             QJsonDocument(viewer).toJson().constData());
    // Less than the file's size shows that the answer is still being sent.
    QVERIFY(viewer[QStringLiteral("bytesSent")].toDouble() < double(size));
    QVERIFY(viewer[QStringLiteral("rate")].toDouble() >= 0);
    QVERIFY(QDateTime::fromString(viewer[QStringLiteral("since")].toString(), Qt::ISODate).isValid());
    QVERIFY(viewer[QStringLiteral("id")].toDouble() > 0);

    QCOMPARE(client->get("/api/v1/status").json()[QStringLiteral("viewers")].toInt(), 1);
    const QJsonObject transfer = client->get("/api/v1/transfers").json()[QStringLiteral("transfers")][0].toObject();
    QVERIFY2(transfer[QStringLiteral("httpBytes")].toDouble() > 0, QJsonDocument(transfer).toJson().constData());
    // The newlines on both sides hold the match to a whole line, so a value such as 10 does not
    // pass for 1.
    QVERIFY(client->get("/metrics").body.contains("\nzrim_http_viewers 1\n"));

    reader.stop();
    player.abort();
    QTRY_VERIFY_WITH_TIMEOUT(viewers().isEmpty(), deadlineMs);
    QCOMPARE(client->get("/api/v1/status").json()[QStringLiteral("viewers")].toInt(), 0);
    // The rates count the last second's bytes: they fall to nothing at the next report.
    QTRY_COMPARE_WITH_TIMEOUT(client->get("/api/v1/status").json()[QStringLiteral("http")][QStringLiteral("rate")].toInt(),
                              0, deadlineMs);
    const QJsonObject ended = client->get("/api/v1/transfers").json()[QStringLiteral("transfers")][0].toObject();
    QCOMPARE(ended[QStringLiteral("httpRate")].toInt(), 0);
    QVERIFY(ended[QStringLiteral("httpBytes")].toDouble() > 0);
}

void TestWebApi::offAndUnusable()
{
    const QString config = fixture->path(QStringLiteral("config.ini"));
    QSettings(config, QSettings::IniFormat).setValue(QStringLiteral("ApiPort"), 0);
    // Port 0 turns the listener off instead of asking the system for a free port, and that counts
    // as success: start returns true though nothing runs.
    QVERIFY(api->start());
    QVERIFY(!api->isRunning());
    QCOMPARE(api->port(), quint16(0));

    // The core's HTTP server holds this port on the same address, so listening there has to fail.
    QSettings(config, QSettings::IniFormat).setValue(QStringLiteral("ApiPort"), httpPort);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Remote control: cannot listen on ")));
    QVERIFY(!api->start());
    QVERIFY(!api->isRunning());
    QVERIFY2(api->problem().endsWith(QLatin1String("Address already in use")), qPrintable(api->problem()));

    // ApiPort still names the taken port, yet the problem told is the address, so the address is
    // judged before listening is tried.
    QSettings(config, QSettings::IniFormat).setValue(QStringLiteral("ApiAddress"), QStringLiteral("everywhere"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Remote control: cannot listen on ")));
    QVERIFY(!api->start());
    QCOMPARE(api->problem(), QStringLiteral("everywhere is no IP address"));
}

// As a class with Q_OBJECT is declared in this source file, its moc output has to be included at
// the end.
QTEST_GUILESS_MAIN(TestWebApi)
#include "tst_webapi.moc"
