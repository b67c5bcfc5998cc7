/*
 * Checks the text of the links made for a published file, the host and port put into them, and the
 * web seed addresses derived from the settings. The link tests pass plain strings, while the
 * address tests go through an ApplicationSettings object kept in a temporary program folder.
 * init() has to point the program folder there before the settings are constructed, and cleanup()
 * takes things down in reverse. webSeeds() replaces the settings object after writing a
 * config.ini, so that its values come from the file.
 */
#include "app/ApplicationSettings.h"
#include "publish/PublishLinks.h"
#include "util/ProgramFolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The three links of a published file and the server address they carry.
class TestPublishLinks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void links_data();
    void links();
    void serverAddress_data();
    void serverAddress();
    void webSeeds_data();
    void webSeeds();

private:
    // Stands in as the program folder during a test, which keeps the tests away from a real
    // configuration. It has to outlive the store.
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ApplicationSettings> store;
};

// Forty upper-case hex digits, the length of a SHA-1 info-hash. The links are expected to carry it
// unchanged, in upper case.
static const QString hash = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");

void TestPublishLinks::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    setProgramFolder(folder->path());
    store = std::make_unique<ApplicationSettings>();
}

void TestPublishLinks::cleanup()
{
    // The settings go first, while their folder still exists. Then the program folder is cleared,
    // so that it does not name a folder about to be deleted.
    store.reset();
    setProgramFolder(QString());
    folder.reset();
}

void TestPublishLinks::links_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("http");
    QTest::addColumn<QString>("magnet");
    QTest::addColumn<QString>("zrim");

    // Expected texts are joined with +, never with arg(), so a placeholder in a name or address
    // cannot be filled in by the test itself.
    const QString a = QStringLiteral("10.0.0.5:3200");
    QTest::newRow("plain") << a << "Film.mkv"
        << "http://10.0.0.5:3200/" + hash + "/Film.mkv"
        << "magnet:?xt=urn:btih:" + hash + "&dn=Film.mkv"
        << "zrim://" + hash + "|Film.mkv";
    QTest::newRow("blanks stay blanks") << a << "My Film 2.mkv"
        << "http://10.0.0.5:3200/" + hash + "/My Film 2.mkv"
        << "magnet:?xt=urn:btih:" + hash + "&dn=My Film 2.mkv"
        << "zrim://" + hash + "|My Film 2.mkv";
    // Nothing is escaped, so the name may contain the separators. In the zrim link the first pipe
    // still ends the hash, because a hash of hex digits has none.
    QTest::newRow("ampersand and pipe unescaped") << a << "A&B|C.mkv"
        << "http://10.0.0.5:3200/" + hash + "/A&B|C.mkv"
        << "magnet:?xt=urn:btih:" + hash + "&dn=A&B|C.mkv"
        << "zrim://" + hash + "|A&B|C.mkv";
    QTest::newRow("placeholders in the name are not filled") << a << "Part %3 of %1 %2.mkv"
        << "http://10.0.0.5:3200/" + hash + "/Part %3 of %1 %2.mkv"
        << "magnet:?xt=urn:btih:" + hash + "&dn=Part %3 of %1 %2.mkv"
        << "zrim://" + hash + "|Part %3 of %1 %2.mkv";
    QTest::newRow("placeholder in the address") << "host%3:1" << "x.mkv"
        << "http://host%3:1/" + hash + "/x.mkv"
        << "magnet:?xt=urn:btih:" + hash + "&dn=x.mkv"
        << "zrim://" + hash + "|x.mkv";
    QTest::newRow("slash and non-ASCII name") << a << QStringLiteral("Sub_电影 é.mp4")
        << "http://10.0.0.5:3200/" + hash + QStringLiteral("/Sub_电影 é.mp4")
        << "magnet:?xt=urn:btih:" + hash + QStringLiteral("&dn=Sub_电影 é.mp4")
        << "zrim://" + hash + QStringLiteral("|Sub_电影 é.mp4");
    // The separators stay even when nothing follows them.
    QTest::newRow("empty name") << a << ""
        << "http://10.0.0.5:3200/" + hash + "/"
        << "magnet:?xt=urn:btih:" + hash + "&dn="
        << "zrim://" + hash + "|";
}

void TestPublishLinks::links()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    QFETCH(QString, http);
    QFETCH(QString, magnet);
    QFETCH(QString, zrim);
    QCOMPARE(httpLink(address, hash, name), http);
    QCOMPARE(magnetLink(hash, name), magnet);
    QCOMPARE(zrimLink(hash, name), zrim);
}

void TestPublishLinks::serverAddress_data()
{
    QTest::addColumn<int>("useWhat");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");

    QTest::newRow("address") << 0 << "films.example" << "192.168.1.20" << 3200 << "192.168.1.20:3200";
    QTest::newRow("domain") << 1 << "films.example" << "192.168.1.20" << 8080 << "films.example:8080";
    QTest::newRow("any non-zero choice takes the domain") << 2 << "films.example" << "192.168.1.20" << 80 << "films.example:80";
    // An empty choice is used as it is: there is no fallback to the other setting, and the port
    // still follows the colon.
    QTest::newRow("empty domain") << 1 << "" << "192.168.1.20" << 3200 << ":3200";
    QTest::newRow("stored empty address") << 0 << "films.example" << "" << 3200 << ":3200";
    // The same trap as in the links: filling "%1:%2" in two calls would put the port into the host
    // as well and give "a3201b:3201".
    QTest::newRow("placeholder in the host") << 1 << "a%2b" << "" << 3201 << "a%2b:3201";
}

void TestPublishLinks::serverAddress()
{
    QFETCH(int, useWhat);
    QFETCH(QString, domain);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, expected);
    ApplicationSettings *settings = store.get();
    settings->setUseWhat(useWhat);
    settings->setDomainName(domain);
    settings->setHttpAddress(address);
    settings->setHttpPort(quint16(port));
    // The leading :: is needed because the test slot of the same name hides the global function
    // here.
    QCOMPARE(::serverAddress(*settings), expected);
}

void TestPublishLinks::webSeeds_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("urls");

    const auto seed = [](const char *address) { return QStringLiteral("http://%1/%2/").arg(QLatin1String(address), hash); };
    const QByteArray address = "useWhat=0\nHttpAddress=192.0.2.1\nhttpport=3200\n";
    const QByteArray domain = "useWhat=1\ndomainName=films.example.org\nHttpAddress=192.0.2.1\nhttpport=8080\n";
    QTest::newRow("the address alone") << address << QStringList{seed("192.0.2.1:3200")};
    QTest::newRow("the domain alone") << domain << QStringList{seed("films.example.org:8080")};
    QTest::newRow("mirrors after this server")
        << address + "WebSeedMirrors=m1.example.org:3200,198.51.100.7:3300\n"
        << QStringList{seed("192.0.2.1:3200"), seed("m1.example.org:3200"), seed("198.51.100.7:3300")};
    // The server's own address is also the second mirror. It is listed once and keeps its place at
    // the front.
    QTest::newRow("this server among its mirrors once, first")
        << domain + "WebSeedMirrors=m1.example.org:3200,films.example.org:8080\n"
        << QStringList{seed("films.example.org:8080"), seed("m1.example.org:3200")};
    QTest::newRow("an IPv6 mirror") << address + "WebSeedMirrors=[2001:db8::7]:3200\n"
                                   << QStringList{seed("192.0.2.1:3200"), seed("[2001:db8::7]:3200")};
    // m1.example.org has no port and is skipped; the mirror after it is still used.
    QTest::newRow("unusable mirrors left out") << address + "WebSeedMirrors=m1.example.org,m2.example.org:3200\n"
                                              << QStringList{seed("192.0.2.1:3200"), seed("m2.example.org:3200")};
    QTest::newRow("no web seeds at all")
        << address + "WebSeedInTorrents=false\nWebSeedMirrors=m1.example.org:3200\n" << QStringList{};
}

void TestPublishLinks::webSeeds()
{
    QFETCH(QByteArray, config);
    QFETCH(QStringList, urls);
    // Drops the object init() made before the file is written, so that the new one starts from
    // this config.ini.
    store.reset();
    QFile file(folder->filePath(QStringLiteral("config.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("[General]\n" + config) > 0);
    // Flushes the text to disk before the settings are constructed.
    file.close();
    store = std::make_unique<ApplicationSettings>();
    QCOMPARE(webSeedUrls(webSeedAddresses(*store), hash), urls);
}

// The tests need no display, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestPublishLinks)
#include "tst_publishlinks.moc"
