// The engine's session: its state file across runs, listening on a port range, the
// alert pump that only runs while listening, and peer countries.
#include "EngineFixture.h"

#include "engine/TorrentManager.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_info.hpp>

#include <memory>
#include <vector>

// Runs a real engine, built by EngineFixture, through the life of its session and checks what can
// be seen from outside. Each test makes its own fixture, so no test depends on state left by
// another. The common path is to start the session, look at the listen port or the stored state,
// and stop or restart it. Where alert handling matters, a removed torrent serves as the probe:
// opening it again gives a valid handle only after the removal has been confirmed.
class TestTorrentSession : public QObject
{
    Q_OBJECT

private slots:
    void firstRunWritesSessionState();
    void brokenSessionStateIsIgnored_data();
    void brokenSessionStateIsIgnored();
    void listenFailsWhenAllPortsAreTaken();
    void startSessionTwice();
    void seedingSettingsReadBack();
    void peerCountry_data();
    void peerCountry();

private:
    // A plain private function and not a slot, so Qt Test doesn't run it as a test.
    static bool isBencodedDictionary(const QByteArray &data);
};

bool TestTorrentSession::isBencodedDictionary(const QByteArray &data)
{
    lt::error_code ec;
    // The node points into the bytes of data instead of copying them, so it must not outlive the
    // argument.
    const lt::bdecode_node node = lt::bdecode({data.constData(), data.size()}, ec);
    // Both checks are needed: a list such as li1ei2ee decodes without an error and differs only in
    // its type.
    return !ec && node.type() == lt::bdecode_node::dict_t;
}

void TestTorrentSession::firstRunWritesSessionState()
{
    EngineFixture fixture;
    QVERIFY(fixture.isValid());
    const QString state = fixture.metadataPath(QStringLiteral(".ses_state"));
    // With no state file beforehand, the one read after stopSession must come from this run.
    QVERIFY(!QFile::exists(state));

    QVERIFY(fixture.startEngine());
    QVERIFY(fixture.engine()->listenPort() > 0);
    fixture.engine()->stopSession();
    QVERIFY(isBencodedDictionary(EngineFixture::readAll(state)));

    // The saved state names the listen range, yet a new engine listens only once asked.
    TorrentManager *again = fixture.restartEngine();
    // Checked before startEngine, because a port opened merely by loading the state could not be
    // told apart afterwards.
    QCOMPARE(again->listenPort(), 0);
    QVERIFY(fixture.startEngine());
    QVERIFY(again->listenPort() > 0);
}

void TestTorrentSession::brokenSessionStateIsIgnored_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not bencoded") << QByteArray("this is no session state");
    // The last string announces 5 bytes but only 2 follow, so decoding runs out of input.
    QTest::newRow("truncated") << QByteArray("d8:settingsd10:user_agent5:ab");
    // Valid bencoding, a list of 1 and 2, so a decoder's error code alone doesn't reject it.
    QTest::newRow("not a dictionary") << QByteArray("li1ei2ee");
    QTest::newRow("over the read limit") << QByteArray(8000001, 'd');
    QTest::newRow("empty") << QByteArray();
}

void TestTorrentSession::brokenSessionStateIsIgnored()
{
    QFETCH(QByteArray, content);
    EngineFixture fixture;
    // The broken file has to be in place before startEngine, or the session would simply see a
    // first run.
    const QString state = fixture.writeFile(QStringLiteral("metadata/.ses_state"), content);
    QVERIFY(!state.isEmpty());

    QVERIFY(fixture.startEngine());
    fixture.engine()->stopSession();
    // Stopping must also replace the broken content with a proper dictionary, so that the next run
    // finds usable state.
    QVERIFY(isBencodedDictionary(EngineFixture::readAll(state)));
}

void TestTorrentSession::listenFailsWhenAllPortsAreTaken()
{
    EngineFixture fixture;
    const int first = EngineFixture::freePortRange();
    QVERIFY(first > 0);
    std::vector<std::unique_ptr<QTcpServer>> taken;
    // The range includes both ends, so 11 servers are needed. A single port left out would let
    // startSession succeed.
    for (int port = first; port <= first + 10; ++port) {
        taken.push_back(std::make_unique<QTcpServer>());
        // Any covers IPv4 and IPv6, which keeps the port taken for both.
        QVERIFY(taken.back()->listen(QHostAddress::Any, quint16(port)));
    }

    // A torrent removed now stays "removing" while no alert is pumped.
    const QString media = fixture.writeFile(QStringLiteral("media/a.mkv"), EngineFixture::pattern(40000, 1));
    const QString torrent = fixture.makeTorrent(QStringLiteral("a.torrent"), media, 16384);
    TorrentManager *engine = fixture.engine();
    QVERIFY(engine->add(torrent, media).is_valid());
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrent);
    const lt::torrent_info metadata(torrent.toStdString());

    // The expectation must be set before the call that logs. It also makes the test fail if the
    // warning never appears.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("listen port %1 - %2 failed!$").arg(first).arg(first + 10)));
    QVERIFY(!engine->startSession({first, first + 10}));
    QCOMPARE(engine->listenPort(), 0);

    engine->remove(hash, 0);
    // Runs the event loop long enough for a pump to confirm the removal if one were wrongly
    // running. Without this wait the refusal below would prove nothing.
    QTest::qWait(2000);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Torrent removing...$")));
    QVERIFY(!engine->open(metadata, false).is_valid());

    // Once a port is free a second call listens there and the pump catches up.
    taken[4].reset();
    // Destroying the fifth server frees exactly one port. With first at 20000, the engine has to
    // pass over 20000 to 20003 and settle on 20004.
    QVERIFY(engine->startSession({first, first + 10}));
    QCOMPARE(engine->listenPort(), first + 4);
    // Confirmation arrives asynchronously, so open is repeated until it gives a valid handle or 10
    // seconds pass.
    QTRY_VERIFY_WITH_TIMEOUT(engine->open(metadata, false).is_valid(), 10000);
}

void TestTorrentSession::startSessionTwice()
{
    EngineFixture fixture;
    const int first = EngineFixture::freePortRange();
    TorrentManager *engine = fixture.engine();
    QVERIFY(engine->startSession({first, first + 10}));
    const int port = engine->listenPort();
    QVERIFY(port >= first && port <= first + 10);
    // The second call must report success and keep the port. The session's own socket occupies
    // that port, so listening afresh could end up on another one.
    QVERIFY(engine->startSession({first, first + 10}));
    QCOMPARE(engine->listenPort(), port);

    // The pump still runs: a removal is confirmed.
    const QString media = fixture.writeFile(QStringLiteral("media/b.mp4"), EngineFixture::pattern(30000, 2));
    const QString torrent = fixture.makeTorrent(QStringLiteral("b.torrent"), media, 16384);
    QVERIFY(engine->add(torrent, media).is_valid());
    // The removal is requested only after both startSession calls, so its confirmation shows that
    // the second call did not stop the pump.
    engine->remove(EngineFixture::hashOfTorrent(torrent), 0);
    const lt::torrent_info metadata(torrent.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(engine->open(metadata, false).is_valid(), 10000);
}

void TestTorrentSession::peerCountry_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("country");
    QTest::newRow("IPv4 in the United States") << "8.8.8.8" << "us";
    QTest::newRow("IPv4 in Germany") << "193.99.144.80" << "de";
    QTest::newRow("IPv6 in the United States") << "2001:4860:4860::8888" << "us";
    // Loopback and private addresses belong to no country, so no code is expected for them.
    QTest::newRow("loopback") << "127.0.0.1" << "";
    QTest::newRow("private") << "192.168.1.20" << "";
}

void TestTorrentSession::peerCountry()
{
    QFETCH(QString, address);
    QFETCH(QString, country);
    EngineFixture fixture;
    QVERIFY(fixture.startEngine());
    lt::peer_info peer;
    // Only the endpoint is filled in, so the answer can depend on nothing else about the peer.
    // make_address accepts both IPv4 and IPv6 text, and throws on a malformed row.
    peer.ip = lt::tcp::endpoint(boost::asio::ip::make_address(address.toStdString()), 6881);
    QCOMPARE(fixture.engine()->peerCountry(peer), country);
}

// What startSession puts into the session, read back from it: the seeding preset with
// the values that cost uTP peers their rate set back to the library's defaults, and the
// product's own values.
void TestTorrentSession::seedingSettingsReadBack()
{
    EngineFixture fixture;
    QVERIFY(fixture.startEngine());
    const lt::settings_pack settings = fixture.engine()->sessionSettings();
    // Both reference packs come from the linked library, so the comparisons follow its values and
    // no numbers are copied here.
    const lt::settings_pack defaults = lt::default_settings();
    const lt::settings_pack preset = lt::high_performance_seed();
    for (const int name : {lt::settings_pack::send_buffer_low_watermark, lt::settings_pack::send_buffer_watermark,
                           lt::settings_pack::send_buffer_watermark_factor, lt::settings_pack::mixed_mode_algorithm})
        QCOMPARE(settings.get_int(name), defaults.get_int(name));
    // The loop only proves equality with the default. This line names the expected algorithm, so a
    // changed library default would show up.
    QCOMPARE(settings.get_int(lt::settings_pack::mixed_mode_algorithm), int(lt::settings_pack::peer_proportional));
    // The rest of the preset stays.
    QCOMPARE(settings.get_int(lt::settings_pack::unchoke_slots_limit), preset.get_int(lt::settings_pack::unchoke_slots_limit));
    QCOMPARE(settings.get_int(lt::settings_pack::connections_limit), preset.get_int(lt::settings_pack::connections_limit));
    QCOMPARE(settings.get_str(lt::settings_pack::user_agent), std::string("velloran./0.16.0.0"));
    // No queueing at any number of files.
    QCOMPARE(settings.get_int(lt::settings_pack::active_seeds), -1);
    QCOMPARE(settings.get_int(lt::settings_pack::active_limit), -1);
    // Lets several peers behind one shared address connect at the same time.
    QVERIFY(settings.get_bool(lt::settings_pack::allow_multiple_connections_per_ip));
}

// Provides an application object without a GUI, which is enough for the event loop that the waits
// above rely on.
QTEST_GUILESS_MAIN(TestTorrentSession)
#include "tst_torrentsession.moc"
