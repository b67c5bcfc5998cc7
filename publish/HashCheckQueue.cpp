#include "publish/HashCheckQueue.h"

#include "publish/PieceHasher.h"
#include "publish/TorrentFolder.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

#include <libtorrent/torrent_info.hpp>

// Why the whole file, once, before it is served at all, rather than the pieces of each answer
// as they are sent: the engine's resume data keeps the pieces seed mode verified in earlier
// runs, and the engine does not check those again, so a modified file may not rejoin the
// engine unchecked either; one check serves both. It also keeps hashing off the HTTP server's
// one thread, and a file that fails is known at once rather than halfway through an answer.
// With the hashing on every core it costs little next to reading the file (bench/check).

HashCheckQueue::HashCheckQueue(QObject *parent)
    : QObject(parent)
{
}

HashCheckQueue::~HashCheckQueue()
{
    // The outcome it may have posted goes with this object, undelivered.
    stopRunning();
}

bool HashCheckQueue::enqueue(const Check &check)
{
    if (waiting.contains(check.mediaPath))
        return false;
    waiting.insert(check.mediaPath);
    queue.append(check);
    startNext();
    return true;
}

void HashCheckQueue::cancel(const QString &mediaPath)
{
    if (!waiting.remove(mediaPath))
        return;
    if (mediaPath == running && stopRun) {
        *stopRun = true;
        return;
    }
    for (auto entry = queue.begin(); entry != queue.end(); ++entry) {
        if (entry->mediaPath == mediaPath) {
            queue.erase(entry);
            return;
        }
    }
}

void HashCheckQueue::startNext()
{
    if (!running.isEmpty() || queue.isEmpty())
        return;
    const Check check = queue.takeFirst();
    running = check.mediaPath;
    stopRun = std::make_shared<std::atomic<bool>>(false);
    worker = std::thread([this, check, stop = stopRun] {
        Outcome outcome = run(check, *stop);
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(outcome), stop] {
                // A cancelled check has left the waiting files already; it reports nothing.
                const bool cancelled = *stop;
                finish();
                if (!cancelled) {
                    waiting.remove(outcome.check.mediaPath);
                    emit checked(outcome);
                }
                startNext();
            },
            Qt::QueuedConnection);
    });
}

void HashCheckQueue::finish()
{
    // The thread has posted its outcome, its last deed.
    if (worker.joinable())
        worker.join();
    running.clear();
    stopRun.reset();
}

void HashCheckQueue::stopRunning()
{
    if (stopRun)
        *stopRun = true;
    if (worker.joinable())
        worker.join();
}

HashCheckQueue::Outcome HashCheckQueue::run(const Check &check, const std::atomic<bool> &stop)
{
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    Outcome outcome{check, false, {}, check.torrentModified, {}};
    TorrentFolder::Problem unread;
    const std::optional<TorrentFolder::Torrent> torrent = TorrentFolder::read(check.torrentPath, unread);
    if (!torrent || torrent->hash() != check.hash || torrent->info->num_files() != 1) {
        outcome.problem = QStringLiteral("its .torrent is no longer the one it was published with");
        return outcome;
    }
    const lt::torrent_info &info = *torrent->info;
    PieceHasher hasher(check.mediaPath, info.total_size(), info.piece_length());
    const PieceHasher::Result result = hasher.hash(QThread::idealThreadCount(), stop, [](int) {});
    if (result != PieceHasher::Result::Done) {
        outcome.problem = result == PieceHasher::Result::Stopped ? QStringLiteral("the check was stopped")
                                                                 : QStringLiteral("it could not be read whole");
        return outcome;
    }
    for (int piece = 0; piece < hasher.pieceCount(); ++piece) {
        if (hasher.hashes()[std::size_t(piece)] != info.hash_for_piece(lt::piece_index_t(piece))) {
            outcome.problem = QStringLiteral("piece %1 of %2 differs").arg(piece).arg(hasher.pieceCount());
            return outcome;
        }
    }
    // Read through one descriptor; the path must still name that file, unchanged.
    const std::optional<FileIdentity> &opened = hasher.openedIdentity();
    if (!opened || FileIdentity::ofPath(check.mediaPath) != opened) {
        outcome.problem = QStringLiteral("it changed while it was checked");
        return outcome;
    }
    outcome.passed = true;
    outcome.identity = *opened;
    outcome.torrentModified = datedForward(check, hasher.openedLastChangeNs(), startedMs);
    return outcome;
}

QDateTime HashCheckQueue::datedForward(const Check &check, qint64 lastChangeNs, qint64 startedMs)
{
    // Up to the file's last change as it was when opened, rounded up to the .torrent's whole
    // milliseconds: a change after the open moves the file's status time past it. Never past
    // the check's start: a file dated in the future would hide the changes made before that
    // date, and is read again at each start instead.
    const qint64 checkedMs = std::min((lastChangeNs + 999999) / 1000000, startedMs);
    // A .torrent made anew meanwhile (the file was queued again) keeps its own time.
    if (checkedMs <= check.torrentModified.toMSecsSinceEpoch()
        || QFileInfo(check.torrentPath).lastModified() != check.torrentModified)
        return check.torrentModified;
    const QDateTime checked = QDateTime::fromMSecsSinceEpoch(checkedMs);
    return TorrentFolder::setModified(check.torrentPath, checked) ? checked : check.torrentModified;
}
