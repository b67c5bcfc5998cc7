// check_bench: what it costs to check a published file whose modification time is later than
// its .torrent's, the two ways it could be done.
//
//   check_bench create FILE...
//     Writes FILE.torrent for each file as the creation does (the library's piece size).
//   check_bench load FILE...
//     Checks every file against its FILE.torrent through a HashCheckQueue, as a load does,
//     and prints the seconds until the last outcome, the files that passed and the bytes.
//   check_bench answer FILE...
//     Checks the pieces that answers would cover before sending them, on one thread, as the
//     HTTP server would have to: prints the milliseconds one piece costs before the first
//     byte of an answer (the median over the file's pieces) and the seconds the checks of
//     whole-file answers to every file cost on the thread that sends.
#include "publish/HashCheckQueue.h"
#include "publish/TorrentCreatorThread.h"
#include "publish/TorrentFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int create(const QStringList &files)
{
    for (const QString &file : files) {
        TorrentCreatorThread creator;
        creator.startCreation(file, file + QStringLiteral(".torrent"), {}, {}, {}, false, 0);
        if (!creator.wait(QDeadlineTimer(600000)) || !creator.succeeded()) {
            std::fprintf(stderr, "check_bench: no .torrent for %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

HashCheckQueue::Check checkOf(const QString &file)
{
    const QString torrentPath = file + QStringLiteral(".torrent");
    const std::optional<TorrentFolder::Torrent> torrent = TorrentFolder::read(torrentPath);
    return {file, torrentPath, torrent ? torrent->hash() : lt::sha1_hash(), QStringLiteral("/bench"),
            torrent ? torrent->modified : QDateTime()};
}

int load(const QStringList &files)
{
    std::vector<HashCheckQueue::Check> checks;
    qint64 bytes = 0;
    for (const QString &file : files) {
        checks.push_back(checkOf(file));
        bytes += QFileInfo(file).size();
    }
    HashCheckQueue queue;
    int outcomes = 0;
    int passed = 0;
    QObject::connect(&queue, &HashCheckQueue::checked, &queue, [&](const HashCheckQueue::Outcome &outcome) {
        passed += outcome.passed ? 1 : 0;
        if (++outcomes == int(checks.size()))
            QCoreApplication::quit();
    });
    QElapsedTimer clock;
    clock.start();
    for (const HashCheckQueue::Check &check : checks)
        queue.enqueue(check);
    QCoreApplication::exec();
    std::printf("%.3f %d %lld\n", double(clock.nsecsElapsed()) / 1e9, passed, static_cast<long long>(bytes));
    return 0;
}

// The SHA-1 of one piece read with pread, as a check of an answer's pieces would.
lt::sha1_hash pieceHash(QFile &file, std::vector<char> &buffer, qint64 offset, int length)
{
    buffer.resize(std::size_t(length));
    file.seek(offset);
    file.read(buffer.data(), length);
    return lt::hasher(buffer.data(), length).final();
}

int answer(const QStringList &files)
{
    std::vector<double> firstPieceMs;
    QElapsedTimer whole;
    whole.start();
    std::vector<char> buffer;
    int wrong = 0;
    for (const QString &path : files) {
        const std::optional<TorrentFolder::Torrent> torrent = TorrentFolder::read(path + QStringLiteral(".torrent"));
        QFile file(path);
        if (!torrent || !file.open(QIODevice::ReadOnly))
            return 1;
        const lt::torrent_info &info = *torrent->info;
        for (int piece = 0; piece < info.num_pieces(); ++piece) {
            QElapsedTimer one;
            one.start();
            const lt::piece_index_t index(piece);
            if (pieceHash(file, buffer, info.piece_length() * qint64(piece), info.piece_size(index)) != info.hash_for_piece(index))
                ++wrong;
            firstPieceMs.push_back(double(one.nsecsElapsed()) / 1e6);
        }
    }
    const double seconds = double(whole.nsecsElapsed()) / 1e9;
    std::sort(firstPieceMs.begin(), firstPieceMs.end());
    std::printf("%.3f %.3f %d\n", firstPieceMs[firstPieceMs.size() / 2], seconds, wrong);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A creation says where it saves each of 10,000 files.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.isEmpty() ? QString() : arguments.takeFirst();
    if (mode == QLatin1String("create"))
        return create(arguments);
    if (mode == QLatin1String("load"))
        return load(arguments);
    if (mode == QLatin1String("answer"))
        return answer(arguments);
    std::fprintf(stderr, "usage: check_bench create|load|answer FILE...\n");
    return 2;
}
