/*
 * Checks how an HTTP request target is turned into a route and how a route is turned into the
 * object that produces the answer, without opening a socket. Both table-driven tests build their
 * headers from a literal request text. The routing test also checks what the router leaves in the
 * header: the 40-character token under the key "torrent", or no such key when the request is bad.
 */
#include "httpserver/HttpBadRequest.h"
#include "httpserver/HttpRequestHeader.h"
#include "httpserver/HttpRouter.h"
#include "httpserver/HttpServerState.h"
#include "httpserver/HttpTorrentFile.h"
#include "httpserver/HttpTorrentMetadata.h"

#include <QTest>

Q_DECLARE_METATYPE(RouteType)

namespace {

const QString hash = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");

HttpRequestHeader requestFor(const QString &target)
{
    // A target is inserted as it stands, so a blank in it has to be written %20. A second chained
    // arg() would take such escapes for place markers.
    return HttpRequestHeader(QStringLiteral("GET %1 HTTP/1.1\r\nHost: h\r\n\r\n").arg(target));
}

} // namespace

class TestHttpRouter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void route_data();
    void route();
    void createHttpFile_data();
    void createHttpFile();
};

void TestHttpRouter::initTestCase()
{
    // Producers log their requests; none of that matters here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

void TestHttpRouter::route_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<RouteType>("expected");
    QTest::addColumn<QString>("token");

    const QString zs(40, QLatin1Char('z'));
    QTest::newRow("link path") << "/" + hash + "/movie.mp4" << RouteTorrentFile << hash;
    QTest::newRow("TORRENT") << "/" + hash + "/TORRENT" << RouteTorrentMetadata << hash;
    QTest::newRow("torrent in lower case") << "/" + hash + "/torrent" << RouteTorrentFile << hash;
    QTest::newRow("token anywhere") << "/a/b/c-" + hash + ".mp4" << RouteTorrentFile << hash;
    QTest::newRow("token without name") << "/" + hash << RouteTorrentFile << hash;
    QTest::newRow("absolute form") << "http://h:3200/" + hash + "/x" << RouteTorrentFile << hash;
    // %30%31 decodes to "01", the first two characters of hash; mid(2) supplies the other 38, so
    // the token is complete only after decoding.
    QTest::newRow("percent-encoded token") << "/%30%31" + hash.mid(2) + "/x" << RouteTorrentFile << hash;
    QTest::newRow("percent-encoded slash") << "/" + hash + "%2FTORRENT" << RouteTorrentMetadata << hash;
    QTest::newRow("trailing blank trimmed") << "/" + hash + "/TORRENT%20%09" << RouteTorrentMetadata << hash;
    QTest::newRow("query is not the path") << "/x?t=" + hash << RouteBadRequest << QString();
    QTest::newRow("root") << "/" << RouteBadRequest << QString();
    QTest::newRow("favicon") << "/favicon.ico" << RouteBadRequest << QString();
    QTest::newRow("blank path") << "%20" << RouteBadRequest << QString();
    QTest::newRow("39 characters") << "/" + hash.left(39) + "/x" << RouteBadRequest << QString();
    // Two runs of 20 characters: the dash ends the first, and they are not joined into 40.
    QTest::newRow("run broken by a dash") << "/" + hash.left(20) + "-" + hash.mid(20) << RouteBadRequest << QString();
    QTest::newRow("forty z's") << "/" + zs + "/x" << RouteTorrentFile << zs;
    QTest::newRow("longer run gives its first 40") << "/" + hash + "89ab" << RouteTorrentFile << hash;
    QTest::newRow("underscores count") << "/" + QString(40, QLatin1Char('_')) << RouteTorrentFile << QString(40, QLatin1Char('_'));
    // The bracket of the IPv6 host is never closed, so the URL does not parse and the complete
    // token in it must not count.
    QTest::newRow("invalid URL") << "http://[::1/" + hash << RouteBadRequest << QString();
}

void TestHttpRouter::route()
{
    QFETCH(QString, target);
    QFETCH(RouteType, expected);
    QFETCH(QString, token);
    HttpRequestHeader header = requestFor(target);
    QVERIFY(header.isValid());
    // The :: is needed because the test method of the same name hides the free function here.
    QCOMPARE(::route(header), expected);
    // An absent key and an empty value would compare equal below, so presence is checked
    // separately.
    QCOMPARE(header.hasKey(QStringLiteral("torrent")), !token.isEmpty());
    QCOMPARE(header.value(QStringLiteral("torrent")), token);
}

void TestHttpRouter::createHttpFile_data()
{
    QTest::addColumn<RouteType>("type");
    QTest::addColumn<QByteArray>("className");

    QTest::newRow("file") << RouteTorrentFile << QByteArray(typeid(HttpTorrentFile).name());
    QTest::newRow("metadata") << RouteTorrentMetadata << QByteArray(typeid(HttpTorrentMetadata).name());
    QTest::newRow("bad request") << RouteBadRequest << QByteArray(typeid(HttpBadRequest).name());
    QTest::newRow("unknown value") << RouteType(7) << QByteArray(typeid(HttpBadRequest).name());
}

void TestHttpRouter::createHttpFile()
{
    QFETCH(RouteType, type);
    QFETCH(QByteArray, className);
    HttpServerState server;
    // Each row passes the same valid target, so only the type can decide the class.
    const std::unique_ptr<AbstractHttpFile> producer = ::createHttpFile(type, requestFor("/" + hash), server);
    QVERIFY(producer);
    // Dereferencing gives the dynamic class of the object; typeid of the pointer itself would be
    // the same for each row.
    QCOMPARE(QByteArray(typeid(*producer).name()), className);
    QCOMPARE(producer->state(), int(AbstractHttpFile::NotStarted));
}

QTEST_GUILESS_MAIN(TestHttpRouter)
#include "tst_httprouter.moc"
