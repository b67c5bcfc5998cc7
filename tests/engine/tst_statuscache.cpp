// The engine's status cache: what the pages read while a real transfer runs between the
// engine and a plain session on loopback, what it reads once the transfer is over, and how
// it follows the registry.
#include "EngineFixture.h"

#include "engine/TorrentManager.h"

#include <QDir>
#include <QTest>

#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <optional>

namespace {

constexpr int deadlineMs = 30000;
constexpr qint64 movieSize = 2 * 1024 * 1024;

std::optional<lt::torrent_status> statusIn(const std::vector<TorrentManager::MovieStatus> &statuses,
                                           const lt::sha1_hash &hash)
{
    const auto found = std::find_if(statuses.begin(), statuses.end(),
                                    [&hash](const TorrentManager::MovieStatus &torrent) { return torrent.hash == hash; });
    if (found == statuses.end())
        return std::nullopt;
    return found->status;
}

} // namespace

class TestStatusCache : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void changesFollowATransferAndItsEnd();
    void otherFlagsAskTheSession();
    void registryChangesAreCounted();

private:
    std::unique_ptr<EngineFixture> fixture;
    EngineFixture::SeededMovies seeded;
};

void TestStatusCache::init()
{
    fixture = std::make_unique<EngineFixture>();
    QVERIFY(fixture->isValid());
    QVERIFY(fixture->startEngine());
    seeded = fixture->seedMovies(2, movieSize);
    QCOMPARE(seeded.movies.size(), 2);
}

void TestStatusCache::cleanup()
{
    fixture.reset();
}

void TestStatusCache::changesFollowATransferAndItsEnd()
{
    TorrentManager *engine = fixture->engine();
    quint64 mark = 0;
    // The first call lists every torrent, with its movie.
    std::vector<TorrentManager::MovieStatus> changed = engine->changedMovieStatuses(mark);
    QCOMPARE(changed.size(), std::size_t(2));
    QVERIFY(mark > 0);
    const std::optional<lt::torrent_status> before = statusIn(changed, seeded.hashes.first());
    QVERIFY(before);
    QCOMPARE(before->num_peers, 0);
    QCOMPARE(before->upload_payload_rate, 0);
    QCOMPARE(before->total_wanted, movieSize);

    PlainSession downloader;
    lt::torrent_handle download = downloader.download(seeded.torrents.first(), fixture->path(QStringLiteral("fetched")),
                                                      engine->listenPort());
    QVERIFY(download.is_valid());
    download.set_download_limit(512 * 1024);

    // While it sends, the torrent's new figures come as changes: a peer and a rate. (The
    // check is asked again once it held, so it remembers what it saw.)
    bool sawSending = false;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const std::optional<lt::torrent_status> sending = statusIn(engine->changedMovieStatuses(mark), seeded.hashes.first());
            sawSending = sawSending || (sending && sending->num_peers == 1 && sending->upload_payload_rate > 0);
            return sawSending;
        }(),
        deadlineMs);
    const quint64 sendingMark = mark;
    QVERIFY(statusIn(engine->movieStatuses(), seeded.hashes.first())->upload_payload_rate > 0);

    // Once the file is fetched the peers part, and the torrent reads idle: no peer, no rate,
    // and every byte counted.
    QTRY_VERIFY_WITH_TIMEOUT(download.status().is_seeding, deadlineMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const std::optional<lt::torrent_status> idle = statusIn(engine->movieStatuses(), seeded.hashes.first());
            return idle && idle->num_peers == 0 && idle->upload_payload_rate == 0 && idle->upload_rate == 0
                   && idle->total_payload_upload >= movieSize;
        }(),
        deadlineMs);
    mark = sendingMark;
    const std::optional<lt::torrent_status> last = statusIn(engine->changedMovieStatuses(mark), seeded.hashes.first());
    QVERIFY(last);
    QCOMPARE(last->num_peers, 0);
    QCOMPARE(last->upload_payload_rate, 0);

    // The other movie was never fetched.
    const std::optional<lt::torrent_status> other = statusIn(engine->movieStatuses(), seeded.hashes.last());
    QVERIFY(other);
    QCOMPARE(other->total_payload_upload, 0);
    QCOMPARE(other->num_peers, 0);
}

void TestStatusCache::otherFlagsAskTheSession()
{
    TorrentManager *engine = fixture->engine();
    // The cache holds no names; asking for them gets them from the session.
    const std::vector<TorrentManager::MovieStatus> named = engine->movieStatuses(lt::torrent_handle::query_name);
    QCOMPARE(named.size(), std::size_t(2));
    for (const TorrentManager::MovieStatus &torrent : named)
        QVERIFY(QString::fromStdString(torrent.status.name).startsWith(QStringLiteral("film")));
    // A filter keeps what it accepts, and sees every torrent.
    int seen = 0;
    const std::vector<TorrentManager::MovieStatus> kept =
        engine->movieStatuses({}, [&](const lt::torrent_status &status) {
            ++seen;
            return status.info_hashes.v1 == seeded.hashes.last();
        });
    QCOMPARE(seen, 2);
    QCOMPARE(kept.size(), std::size_t(1));
    QCOMPARE(kept.front().hash, seeded.hashes.last());
    QCOMPARE(kept.front().moviePath, QDir::toNativeSeparators(seeded.movies.last()));
}

void TestStatusCache::registryChangesAreCounted()
{
    TorrentManager *engine = fixture->engine();
    quint64 mark = 0;
    engine->changedMovieStatuses(mark);
    const quint64 version = engine->registryVersion();

    engine->remove(seeded.hashes.first(), 0);
    QVERIFY(engine->registryVersion() != version);
    QCOMPARE(engine->movieStatusesOf(seeded.hashes).size(), std::size_t(1));
    QVERIFY(!statusIn(engine->movieStatuses(), seeded.hashes.first()));

    // Added again, it is listed again with its status, although nothing changed since mark.
    const quint64 removedVersion = engine->registryVersion();
    QTRY_VERIFY_WITH_TIMEOUT((engine->timeout(), !engine->findTorrent(seeded.hashes.first()).is_valid()), deadlineMs);
    QVERIFY(engine->add(seeded.torrents.first(), seeded.movies.first()).is_valid());
    QVERIFY(engine->registryVersion() != removedVersion);
    const std::vector<TorrentManager::MovieStatus> both = engine->movieStatusesOf(seeded.hashes);
    QCOMPARE(both.size(), std::size_t(2));
    QCOMPARE(both.front().hash, seeded.hashes.first());
    QCOMPARE(both.front().status.total_wanted, movieSize);
}

QTEST_MAIN(TestStatusCache)
#include "tst_statuscache.moc"
