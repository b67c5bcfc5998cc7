#pragma once

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <string>
#include <vector>

// The engine's files in its data folder: ".ses_state", and per torrent "<hex>.resume" (the
// library's resume data) and "<hex>.torrent" (a copy of the metadata of a torrent that has
// no .torrent of its own elsewhere), named by the 40 lower-case hex digits of the
// info-hash. Files are read whole up to kReadLimit bytes. A write replaces the whole file
// or, when it fails, leaves the previous copy; failures are silent (the next start works
// without the file). The .resume files are written by a writer thread of the store's own,
// in the order they were handed over. Called from the GUI thread; addResumeData and
// mustSave may be called from any.
class ResumeDataStore
{
public:
    static constexpr qint64 kReadLimit = 8000000;

    // dataFolder: native separators, UTF-8. The folder is not created here.
    explicit ResumeDataStore(const QByteArray &dataFolder);
    // Waits until everything handed over is written.
    ~ResumeDataStore();

    // Adds what the torrent's ".resume" knows to params: the caller's torrent, save folder,
    // flags and limits stay, the saved state comes on top. A torrent without a usable
    // .resume (missing, unreadable, too large, not resume data, another torrent's) is
    // marked as needing a save, so that the next stop writes one when it has anything to
    // keep. A .resume whose lists had to be cleaned up makes mustSave() true.
    void addResumeData(lt::add_torrent_params &params);
    // Whether the torrent's .resume must be written at the next stop even when nothing
    // about the torrent changed: what was read from it was mended on the way in.
    bool mustSave(const lt::sha1_hash &hash) const;
    // Makes mustSave() true for the torrent: something its .resume keeps (its web seeds)
    // changed outside what the library's own books show.
    void mustSaveLater(const lt::sha1_hash &hash);
    // Writes "<hex>.resume" of the resume data on the writer thread; nothing without an
    // info-hash.
    void saveResumeData(const lt::add_torrent_params &resume);
    // Writes "<hex>.torrent" of the metadata at once, with the trackers and web seeds
    // given added to its own, unless an equal copy is there already.
    void saveTorrentFile(const lt::torrent_info &info, const std::vector<lt::announce_entry> &trackers = {},
                         const std::vector<std::string> &seeds = {});
    // Deletes both files of the torrent, once any write of them still waiting is done.
    void removeFiles(const lt::sha1_hash &hash);
    // The saved session state, if there is one to read.
    std::optional<QByteArray> sessionState() const;
    // Replaces ".ses_state" at once.
    void saveSessionState(const std::vector<char> &state);
    // Returns once the writer thread has written everything handed to it.
    void waitForWrites();

private:
    QString filePath(const QString &fileName) const;
    static QString hexName(const lt::sha1_hash &hash, const char *suffix);
    enum class WriteMode { Always, UnlessEqual };
    std::optional<QByteArray> readFile(const QString &fileName) const;
    // Writes the whole file; an existing one is replaced through a temporary file and a
    // rename, and with UnlessEqual it is left alone when it holds the data already.
    bool writeFile(const QString &fileName, const QByteArray &data, WriteMode mode) const;
    void writeFileLater(const QString &fileName, const QByteArray &data, WriteMode mode);

    QByteArray dataFolder;
    // The torrents whose .resume was mended when it was read (few: a stored fault) or whose
    // web seeds changed since.
    mutable std::mutex mendedLock;
    std::unordered_set<lt::sha1_hash> mended;
    // One thread, so that the writes of one file stay in order.
    std::unique_ptr<QThreadPool> writer;
};
