/*
 * Drives a ListedFiles record through list, unlist, relist and publish, then reads the outcome
 * back through keysOf, publicationOf, isListed and the two counts. A path gathers the keys that
 * list it and holds at most one publication, which is handed back by the unlist call that removes
 * the last key. Each test function builds its own record, so no state passes between tests or data
 * rows.
 */
#include "publish/ListedFiles.h"

#include <QtTest>

namespace {

ListedFiles::Publication publication(char fill, const QString &torrentKey)
{
    // One repeated byte makes hashes that are easy to tell apart, and the fixed time lets two
    // separate calls with the same fill compare equal.
    lt::sha1_hash hash;
    std::fill(hash.begin(), hash.end(), fill);
    return {hash, torrentKey, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9))};
}

} // namespace

// The record of the files the public directories list: a file two directories list is one
// entry with one publication, kept until the last of them stops listing it.
class TestListedFiles : public QObject
{
    Q_OBJECT

private slots:
    void aFileListedTwiceIsOneFile();
    void thePublicationGoesWithTheLastListing_data();
    void thePublicationGoesWithTheLastListing();
    void onlyListedFilesArePublished();
    void relistFollowsTheNewScan();
};

void TestListedFiles::aFileListedTwiceIsOneFile()
{
    ListedFiles files;
    files.list(QStringLiteral("/a/b/f.mkv"), QStringLiteral("/a"));
    files.list(QStringLiteral("/a/b/f.mkv"), QStringLiteral("/a/b"));
    // Listing under a key that is already there must add nothing: keysOf still gives two keys
    // after these three calls for the path.
    files.list(QStringLiteral("/a/b/f.mkv"), QStringLiteral("/a"));
    files.list(QStringLiteral("/a/g.mkv"), QStringLiteral("/a"));
    QCOMPARE(files.fileCount(), 2);
    QCOMPARE(files.keysOf(QStringLiteral("/a/b/f.mkv")), (QStringList{QStringLiteral("/a"), QStringLiteral("/a/b")}));
    files.publish(QStringLiteral("/a/b/f.mkv"), publication('x', QStringLiteral("/a/b")));
    QCOMPARE(files.publishedCount(), 1);
    // A second publish for the same path replaces the first, so the count stays at 1 while the
    // torrent key changes from /a/b to /a.
    files.publish(QStringLiteral("/a/b/f.mkv"), publication('y', QStringLiteral("/a")));
    QCOMPARE(files.publishedCount(), 1);
    QCOMPARE(files.publicationOf(QStringLiteral("/a/b/f.mkv"))->torrentKey, QStringLiteral("/a"));
    QVERIFY(!files.publicationOf(QStringLiteral("/a/g.mkv")));
}

void TestListedFiles::thePublicationGoesWithTheLastListing_data()
{
    QTest::addColumn<QStringList>("order");
    QTest::newRow("first listing first") << QStringList{QStringLiteral("/a"), QStringLiteral("/a/b"), QStringLiteral("/b")};
    QTest::newRow("last listing first") << QStringList{QStringLiteral("/b"), QStringLiteral("/a/b"), QStringLiteral("/a")};
    // The publication is made under /a/b, so this row removes its own key first and shows that it
    // outlives that listing.
    QTest::newRow("middle listing first") << QStringList{QStringLiteral("/a/b"), QStringLiteral("/a"), QStringLiteral("/b")};
}

void TestListedFiles::thePublicationGoesWithTheLastListing()
{
    QFETCH(QStringList, order);
    const QString path = QStringLiteral("/a/b/f.mkv");
    ListedFiles files;
    for (const QString &key : {QStringLiteral("/a"), QStringLiteral("/a/b"), QStringLiteral("/b")})
        files.list(path, key);
    files.publish(path, publication('x', QStringLiteral("/a/b")));
    QStringList left{QStringLiteral("/a"), QStringLiteral("/a/b"), QStringLiteral("/b")};
    for (int i = 0; i < 2; ++i) {
        // An empty result means that another key still lists the path, so the first two removals
        // must give nothing back.
        QVERIFY(!files.unlist(path, order.at(i)));
        left.removeOne(order.at(i));
        QCOMPARE(files.keysOf(path), left);
        QCOMPARE(files.publishedCount(), 1);
    }
    // A key that does not list it changes nothing.
    QVERIFY(!files.unlist(path, QStringLiteral("/c")));
    // Only order.at(2) is left by now, so a removal that ignored its key would already have lost
    // the file.
    QVERIFY(files.isListed(path));
    const std::optional<ListedFiles::Publication> gone = files.unlist(path, order.at(2));
    QVERIFY(gone);
    // Only the hash and the time of this second publication are read, so the key given to it plays
    // no part.
    QCOMPARE(gone->hash, publication('x', QString()).hash);
    QCOMPARE(gone->torrentKey, QStringLiteral("/a/b"));
    QCOMPARE(gone->time, publication('x', QString()).time);
    QVERIFY(!files.isListed(path));
    QCOMPARE(files.fileCount(), 0);
    QCOMPARE(files.publishedCount(), 0);
}

void TestListedFiles::onlyListedFilesArePublished()
{
    ListedFiles files;
    // Publishing a path that is not listed is dropped, not held for later: listing the path
    // afterwards does not bring the publication back, as the empty unlist result shows.
    files.publish(QStringLiteral("/x.mkv"), publication('x', QStringLiteral("/")));
    QCOMPARE(files.publishedCount(), 0);
    QVERIFY(!files.publicationOf(QStringLiteral("/x.mkv")));
    files.list(QStringLiteral("/x.mkv"), QStringLiteral("/"));
    QVERIFY(!files.unlist(QStringLiteral("/x.mkv"), QStringLiteral("/")));
    QCOMPARE(files.fileCount(), 0);
}

// A rescan's listing replaces the last one: a file gone from the directory is no longer
// listed by it (and forgotten when nothing else lists it), a new one is.
void TestListedFiles::relistFollowsTheNewScan()
{
    ListedFiles files;
    const QString gone = QStringLiteral("/a/gone.mkv");
    const QString kept = QStringLiteral("/a/kept.mkv");
    const QString shared = QStringLiteral("/a/b/shared.mkv");
    files.list(gone, QStringLiteral("/a"));
    files.list(kept, QStringLiteral("/a"));
    files.list(shared, QStringLiteral("/a"));
    files.list(shared, QStringLiteral("/a/b"));
    files.publish(kept, publication('k', QStringLiteral("/a")));
    // The arguments are the key, the paths of its earlier scan and those of the new one.
    // Afterwards kept, shared and new.mkv remain, which makes the count of 3.
    files.relist(QStringLiteral("/a"), {gone, kept, shared}, {kept, QStringLiteral("/a/new.mkv")});
    QVERIFY(!files.isListed(gone));
    QCOMPARE(files.keysOf(kept), QStringList{QStringLiteral("/a")});
    // The publication must survive the rescan. Unlisting all the earlier paths before listing the
    // new ones would lose it, because /a is the only key of this file.
    QVERIFY(files.publicationOf(kept));
    QCOMPARE(files.keysOf(shared), QStringList{QStringLiteral("/a/b")});
    QCOMPARE(files.keysOf(QStringLiteral("/a/new.mkv")), QStringList{QStringLiteral("/a")});
    QCOMPARE(files.fileCount(), 3);
}

QTEST_APPLESS_MAIN(TestListedFiles)
#include "tst_listedfiles.moc"
