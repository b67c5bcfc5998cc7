// seed_client [--mode default|tcp|utp] [--count N] [--peer PORT] [--sink] [--dir DIR]
//             [--timeout SECONDS] TORRENT
// Downloads TORRENT with N plain libtorrent sessions at once (default 1), session i
// bound to 127.0.0.(10+i) so that a seeder sees N different addresses. Mode "default"
// keeps the library's defaults (uTP preferred, TCP allowed); "tcp" and "utp" turn the
// other transport off. DHT, local discovery and port mapping are off.
// Without --peer the torrent's trackers name the seeder; with --peer every session dials
// 127.0.0.1:PORT itself and announces nowhere, without peer exchange, so that all data
// comes from that seeder. --sink discards the data instead of writing it under DIR (and
// so cannot check piece hashes): a downloader that costs the machine almost nothing.
// Prints "SECONDS BYTES FIRST" once every session has the whole torrent: the time from the
// first add to the last completion, the payload bytes received, and the time from the first
// add until the first payload byte arrived (how long finding and reaching the seeder took);
// exit 2 on time-out.
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int usage()
{
    std::fprintf(stderr, "usage: seed_client [--mode default|tcp|utp] [--count N] [--peer PORT] [--sink] "
                         "[--dir DIR] [--timeout SECONDS] TORRENT\n");
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    std::string mode = "default";
    int count = 1;
    int peer = 0;
    bool sink = false;
    std::string dir = "downloads";
    int timeout = 300;
    std::string torrent;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--mode" && i + 1 < argc)
            mode = argv[++i];
        else if (argument == "--count" && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (argument == "--peer" && i + 1 < argc)
            peer = std::atoi(argv[++i]);
        else if (argument == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (argument == "--timeout" && i + 1 < argc)
            timeout = std::atoi(argv[++i]);
        else if (argument == "--sink")
            sink = true;
        else if (torrent.empty())
            torrent = argument;
        else
            return usage();
    }
    if (torrent.empty() || count < 1 || count > 200 || (mode != "default" && mode != "tcp" && mode != "utp"))
        return usage();

    lt::error_code ec;
    const auto info = std::make_shared<lt::torrent_info>(torrent, ec);
    if (ec) {
        std::fprintf(stderr, "cannot load %s: %s\n", torrent.c_str(), ec.message().c_str());
        return 1;
    }

    std::vector<std::unique_ptr<lt::session>> sessions;
    std::vector<lt::torrent_handle> handles;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const std::string address = "127.0.0." + std::to_string(10 + i);
        lt::settings_pack pack;
        pack.set_str(lt::settings_pack::listen_interfaces, address + ":0");
        pack.set_str(lt::settings_pack::outgoing_interfaces, address);
        pack.set_bool(lt::settings_pack::enable_dht, false);
        pack.set_bool(lt::settings_pack::enable_lsd, false);
        pack.set_bool(lt::settings_pack::enable_upnp, false);
        pack.set_bool(lt::settings_pack::enable_natpmp, false);
        pack.set_int(lt::settings_pack::alert_mask, 0);
        if (mode == "tcp") {
            pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
            pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
        } else if (mode == "utp") {
            pack.set_bool(lt::settings_pack::enable_outgoing_tcp, false);
            pack.set_bool(lt::settings_pack::enable_incoming_tcp, false);
        }
        if (sink)
            pack.set_bool(lt::settings_pack::disable_hash_checks, true);
        lt::session_params params(pack);
        if (peer > 0)
            params.extensions.clear();
        if (sink)
            params.disk_io_constructor = lt::disabled_disk_io_constructor;
        sessions.push_back(std::make_unique<lt::session>(std::move(params)));

        lt::add_torrent_params add;
        add.ti = std::make_shared<lt::torrent_info>(*info);
        if (peer > 0)
            add.ti->clear_trackers();
        add.save_path = dir + "/" + std::to_string(i);
        const lt::torrent_handle handle = sessions.back()->add_torrent(std::move(add), ec);
        if (ec) {
            std::fprintf(stderr, "cannot add: %s\n", ec.message().c_str());
            return 1;
        }
        if (peer > 0)
            handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer)});
        handles.push_back(handle);
    }

    const Clock::time_point deadline = start + std::chrono::seconds(timeout);
    std::vector<bool> done(handles.size(), false);
    int left = count;
    Clock::time_point last = start;
    Clock::time_point firstPayload{};
    std::int64_t bytes = 0;
    auto nextDial = start + std::chrono::seconds(2);
    while (left > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool redial = peer > 0 && Clock::now() >= nextDial;
        for (std::size_t i = 0; i < handles.size(); ++i) {
            if (done[i])
                continue;
            const lt::torrent_status status = handles[i].status({});
            if (firstPayload == Clock::time_point{} && status.total_payload_download > 0)
                firstPayload = Clock::now();
            if (status.is_finished) {
                done[i] = true;
                --left;
                last = Clock::now();
                bytes += status.total_payload_download;
            } else if (redial && status.num_peers == 0) {
                // A seeder that dropped us (or was slow to accept) is dialled again.
                handles[i].connect_peer(
                    {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer)});
            }
        }
        if (redial)
            nextDial = Clock::now() + std::chrono::seconds(1);
    }
    if (left > 0) {
        std::fprintf(stderr, "%d of %d downloads unfinished after %d s\n", left, count, timeout);
        return 2;
    }
    if (firstPayload == Clock::time_point{})
        firstPayload = last;
    std::printf("%.3f %lld %.3f\n", std::chrono::duration<double>(last - start).count(), static_cast<long long>(bytes),
                std::chrono::duration<double>(firstPayload - start).count());
    return 0;
}
