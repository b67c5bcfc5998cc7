/*
 * Calls the token functions, the ban book, the gate, the JSON depth counter and the dashboard file
 * lookup directly, with made-up requests. Times are passed in as arguments, so the end of an
 * hour's ban is checked without waiting for it. A slot ending in _data builds a table, and Qt Test
 * runs the slot it is named after once for each row. Gate rows go through gateRequest into
 * ApiGate::check, and the refusal is compared by its status and by the text errorOf reads from it.
 * The tests share no objects, so none depends on another having run.
 */
#include "core/ApiToken.h"
#include "webapi/AddressBans.h"
#include "webapi/ApiGate.h"
#include "webapi/ApiRoutes.h"
#include "webapi/DashboardFiles.h"

#include <QJsonDocument>
#include <QTest>

#include <set>

namespace {

using Clock = AddressBans::Clock;

// The request gets no origin or authorization here, so a test adds them only when its row has
// them. Both addresses come from a range kept for documentation; neither is loopback.
GateRequest gateRequest(const char *method, const char *host)
{
    GateRequest request;
    request.method = method;
    request.host = host;
    request.clientAddress = "192.0.2.10";
    request.localAddress = "192.0.2.1";
    request.needsToken = true;
    return request;
}

QString errorOf(const ApiResponse &response)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).object().value(QStringLiteral("error")).toString();
}

} // namespace

// The listener's checks and books without a socket: bans, hosts, origins, tokens, the depth
// of a body and the dashboard's file names.
class TestApiGate : public QObject
{
    Q_OBJECT

private slots:
    void tokenMatchesOnlyItself();
    void fifthFailureWithinTheWindowBans();
    void banEndsAfterAnHour();
    void booksStayBounded();
    void hosts_data();
    void hosts();
    void checksInOrder_data();
    void checksInOrder();
    void jsonDepth_data();
    void jsonDepth();
    void dashboardPaths_data();
    void dashboardPaths();
};

// The length follows from the encoding: 256 bits are 32 bytes, 30 of them give 40 characters and
// the last two give three more, 43 in all.
void TestApiGate::tokenMatchesOnlyItself()
{
    const ApiToken::Made first = ApiToken::make();
    const ApiToken::Made second = ApiToken::make();
    // 256 bits of base64url without padding.
    QCOMPARE(first.token.size(), 43);
    QVERIFY(first.token != second.token);
    QVERIFY(first.record.startsWith(QLatin1String("sha256:")));
    QVERIFY(!first.record.contains(first.token));
    // Each record has its own salt: the same token never gives the same record.
    QVERIFY(first.record.section(QLatin1Char(':'), 1, 1) != second.record.section(QLatin1Char(':'), 1, 1));

    QVERIFY(ApiToken::matches(first.record, first.token.toLatin1()));
    QVERIFY(!ApiToken::matches(first.record, second.token.toLatin1()));
    QVERIFY(!ApiToken::matches(second.record, first.token.toLatin1()));
    QVERIFY(!ApiToken::matches(first.record, first.token.toLatin1().chopped(1)));
    QVERIFY(!ApiToken::matches(first.record, QByteArray()));
    // With no record kept, or one that cannot be read as a record, a token must be refused and not
    // taken as matching.
    QVERIFY(!ApiToken::matches(QString(), first.token.toLatin1()));
    QVERIFY(!ApiToken::matches(QStringLiteral("sha256:zz:zz"), first.token.toLatin1()));
    // section from field 1 to the end keeps the right salt and hash, so the scheme's name alone
    // makes this record fail.
    QVERIFY(!ApiToken::matches(QStringLiteral("md5:") + first.record.section(QLatin1Char(':'), 1),
                               first.token.toLatin1()));
}

// With failures at minutes 0, 1, 2, 3 and 10, the one at 0 is exactly ten minutes old and no
// longer counts, which leaves four. One second later the failures at 1, 2, 3, 10 and 10:01 make
// five and the ban begins. It ends at 70:01, so at minute 11 there are 59 minutes and one second
// left.
void TestApiGate::fifthFailureWithinTheWindowBans()
{
    AddressBans bans;
    const Clock::time_point start = Clock::now();
    // Four failures, the first of which leaves the window before the fifth comes.
    QVERIFY(!bans.fail("198.51.100.1", start));
    for (int i = 1; i <= 3; ++i)
        QVERIFY(!bans.fail("198.51.100.1", start + std::chrono::minutes(i)));
    QVERIFY(!bans.fail("198.51.100.1", start + std::chrono::minutes(10)));
    QCOMPARE(bans.bannedFor("198.51.100.1", start + std::chrono::minutes(10)), Clock::duration::zero());
    // Another address is counted apart.
    for (int i = 0; i < 4; ++i)
        QVERIFY(!bans.fail("198.51.100.2", start));
    QVERIFY(bans.fail("198.51.100.1", start + std::chrono::minutes(10) + std::chrono::seconds(1)));
    QCOMPARE(bans.bannedFor("198.51.100.1", start + std::chrono::minutes(11)),
             std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(59) + std::chrono::seconds(1)));
    QCOMPARE(bans.bannedFor("198.51.100.2", start), Clock::duration::zero());
}

void TestApiGate::banEndsAfterAnHour()
{
    AddressBans bans;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < AddressBans::maxFailures; ++i)
        bans.fail("2001:db8::1", start);
    QVERIFY(bans.bannedFor("2001:db8::1", start + std::chrono::minutes(59)) > Clock::duration::zero());
    // The end is exclusive: at exactly one hour nothing is left of the ban.
    QCOMPARE(bans.bannedFor("2001:db8::1", start + std::chrono::hours(1)), Clock::duration::zero());
    // The count starts again after a ban.
    QVERIFY(!bans.fail("2001:db8::1", start + std::chrono::hours(1)));
}

void TestApiGate::booksStayBounded()
{
    AddressBans bans;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < AddressBans::maxAddresses; ++i)
        bans.fail("10.0.0." + std::to_string(i), start);
    // The book is full of recent failures: a new address makes room among them.
    for (int i = 0; i < AddressBans::maxFailures; ++i)
        bans.fail("203.0.113.9", start);
    // A ban here shows that the new address got an entry and kept it through all its failures,
    // though the book was full.
    QVERIFY(bans.bannedFor("203.0.113.9", start) > Clock::duration::zero());
    // A ban is never given up for room.
    for (std::size_t i = 0; i < 2 * AddressBans::maxAddresses; ++i)
        bans.fail("10.1.0." + std::to_string(i), start + std::chrono::minutes(20));
    // The check at minute 30 lies well before the ban's end at minute 60, so zero would mean that
    // the flood at minute 20 had pushed it out.
    QVERIFY(bans.bannedFor("203.0.113.9", start + std::chrono::minutes(30)) > Clock::duration::zero());
}

void TestApiGate::hosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("known");
    QTest::newRow("loopback name") << "localhost:3201" << true;
    QTest::newRow("loopback name, capitals") << "LocalHost" << true;
    QTest::newRow("loopback IPv4") << "127.0.0.1:3201" << true;
    QTest::newRow("other loopback IPv4") << "127.1.2.3" << true;
    QTest::newRow("loopback IPv6") << "[::1]:3201" << true;
    QTest::newRow("the local address") << "192.0.2.1:3201" << true;
    QTest::newRow("another address") << "192.0.2.2:3201" << false;
    QTest::newRow("a listed name") << "seeder.example.org:8443" << true;
    QTest::newRow("a listed name, capitals") << "SEEDER.example.org" << true;
    QTest::newRow("a name of the listed one") << "evil.seeder.example.org" << false;
    // In DNS rebinding a foreign name is made to resolve to this machine, and the Host field still
    // shows that foreign name.
    QTest::newRow("a rebinding name") << "attacker.example:3201" << false;
    QTest::newRow("localhost as a subdomain") << "localhost.attacker.example" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("unclosed bracket") << "[::1" << false;
}

void TestApiGate::hosts()
{
    QFETCH(QString, host);
    QFETCH(bool, known);
    QCOMPARE(ApiGate::isKnownHost(host.toStdString(), "192.0.2.1", {QStringLiteral("seeder.example.org")}), known);
}

// The order shows where a row breaks two rules: the foreign host comes with a wrong token and
// still gets 421, so the host is checked before the token.
void TestApiGate::checksInOrder_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("origin");        // "-": none
    QTest::addColumn<QString>("authorization"); // "-": none; "TOKEN": the right one
    QTest::addColumn<bool>("tokenMade");
    QTest::addColumn<int>("status"); // 0: passes
    QTest::addColumn<QString>("error");
    QTest::newRow("right token") << "GET" << "127.0.0.1:3201" << "-" << "Bearer TOKEN" << true << 0 << "";
    QTest::newRow("scheme in small letters") << "GET" << "localhost" << "-" << "bearer TOKEN" << true << 0 << "";
    QTest::newRow("no token made") << "GET" << "localhost" << "-" << "Bearer TOKEN" << false << 403
                                   << "No API token has been made yet. Make one on the server with: zrim-source-server --api-token";
    QTest::newRow("no token") << "GET" << "localhost" << "-" << "-" << true << 401
                              << "This call needs a token: Authorization: Bearer TOKEN";
    QTest::newRow("wrong token") << "GET" << "localhost" << "-" << "Bearer nope" << true << 401 << "Wrong token";
    // The token itself is right here; the scheme alone makes it fail.
    QTest::newRow("basic scheme") << "GET" << "localhost" << "-" << "Basic TOKEN" << true << 401 << "Wrong token";
    QTest::newRow("foreign host first") << "GET" << "attacker.example" << "-" << "Bearer nope" << true << 421
                                        << "Unknown host: attacker.example";
    QTest::newRow("foreign origin on a change") << "POST" << "localhost:3201" << "http://attacker.example" << "Bearer TOKEN"
                                                << true << 403 << "Foreign origin: http://attacker.example";
    QTest::newRow("opaque origin on a change") << "DELETE" << "localhost:3201" << "null" << "Bearer TOKEN" << true << 403
                                               << "Foreign origin: null";
    // Scheme, host and port together make an origin, so the right host on port 3200 is foreign to
    // 3201.
    QTest::newRow("other port is another origin") << "PUT" << "localhost:3201" << "http://localhost:3200"
                                                  << "Bearer TOKEN" << true << 403 << "Foreign origin: http://localhost:3200";
    QTest::newRow("own origin on a change") << "POST" << "localhost:3201" << "http://localhost:3201" << "Bearer TOKEN"
                                            << true << 0 << "";
    QTest::newRow("own origin through TLS") << "DELETE" << "seeder.example.org" << "https://seeder.example.org"
                                            << "Bearer TOKEN" << true << 0 << "";
    QTest::newRow("another scheme") << "POST" << "localhost:3201" << "ftp://localhost:3201" << "Bearer TOKEN" << true
                                    << 403 << "Foreign origin: ftp://localhost:3201";
    // The same foreign origin that stops a POST lets this GET pass, as a read changes nothing.
    QTest::newRow("foreign origin on a read") << "GET" << "localhost:3201" << "http://attacker.example" << "Bearer TOKEN"
                                              << true << 0 << "";
}

void TestApiGate::checksInOrder()
{
    QFETCH(QString, method);
    QFETCH(QString, host);
    QFETCH(QString, origin);
    QFETCH(QString, authorization);
    QFETCH(bool, tokenMade);
    QFETCH(int, status);
    QFETCH(QString, error);
    const ApiToken::Made token = ApiToken::make();
    ApiGate gate;
    gate.setHostNames({QStringLiteral("seeder.example.org")});
    if (tokenMade)
        gate.setTokenRecord(token.record);
    GateRequest request = gateRequest(method.toLatin1().constData(), host.toLatin1().constData());
    if (origin != QLatin1String("-"))
        request.origin = origin.toStdString();
    // replace changes its object, so it works on a copy. TOKEN must be filled in here because the
    // token is made anew for every row; Bearer nope holds no such word and stays as it is.
    if (authorization != QLatin1String("-"))
        request.authorization = QString(authorization).replace(QLatin1String("TOKEN"), token.token).toStdString();
    const std::optional<ApiResponse> refusal = gate.check(request, Clock::now());
    // An empty optional means the request passed, which the table writes as 0.
    QCOMPARE(refusal ? int(refusal->status) : 0, status);
    if (refusal)
        QCOMPARE(errorOf(*refusal), error);
}

// The depth is the most brackets and braces open at once outside strings. In the nested row the
// object, the array, the inner object and the inner array make 4.
void TestApiGate::jsonDepth_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("depth");
    QTest::newRow("flat") << QByteArray(R"({"path": "/srv"})") << 1;
    QTest::newRow("brackets in a string") << QByteArray(R"({"path": "[[[{{{"})") << 1;
    // Were the escaped quote taken for the string's end, the three brackets after it would count
    // and give 4.
    QTest::newRow("escaped quote in a string") << QByteArray(R"({"path": "a\"[[["})") << 1;
    QTest::newRow("nested") << QByteArray(R"({"a": [{"b": [1]}]})") << 4;
    QTest::newRow("deep") << QByteArray(10000, '[') << 10000;
    QTest::newRow("not JSON") << QByteArray("path") << 0;
}

void TestApiGate::jsonDepth()
{
    QFETCH(QByteArray, text);
    QFETCH(int, depth);
    QCOMPARE(ApiRoutes::jsonDepth(text), depth);
}

void TestApiGate::dashboardPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("served");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("the page") << "/" << true << "text/html; charset=utf-8";
    QTest::newRow("the page by name") << "/index.html" << true << "text/html; charset=utf-8";
    QTest::newRow("a flag") << "/flags/de.png" << true << "image/png";
    QTest::newRow("a flag in capitals") << "/flags/DE.png" << false << "";
    QTest::newRow("no such flag") << "/flags/zz.png" << false << "";
    // The flag asked for exists, so the refusal here is for the way the path is written. The same
    // holds for the double slash before index.html.
    QTest::newRow("climbing out") << "/../flags/de.png" << false << "";
    QTest::newRow("climbing out, encoded") << "/%2e%2e/index.html" << false << "";
    QTest::newRow("a hidden name") << "/.index.html" << false << "";
    QTest::newRow("no such file") << "/nothing.js" << false << "";
    QTest::newRow("double slash") << "//index.html" << false << "";
}

void TestApiGate::dashboardPaths()
{
    QFETCH(QString, path);
    QFETCH(bool, served);
    QFETCH(QString, contentType);
    const std::optional<ApiResponse> file = DashboardFiles::file(path.toStdString());
    QCOMPARE(bool(file), served);
    if (file) {
        QCOMPARE(QString::fromStdString(file->contentType), contentType);
        QVERIFY(!file->body.empty());
    }
}

// The main made here runs a QCoreApplication and needs no display. The moc file must be included
// because a class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestApiGate)
#include "tst_apigate.moc"
