#pragma once

#include "engine/TorrentManager.h"

#include <QObject>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ApplicationSettings;

// Keeps the web seeds of every published .torrent those the settings name now
// (webSeedAddresses: this server, then its mirrors). A pass goes through every .torrent of
// the torrents folder on a thread of its own and rewrites the url-list of each that names
// others, in its bytes: its info dictionary, and so its info-hash, and its time stay. The
// engine's copies follow (TorrentManager::changeWebSeeds), a batch at a time on the GUI
// thread. The thread reads ahead at most a few batches, so that thousands of files never
// pile up in memory or in the event queue. GUI thread only.
//
// The addresses of the last pass that went through (and whose engine changes were saved
// with the resume data at a stop) are noted in the data folder, so that a start only makes
// a pass when the settings changed while the program was stopped.
class WebSeedRewriter : public QObject
{
    Q_OBJECT

public:
    WebSeedRewriter(const ApplicationSettings &settings, TorrentManager &engine, QObject *parent = nullptr);
    // Stops a pass under way and waits for its thread. Call after the engine's stop, so that
    // the note says only what the saved resume data holds.
    ~WebSeedRewriter() override;

    // Starts a pass with the addresses the settings name now; a pass under way starts over.
    void rewriteAll();
    // A pass only when the addresses differ from those of the note.
    void rewriteIfChanged();
    bool isRewriting() const { return passing; }

signals:
    // A pass has gone through every .torrent: how many it rewrote, and how many it could not.
    void passFinished(int rewritten, int failed);

private:
    struct Pass
    {
        QStringList addresses;
        quint64 number = 0;
    };
    void work();
    void runPass(const Pass &pass);
    // Hands a batch to the GUI thread and waits while too many are unapplied there.
    void handOver(std::vector<TorrentManager::WebSeedChange> &batch);
    void passDone(const Pass &pass, int rewritten, int failed);
    bool interrupted(quint64 number) const;
    QString notePath() const;
    void writeNote() const;

    const ApplicationSettings &settings;
    TorrentManager &engine;
    QString folder;
    // The addresses all files and engine copies carry, once a pass went through.
    std::optional<QStringList> settled;
    bool passing = false;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::optional<Pass> requested;
    quint64 latest = 0;
    int unapplied = 0;
    bool stopping = false;
    std::thread thread;
};
