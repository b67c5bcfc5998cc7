// The movie of a torrent and the piece priorities that fetch the movie, wanted piece
// first, on torrents whose pieces are partly present.
#include "EngineFixture.h"

#include "app/ApplicationSettings.h"
#include "engine/MovieFilePrivate.h"
#include "engine/MovieInfo.h"
#include "engine/TorrentManager.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

namespace {

// Piece length handed to makeTorrent. Ten pieces come to 163840 bytes, and piece n starts at byte
// n * 16384.
constexpr int kPiece = 16384;

using Priorities = std::vector<int>;

Priorities prioritiesOf(const lt::torrent_handle &handle)
{
    Priorities result;
    // The library's priority type converts to std::uint8_t only explicitly, so each value passes
    // through that type before it becomes an int.
    for (const lt::download_priority_t priority : handle.get_piece_priorities())
        result.push_back(static_cast<int>(static_cast<std::uint8_t>(priority)));
    return result;
}

// Ten pieces with value for every piece, then a few set to other values.
Priorities tenPieces(int value, std::initializer_list<std::pair<int, int>> changes = {})
{
    // The parentheses matter: braces would make a vector of two elements, 10 and value.
    Priorities result(10, value);
    // The piece numbers are not checked and must lie in 0 to 9. tenPieces(1, {{4, 7}}) gives 1 1 1
    // 1 7 1 1 1 1 1.
    for (const auto &[piece, priority] : changes)
        result[std::size_t(piece)] = priority;
    return result;
}

// Writes a layout of ten pieces with the present pieces intact and the others zeroed,
// and returns the torrent made from the intact content; the session's check then finds
// exactly the present pieces. "movie" is one movie file, "pack" three pieces of notes
// and then a movie of seven.
QString writeLayout(const EngineFixture &fixture, const QString &layout, const QList<int> &present)
{
    const bool pack = layout == QLatin1String("pack");
    const QByteArray whole = EngineFixture::pattern(10 * kPiece, pack ? 21 : 20);
    const auto write = [&fixture, pack](const QByteArray &data) {
        if (pack) {
            // The notes fill exactly three pieces (49152 bytes), so no piece is shared by both
            // files. The layout counts on the notes preceding the film in the torrent.
            fixture.writeFile(QStringLiteral("downloads/pack/a-notes.txt"), data.left(3 * kPiece));
            fixture.writeFile(QStringLiteral("downloads/pack/b-film.mkv"), data.mid(3 * kPiece));
        } else {
            fixture.writeFile(QStringLiteral("downloads/film.mkv"), data);
        }
    };
    write(whole);
    const QString content = fixture.path(pack ? QStringLiteral("downloads/pack") : QStringLiteral("downloads/film.mkv"));
    // Made between the two writes: the hashes must come from the intact content, or the zeroed
    // pieces would pass the check as well.
    const QString torrent = fixture.makeTorrent(QStringLiteral("t.torrent"), content, kPiece);

    // Full length from the start, and each replacement is as long as what it replaces, so the
    // offsets hold. Present piece 3, for instance, restores bytes 49152 to 65535.
    QByteArray damaged(whole.size(), '\0');
    for (const int piece : present)
        damaged.replace(piece * kPiece, kPiece, whole.mid(piece * kPiece, kPiece));
    write(damaged);
    return torrent;
}

} // namespace

// Lets addColumn and QFETCH carry the vector as a column. The macro specialises a Qt template, so
// it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Priorities)

class TestMovieFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs a slot ending in _data first and then calls its namesake once for each row.
    void movieChoice_data();
    void movieChoice();
    void seekToIndex_data();
    void seekToIndex();
    void finishedTorrentIsLeftAlone_data();
    void finishedTorrentIsLeftAlone();
    void invalidHandle();
};

void TestMovieFile::movieChoice_data()
{
    QTest::addColumn<QStringList>("files");
    // The ending of the expected path; empty when no file counts as a movie.
    QTest::addColumn<QString>("movie");

    QTest::newRow("single movie") << QStringList{"film.mkv"} << "film.mkv";
    QTest::newRow("upper-case suffix is no movie") << QStringList{"FILM.MKV"} << "";
    QTest::newRow("no suffix") << QStringList{"film"} << "";
    QTest::newRow("movie after a text file") << QStringList{"a-notes.txt", "b-film.mp4"} << "b-film.mp4";
    // Whichever comes first in the torrent: "*" stands for the torrent's first file.
    QTest::newRow("first of two movies wins") << QStringList{"a.mkv", "b.mp4"} << "*";
    QTest::newRow("only other files") << QStringList{"a.txt", "b.jpg"} << "";
}

void TestMovieFile::movieChoice()
{
    QFETCH(QStringList, files);
    QFETCH(QString, movie);
    EngineFixture fixture;
    // One file becomes a single-file torrent made from the file itself, several a multi-file
    // torrent made from the folder media/pack.
    const bool single = files.size() == 1;
    const QString content = single ? QStringLiteral("media/") + files.first() : QStringLiteral("media/pack");
    for (int i = 0; i < files.size(); ++i) {
        const QString relative = single ? content : content + QLatin1Char('/') + files[i];
        // The sizes differ (20000, then 21000 bytes), so an entry taken from the wrong file shows
        // in the size comparison.
        fixture.writeFile(relative, EngineFixture::pattern(20000 + 1000 * i, i));
    }
    const QString torrent = fixture.makeTorrent(QStringLiteral("t.torrent"), fixture.path(content), kPiece);
    // Must be registered before the engine sees the torrent. Qt Test also fails the row when the
    // announced warning never comes.
    if (movie.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Can't find movie in: $")));
    const lt::torrent_handle handle = fixture.engine()->add(torrent, fixture.path(content));
    QVERIFY(handle.is_valid());

    const MovieInfo info(handle, fixture.settings().movieExts());
    if (movie.isEmpty()) {
        QCOMPARE(info.index, -1);
        QCOMPARE(info.path, QStringLiteral("No Movie"));
        QCOMPARE(info.pieceLength, 0);
        return;
    }
    // Read from the .torrent file again, so the expected offset, size and path do not depend on
    // the handle under test.
    const lt::torrent_info metadata(torrent.toStdString());
    const lt::file_storage &storage = metadata.files();
    if (movie == QLatin1String("*"))
        QCOMPARE(info.index, 0);
    // Has to hold before the index is used on the file storage, where -1 names no file.
    QVERIFY(info.index >= 0);
    const lt::file_index_t index(info.index);
    if (movie != QLatin1String("*"))
        QVERIFY(QString::fromStdString(storage.file_path(index)).endsWith(movie));
    QCOMPARE(info.fileEntry.offset, storage.file_offset(index));
    QCOMPARE(info.fileEntry.size, storage.file_size(index));
    QCOMPARE(info.pieceLength, kPiece);
    // In a multi-file torrent file_path begins with the torrent's own folder, as in
    // pack/b-film.mp4, so only media/ goes in front.
    const QString expectedPath = fixture.path(QStringLiteral("media/")) + QString::fromStdString(storage.file_path(index));
    QCOMPARE(info.path, QDir::toNativeSeparators(expectedPath));
}

void TestMovieFile::seekToIndex_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<int>("start");
    // Each row holds a single 7, the wanted piece, whose position the test later compares with
    // wantIndex().
    QTest::addColumn<Priorities>("expected");
    QTest::addColumn<QString>("log");

    QTest::newRow("first absent piece after the start")
        << "movie" << QList<int>{0, 1, 2, 3} << 2 << tenPieces(1, {{4, 7}}) << "Range:  10 Want: 4";
    QTest::newRow("absent start is wanted itself")
        << "movie" << QList<int>{0, 1, 3} << 2 << tenPieces(1, {{2, 7}}) << "Range:  10 Want: 2";
    // From 5 the scan finds 5 to 9 present, goes on at 0 and stops there, as piece 0 is absent.
    QTest::newRow("scan wraps to piece 0")
        << "movie" << QList<int>{2, 3, 4, 5, 6, 7, 8, 9} << 5 << tenPieces(1, {{0, 7}}) << "Range:  10 Want: 0";
    // The movie starts in piece 3: pieces 0-2 stay unwanted except the one the wrap picks.
    QTest::newRow("movie starting in piece 3")
        << "pack" << QList<int>{3, 4, 5, 6, 7, 8, 9} << 5 << tenPieces(1, {{0, 7}, {1, 0}, {2, 0}})
        << "Range:  10 Want: 0";
    QTest::newRow("movie starting in piece 3, start in front of it")
        << "pack" << QList<int>{3, 4, 5, 6, 7, 8, 9} << 1 << tenPieces(1, {{0, 0}, {1, 7}, {2, 0}})
        << "Range:  10 Want: 1";
}

void TestMovieFile::seekToIndex()
{
    QFETCH(QString, layout);
    QFETCH(QList<int>, present);
    QFETCH(int, start);
    QFETCH(Priorities, expected);
    QFETCH(QString, log);
    EngineFixture fixture;
    const QString torrent = writeLayout(fixture, layout, present);

    const lt::torrent_handle handle = fixture.engine()->openLink(torrent);
    QVERIFY(handle.is_valid());
    // Reaching this state means the check of the files is over; before that the number of pieces
    // is not final.
    QTRY_COMPARE_WITH_TIMEOUT(handle.status().state, lt::torrent_status::downloading, 20000);
    QCOMPARE(handle.status().num_pieces, int(present.size()));

    MovieFilePrivate movie(handle, fixture.settings().movieExts());
    QVERIFY(movie.movieIndex() >= 0);
    // Set up ahead of the seek that logs it. The text is escaped and anchored only at the end, so
    // the line may carry a prefix.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QRegularExpression::escape(log) + QLatin1Char('$')));
    movie.seekToIndex(start);
    QCOMPARE(prioritiesOf(handle), expected);
    QCOMPARE(movie.wantIndex(), int(std::find(expected.begin(), expected.end(), 7) - expected.begin()));
}

void TestMovieFile::finishedTorrentIsLeftAlone_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<Priorities>("priorities");

    // Priority 4 differs from the 1 and 7 that a seek hands out on an unfinished torrent, so a
    // rewrite would show.
    QTest::newRow("complete") << "movie" << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << tenPieces(4);
    // Finished without being complete: the notes are absent but not wanted, the movie is
    // all there. A scan for the first absent piece would find the notes.
    QTest::newRow("absent pieces unwanted")
        << "pack" << QList<int>{3, 4, 5, 6, 7, 8, 9} << tenPieces(4, {{0, 0}, {1, 0}, {2, 0}});
}

// The priorities given to the finished torrent stay as they are.
void TestMovieFile::finishedTorrentIsLeftAlone()
{
    QFETCH(QString, layout);
    QFETCH(QList<int>, present);
    QFETCH(Priorities, priorities);
    EngineFixture fixture;
    const lt::torrent_handle handle = fixture.engine()->openLink(writeLayout(fixture, layout, present));
    QVERIFY(handle.is_valid());
    std::vector<lt::download_priority_t> given;
    for (const int priority : priorities)
        given.push_back(lt::download_priority_t(std::uint8_t(priority)));
    // Needed before the wait: with absent notes still wanted, the "pack" torrent would never count
    // as finished.
    handle.prioritize_pieces(given);
    QTRY_VERIFY_WITH_TIMEOUT(handle.status().is_finished, 20000);
    QCOMPARE(handle.status().num_pieces, int(present.size()));
    // Finished means that every wanted piece is there, seeding that all ten are; only the
    // "complete" row is both.
    QCOMPARE(handle.status().is_seeding, present.size() == 10);

    MovieFilePrivate movie(handle, fixture.settings().movieExts());
    QVERIFY(movie.movieIndex() >= 0);
    // Starts at a present piece, then at piece 0, which is absent in the "pack" row.
    movie.seekToIndex(3);
    movie.seekToIndex(0);
    QCOMPARE(prioritiesOf(handle), priorities);
    // A scan in the "pack" row would also arrive at 0, so there it is the comparison of priorities
    // that proves nothing was touched.
    QCOMPARE(movie.wantIndex(), 0);
}

void TestMovieFile::invalidHandle()
{
    // A default-constructed handle belongs to no torrent, so neither engine nor fixture is needed
    // and the suffixes are given directly.
    MovieFilePrivate movie(lt::torrent_handle(), {QStringLiteral("mkv")});
    QCOMPARE(movie.movieIndex(), -1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Invalid handle!$")));
    movie.seekToIndex(0);
}

QTEST_GUILESS_MAIN(TestMovieFile)
#include "tst_moviefile.moc"
