#pragma once

#include <QByteArray>
#include <QString>
#include <QThreadPool>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ResumeDataStore;

// The bulk-add pipeline: seeded files handed to the session without waiting for it (a
// catalogue that re-seeds thousands at start). A thread of the pipeline's own reads each
// torrent's resume data and hands the torrent to the session; the session reports every
// add with an add_torrent_alert, which the engine hands to take() and, once it has dealt
// with the torrent, to joined(). Called from the GUI thread.
class SeedPipeline
{
public:
    // A torrent on its way into the session.
    struct Seed
    {
        std::shared_ptr<const lt::torrent_info> info;
        QString saveFolder;
        // Removed before it joined: to be removed again as soon as it joins.
        bool removed = false;
        int removeOptions = 0;
    };

    SeedPipeline(lt::session &session, ResumeDataStore &files);
    // Waits until every torrent handed over has reached the session.
    ~SeedPipeline();

    // Takes back the removal of a torrent on its way; false when it is not on its way.
    bool readd(const lt::sha1_hash &hash);
    // Sends a torrent on its way with its add parameters. registered is how many torrents
    // the engine holds already: the session's alert queue grows with the total, so that
    // no add alert is dropped.
    void add(lt::add_torrent_params params, Seed seed, std::size_t registered);
    // Marks a torrent on its way as removed; nothing when it is not on its way.
    void markRemoved(const lt::sha1_hash &hash, int options);
    // The torrent whose add the alert reports, taken out of the pipeline; nothing when the
    // alert is about a torrent added otherwise.
    std::optional<std::pair<lt::sha1_hash, Seed>> take(const lt::add_torrent_alert &alert);
    // A torrent taken has joined: seeded now, or refused.
    void joined(const lt::sha1_hash &hash, bool seeded);
    // The torrents that joined since the last call, in the order they joined.
    std::vector<std::pair<lt::sha1_hash, bool>> takeJoined() { return std::exchange(joinedSeeds, {}); }
    bool hasJoined() const { return !joinedSeeds.empty(); }
    // How many torrents are on their way.
    int pendingCount() const { return int(pending.size()); }
    // The session's settings were replaced, the alert queue's size with them.
    void settingsReplaced() { alertQueueCapacity = 0; }
    // Returns once every torrent handed over has reached the session.
    void waitForAdds();

private:
    void growAlertQueue(std::size_t torrents);

    lt::session &session;
    ResumeDataStore &files;
    std::map<lt::sha1_hash, Seed> pending;
    std::vector<std::pair<lt::sha1_hash, bool>> joinedSeeds;
    // The alert queue's size as last set or read; 0 before the first add.
    int alertQueueCapacity = 0;
    // Last: it finishes its work before the rest goes.
    std::unique_ptr<QThreadPool> reader;
};
