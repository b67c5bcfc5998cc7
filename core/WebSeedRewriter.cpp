#include "core/WebSeedRewriter.h"

#include "app/ApplicationSettings.h"
#include "core/CoreLog.h"
#include "publish/PublishLinks.h"
#include "publish/TorrentFolder.h"
#include "publish/TorrentWebSeeds.h"
#include "util/FileHelpers.h"
#include "util/InfoHash.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cstring>

#include <dirent.h>

namespace {

// Files handed to the engine at once, and batches handed over but not yet applied: a
// pass over thousands of files holds no more than these in memory.
constexpr std::size_t kBatchSize = 64;
constexpr int kUnappliedBatches = 2;

using WebSeedChange = TorrentManager::WebSeedChange;

// The names of the folder's entries that end in ".torrent", with the folder.
QStringList torrentFiles(const QString &folder)
{
    QStringList paths;
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing)
        return paths;
    constexpr std::size_t suffixLength = sizeof(".torrent") - 1;
    while (const dirent *entry = ::readdir(listing)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length > suffixLength && std::strcmp(entry->d_name + length - suffixLength, ".torrent") == 0)
            paths.append(folder + QLatin1Char('/') + QFile::decodeName(entry->d_name));
    }
    ::closedir(listing);
    return paths;
}

enum class Outcome { Unchanged, Rewritten, Failed, Skipped };

struct FileResult
{
    Outcome outcome = Outcome::Skipped;
    WebSeedChange change;
};

std::vector<std::string> toStd(const QStringList &texts)
{
    std::vector<std::string> result;
    result.reserve(std::size_t(texts.size()));
    for (const QString &text : texts)
        result.push_back(text.toStdString());
    return result;
}

// Gives the .torrent at path the web seeds of the addresses. A file that is gone or no
// .torrent is left to the catalogue, which says so when it reads it.
FileResult rewriteFile(const QString &path, const QStringList &addresses)
{
    // Taken before the bytes are read: a file made again meanwhile is never replaced.
    const std::optional<TorrentFolder::FileState> state = TorrentFolder::stateOf(path);
    std::optional<SmallFile> file = state ? readSmallFile(path, TorrentFolder::kReadLimit) : std::nullopt;
    const std::optional<TorrentWebSeeds::Contents> contents =
        file ? TorrentWebSeeds::read(file->data) : std::nullopt;
    if (!contents)
        return {};
    const QStringList urls = webSeedUrls(addresses, hashToText(contents->infoHash));
    FileResult result{Outcome::Unchanged, {contents->infoHash, std::move(file->data), toStd(urls)}};
    if (contents->urls == urls)
        return result;
    std::optional<QByteArray> rewritten = TorrentWebSeeds::replaced(result.change.torrentData, urls);
    if (rewritten && TorrentFolder::writeReplacing(path, *rewritten, state)) {
        result.outcome = Outcome::Rewritten;
        result.change.torrentData = std::move(*rewritten);
        return result;
    }
    // Made again meanwhile: its maker wrote the addresses of its own time, and a change since
    // then asks for another pass.
    return {TorrentFolder::stateOf(path) == state ? Outcome::Failed : Outcome::Skipped, {}};
}

} // namespace

WebSeedRewriter::WebSeedRewriter(const ApplicationSettings &settings, TorrentManager &engine, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , engine(engine)
    , folder(TorrentFolder::torrentsDirPath())
    , thread([this] { work(); })
{
}

WebSeedRewriter::~WebSeedRewriter()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
    if (settled && !passing)
        writeNote();
}

void WebSeedRewriter::rewriteAll()
{
    const QStringList addresses = webSeedAddresses(settings);
    settled.reset();
    passing = true;
    // A pass cut short leaves files of both lists: the next start must go through them.
    QFile::remove(notePath());
    {
        const std::lock_guard<std::mutex> lock(mutex);
        requested = Pass{addresses, ++latest};
    }
    wake.notify_all();
}

void WebSeedRewriter::rewriteIfChanged()
{
    const QStringList addresses = webSeedAddresses(settings);
    const std::optional<SmallFile> note = readSmallFile(notePath(), 1024 * 1024);
    if (note && QString::fromUtf8(note->data).split(QLatin1Char('\n'), Qt::SkipEmptyParts) == addresses) {
        settled = addresses;
        return;
    }
    rewriteAll();
}

void WebSeedRewriter::work()
{
    for (;;) {
        Pass pass;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || requested; });
            if (stopping)
                return;
            pass = std::move(*requested);
            requested.reset();
        }
        runPass(pass);
    }
}

void WebSeedRewriter::runPass(const Pass &pass)
{
    std::vector<WebSeedChange> batch;
    int rewritten = 0;
    int failed = 0;
    for (const QString &path : torrentFiles(folder)) {
        // A newer pass or the stop takes over; this one reports nothing.
        if (interrupted(pass.number))
            return;
        FileResult result = rewriteFile(path, pass.addresses);
        rewritten += result.outcome == Outcome::Rewritten ? 1 : 0;
        failed += result.outcome == Outcome::Failed ? 1 : 0;
        if (result.outcome == Outcome::Rewritten || result.outcome == Outcome::Unchanged)
            batch.push_back(std::move(result.change));
        if (batch.size() >= kBatchSize)
            handOver(batch);
    }
    handOver(batch);
    // Queued after the last batch: the engine has every change when it runs.
    QMetaObject::invokeMethod(
        this, [this, pass, rewritten, failed] { passDone(pass, rewritten, failed); }, Qt::QueuedConnection);
}

void WebSeedRewriter::handOver(std::vector<WebSeedChange> &batch)
{
    if (batch.empty())
        return;
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return stopping || unapplied < kUnappliedBatches; });
        if (stopping) {
            batch.clear();
            return;
        }
        ++unapplied;
    }
    // Events posted to a deleted object are dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this, changes = std::move(batch)] {
            engine.changeWebSeeds(changes);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                --unapplied;
            }
            wake.notify_all();
        },
        Qt::QueuedConnection);
    batch.clear();
}

void WebSeedRewriter::passDone(const Pass &pass, int rewritten, int failed)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (pass.number != latest)
            return;
    }
    passing = false;
    if (failed == 0)
        settled = pass.addresses;
    qCInfo(zrimCore).noquote() << QStringLiteral("Web seeds %1: %2 .torrent files rewritten, %3 could not be")
                                      .arg(pass.addresses.isEmpty() ? QStringLiteral("none")
                                                                    : pass.addresses.join(QStringLiteral(", ")))
                                      .arg(rewritten)
                                      .arg(failed);
    emit passFinished(rewritten, failed);
}

bool WebSeedRewriter::interrupted(quint64 number) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return stopping || number != latest;
}

QString WebSeedRewriter::notePath() const
{
    return settings.metadataDir() + QStringLiteral("/web-seeds");
}

void WebSeedRewriter::writeNote() const
{
    QSaveFile note(notePath());
    const QByteArray text = settled->isEmpty() ? QByteArray() : settled->join(QLatin1Char('\n')).toUtf8() + '\n';
    if (!note.open(QIODevice::WriteOnly) || note.write(text) != text.size() || !note.commit())
        qCWarning(zrimCore).noquote() << Q_FUNC_INFO << notePath() + QStringLiteral(": ") + note.errorString();
}
