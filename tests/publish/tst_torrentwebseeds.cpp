/*
 * Checks that TorrentWebSeeds swaps the url-list of a .torrent without touching its other bytes,
 * and gives no result for input that is no torrent. Real torrents come from TorrentCreatorThread
 * through madeTorrent, while hand-written bencode covers key order and refusals. A rewritten real
 * torrent is read back by BencodeValue, libtorrent and TorrentWebSeeds::read, which must agree.
 * The rows of a test come from the _data slot of the same name.
 */
#include "BencodeValue.h"
#include "TorrentFiles.h"

#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentWebSeeds.h"

#include <libtorrent/torrent_info.hpp>

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A .torrent of ours with the trackers and web seed addresses given.
QByteArray madeTorrent(const QStringList &addresses)
{
    // The folder goes away with this object, so the bytes are handed back and not a path.
    QTemporaryDir dir;
    const QString media = writeMediaFile(dir.path(), QStringLiteral("Film 1.mkv"), 200000, 3);
    const QString torrent = dir.filePath(QStringLiteral("film.torrent"));
    TorrentCreatorThread creator;
    creator.setWebSeedAddresses(addresses);
    creator.startCreation(media, torrent, {QStringLiteral("http://tracker.test/announce")}, {},
                          QStringLiteral("a comment"), false, 16384);
    // A timeout, a failed creation and an unreadable file all end in an empty array; callers test
    // for that before parsing.
    if (!creator.wait(QDeadlineTimer(60000)) || !creator.succeeded())
        return {};
    QFile file(torrent);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray hashOf(const QByteArray &torrent)
{
    // libtorrent hashes the info dictionary itself, so the result does not depend on our own
    // parser. This constructor throws on bytes it cannot parse.
    const lt::torrent_info parsed(lt::span<const char>(torrent.constData(), torrent.size()), lt::from_span);
    // The length is given because a digest may contain zero bytes; the array copies them before
    // parsed is destroyed.
    return QByteArray(parsed.info_hashes().v1.data(), 20);
}

QStringList librarySeeds(const QByteArray &torrent)
{
    const lt::torrent_info parsed(lt::span<const char>(torrent.constData(), torrent.size()), lt::from_span);
    QStringList seeds;
    for (const lt::web_seed_entry &seed : parsed.web_seeds())
        seeds.append(QString::fromStdString(seed.url));
    return seeds;
}

} // namespace

// The url-list of a .torrent is replaced in its bytes: nothing else changes, the info
// dictionary least of all.
class TestTorrentWebSeeds : public QObject
{
    Q_OBJECT

private slots:
    void replacesTheList_data();
    void replacesTheList();
    void keepsEveryOtherByte_data();
    void keepsEveryOtherByte();
    void refusesWhatIsNoTorrent_data();
    void refusesWhatIsNoTorrent();
};

void TestTorrentWebSeeds::replacesTheList_data()
{
    QTest::addColumn<QStringList>("before"); // web seed addresses it was made with
    QTest::addColumn<QStringList>("urls");

    const QStringList three{"http://a.example:80/H/", "http://b.example:81/H/", "http://[::1]:82/H/"};
    QTest::newRow("none becomes one") << QStringList{} << QStringList{"http://a.example:80/H/"};
    QTest::newRow("none becomes three") << QStringList{} << three;
    // The creator takes host:port and builds the URL itself, while replaced() takes complete URLs,
    // hence the two notations in one row.
    QTest::newRow("one becomes another") << QStringList{"127.0.0.1:3200"} << QStringList{"http://127.0.0.1:3300/H/"};
    QTest::newRow("one becomes three") << QStringList{"127.0.0.1:3200"} << three;
    QTest::newRow("three become one") << QStringList{"a:1", "b:2", "c:3"} << QStringList{"http://a.example:80/H/"};
    QTest::newRow("one becomes none") << QStringList{"127.0.0.1:3200"} << QStringList{};
    QTest::newRow("none stays none") << QStringList{} << QStringList{};
}

void TestTorrentWebSeeds::replacesTheList()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, urls);
    const QByteArray original = madeTorrent(before);
    QVERIFY(!original.isEmpty());

    const std::optional<QByteArray> rewritten = TorrentWebSeeds::replaced(original, urls);
    QVERIFY(rewritten);
    const BencodeValue was = BencodeValue::decode(original);
    const BencodeValue now = BencodeValue::decode(*rewritten);
    // Canonical bencode still (the strict reader refuses anything else), the same info-hash.
    QVERIFY(now.isValid());
    QCOMPARE(now["info"].raw, was["info"].raw);
    QCOMPARE(hashOf(*rewritten), hashOf(original));
    // Without URLs the key is gone and the lookup gives Invalid; one URL is a plain string, more
    // make a list. So "three become one" ends as a String although it began with three addresses.
    QCOMPARE(now["url-list"].type, urls.isEmpty() ? BencodeValue::Type::Invalid
                                  : urls.size() == 1 ? BencodeValue::Type::String
                                                     : BencodeValue::Type::List);
    QCOMPARE(librarySeeds(*rewritten), urls);
    const std::optional<TorrentWebSeeds::Contents> read = TorrentWebSeeds::read(*rewritten);
    QVERIFY(read);
    QCOMPARE(read->urls, urls);
    QCOMPARE(QByteArray(read->infoHash.data(), 20), hashOf(original));
    for (const QByteArray &key : {QByteArray("announce"), QByteArray("comment"), QByteArray("created by"),
                                  QByteArray("creation date")})
        QCOMPARE(now[key].raw, was[key].raw);
    // Back to the list it had: the very bytes it had.
    const std::optional<TorrentWebSeeds::Contents> first = TorrentWebSeeds::read(original);
    QVERIFY(first);
    // value_or turns a refusal into an empty array, which cannot equal original, known to be
    // non-empty. Equality also demands that the creator and replaced() encode the same list alike.
    QCOMPARE(TorrentWebSeeds::replaced(*rewritten, first->urls).value_or(QByteArray()), original);
}

void TestTorrentWebSeeds::keepsEveryOtherByte_data()
{
    QTest::addColumn<QByteArray>("torrent");
    QTest::addColumn<QByteArray>("expected");

    // An info dictionary whose keys are not sorted keeps its bytes: its hash is what it is.
    QTest::newRow("unsorted info dictionary")
        << QByteArray("d4:infod6:lengthi5e4:name1:aee")
        << QByteArray("d4:infod6:lengthi5e4:name1:ae8:url-list5:http:e");
    // zzz sorts after url-list, so the new entry belongs between info and zzz; at the very end it
    // would break the key order of bencode.
    QTest::newRow("a key after the url-list")
        << QByteArray("d4:infod4:name1:ae3:zzzi1ee")
        << QByteArray("d4:infod4:name1:ae8:url-list5:http:3:zzzi1ee");
    // The eight bytes l1:a1:be give way to the seven of 5:http:, so zzz moves forward by one byte
    // but keeps its content.
    QTest::newRow("a list replaced in place")
        << QByteArray("d4:infod4:name1:ae8:url-listl1:a1:be3:zzzi1ee")
        << QByteArray("d4:infod4:name1:ae8:url-list5:http:3:zzzi1ee");
}

void TestTorrentWebSeeds::keepsEveryOtherByte()
{
    QFETCH(QByteArray, torrent);
    QFETCH(QByteArray, expected);
    QCOMPARE(TorrentWebSeeds::replaced(torrent, {QStringLiteral("http:")}).value_or(QByteArray()), expected);
}

void TestTorrentWebSeeds::refusesWhatIsNoTorrent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no bencode") << QByteArray("<html>");
    QTest::newRow("cut short") << QByteArray("d4:infod4:name1:a");
    // From here on the bytes are well-formed bencode: the refusal has to come from the outer type,
    // the absence of info or the type of info.
    QTest::newRow("a list") << QByteArray("l4:infoe");
    QTest::newRow("no info") << QByteArray("d8:url-list5:http:e");
    QTest::newRow("info not a dictionary") << QByteArray("d4:info4:nonee");
}

void TestTorrentWebSeeds::refusesWhatIsNoTorrent()
{
    QFETCH(QByteArray, bytes);
    // Both checks ask whether the optional holds a value, so a result with empty contents would
    // fail as well.
    QVERIFY(!TorrentWebSeeds::read(bytes));
    QVERIFY(!TorrentWebSeeds::replaced(bytes, {QStringLiteral("http://a/")}));
}

QTEST_GUILESS_MAIN(TestTorrentWebSeeds)
#include "tst_torrentwebseeds.moc"
