#pragma once

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The engine's files in its data folder: ".ses_state", and per torrent "<hex>.resume" (the
// library's resume data) and "<hex>.torrent" (a copy of its metadata), named by the 40
// lower-case hex digits of the info-hash. Files are read whole up to kReadLimit bytes. A
// write replaces the whole file or, when it fails, leaves the previous copy; failures are
// silent (the next start works without the file). The .resume files and the copies of
// published .torrent files are written by a writer thread of the store's own, in the order
// they were handed over. Called from the GUI thread; addResumeData may be called from any.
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
    // marked as needing a save, so that the next stop writes one.
    void addResumeData(lt::add_torrent_params &params) const;
    // Writes "<hex>.resume" of the resume data on the writer thread; nothing without an
    // info-hash.
    void saveResumeData(const lt::add_torrent_params &resume);
    // Writes "<hex>.torrent" as the bytes of the published .torrent, on the writer thread,
    // only when missing or different.
    void saveTorrentCopy(const lt::sha1_hash &hash, const QByteArray &data);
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
    // One thread, so that the writes of one file stay in order.
    std::unique_ptr<QThreadPool> writer;
};
