// plain_bench FOLDER N WORK [SETTLE]: the same adds with plain libtorrent and the engine's
// settings (seeding preset, user agent, no queueing, listening, same alert categories), the
// resident memory SETTLE seconds later (default 0: at once; the torrents' first announces
// take their share meanwhile), then pause, save every torrent's resume data to WORK and
// wait for it. The torrents are the
// fixture set of FOLDER, or those FOLDER/pairs.txt lists (publish_bench make-load).
// Prints "adds_s rss_per_torrent_bytes stop_s added resume_files" on one line.
#include "BenchFixtures.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// Returns 64 for missing arguments, and 2 when fewer than N torrents were added or fewer than N
// resume files written; the line of figures is printed even then.
int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: plain_bench FOLDER N WORK [SETTLE]\n");
        return 64;
    }
    const QString fixtures = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    const QString work = QString::fromLocal8Bit(argv[3]);
    const double settle = argc > 4 ? std::atof(argv[4]) : 0;
    QDir(work).removeRecursively();
    QDir().mkpath(work);

    // The preset comes first because the calls below replace some of its values.
    lt::settings_pack pack = lt::high_performance_seed();
    pack.set_str(lt::settings_pack::user_agent, "velloran./0.16.0.0");
    // -1 lifts the limit; with a finite one the session would queue the torrents beyond it.
    pack.set_int(lt::settings_pack::active_seeds, -1);
    pack.set_int(lt::settings_pack::active_limit, -1);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:47100");
    // The storage category carries the resume data alerts which the saving loop at the end waits
    // for.
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::storage | lt::alert_category::tracker
                                                    | lt::alert_category::status | lt::alert_category::piece_progress);
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    // The library drops alerts once its queue is full, and the adding loop takes none out. The
    // limit therefore grows with the torrents: 10,000 of them give 21,000.
    pack.set_int(lt::settings_pack::alert_queue_size, 2 * count + 1000);
    lt::session session(lt::session_params{pack});

    // Torrent and media paths, from the list when there is one.
    std::vector<std::pair<std::string, std::string>> files;
    // Each line holds a torrent path, a tab and a media path. Without the file the first read
    // fails and the list stays empty.
    std::ifstream list(fixtures.toStdString() + "/pairs.txt");
    for (std::string torrent, media; std::getline(list, torrent, '\t') && std::getline(list, media);)
        files.emplace_back(torrent, media);
    // Fills up from the fixture set, starting at the index after the listed pairs: 3 pairs and N =
    // 5 add fixtures 3 and 4. Of a list longer than N, only the first N are used.
    for (int i = int(files.size()); i < count; ++i)
        files.emplace_back(bench::torrentPath(fixtures, i).toStdString(), bench::mediaPath(fixtures, i).toStdString());

    const std::int64_t before = bench::residentBytes();
    const double start = bench::seconds();
    int added = 0;
    for (int i = 0; i < count; ++i) {
        lt::add_torrent_params params;
        lt::error_code ec;
        // A torrent file that cannot be read is skipped; added then stays below N and the exit
        // code becomes 2.
        params.ti = std::make_shared<lt::torrent_info>(files[std::size_t(i)].first, ec);
        if (ec)
            continue;
        // The library wants the folder that holds the media; the file name comes from the torrent
        // itself.
        params.save_path = QFileInfo(QString::fromStdString(files[std::size_t(i)].second)).path().toStdString();
        // Started at once, as the engine's add resumes each torrent it adds.
        params.flags = (params.flags & ~lt::torrent_flags::paused) | lt::torrent_flags::seed_mode;
        added += session.add_torrent(std::move(params), ec).is_valid();
    }
    const double adds = bench::seconds() - start;
    std::vector<lt::alert *> alerts;
    // Alerts are taken out while settling so that they neither fill the queue nor count as memory
    // of the torrents. With SETTLE 0 the loop is not entered.
    for (const double settled = bench::seconds() + settle; bench::seconds() < settled;) {
        session.wait_for_alert(std::chrono::milliseconds(100));
        session.pop_alerts(&alerts);
    }
    const std::int64_t after = bench::residentBytes();

    const double stopStart = bench::seconds();
    // Empties the queue before the stop, leaving its room to the resume data alerts.
    session.pop_alerts(&alerts);
    session.pause();
    // Counts the requests made and not yet answered. Each one is answered by exactly one alert,
    // saved or failed, and both lower the count; otherwise a failure would keep the loop below
    // waiting.
    int outstanding = 0;
    for (const lt::torrent_status &status :
         session.get_torrent_status([](const lt::torrent_status &) { return true; })) {
        if (status.has_metadata && status.need_save_resume) {
            status.handle.save_resume_data();
            ++outstanding;
        }
    }
    int written = 0;
    // Ten seconds without an alert end the wait. Answers still missing then show as a lower
    // written count.
    while (outstanding > 0 && session.wait_for_alert(std::chrono::seconds(10))) {
        session.pop_alerts(&alerts);
        for (lt::alert *alert : alerts) {
            if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
                --outstanding;
            } else if (const auto *resume = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                --outstanding;
                const std::vector<char> data = lt::write_resume_data_buf(resume->params);
                const lt::sha1_hash &hash = resume->params.info_hashes.v1;
                // The 20 bytes of the v1 hash become 40 hex digits, which gives every torrent its
                // own file name in WORK.
                const QByteArray hex = QByteArray(hash.data(), int(hash.size())).toHex();
                std::ofstream out(work.toStdString() + "/" + hex.toStdString() + ".resume", std::ios::binary);
                out.write(data.data(), std::streamsize(data.size()));
                written += bool(out);
            }
        }
    }
    // Saving the session state is part of the stop time, but its file is not counted in written.
    const std::vector<char> state = lt::write_session_params_buf(session.session_state());
    std::ofstream(work.toStdString() + "/.ses_state", std::ios::binary).write(state.data(), std::streamsize(state.size()));
    const double stop = bench::seconds() - stopStart;
    std::printf("%.3f %lld %.3f %d %d\n", adds, static_cast<long long>((after - before) / count), stop, added,
                written);
    return added == count && written == count ? 0 : 2;
}
