// plain_seed --port PORT [--preset] [--dial PORT] [--set NAME=VALUE]... TORRENT MEDIA
// Seeds MEDIA (described by TORRENT) from a plain libtorrent session with the library's
// default settings (--preset: its high_performance_seed preset instead), listening on
// 0.0.0.0:PORT, with one change: several connections per address are allowed, since
// every client on loopback comes from 127.0.0.1 (and aria2c's second try, after its
// encrypted handshake, would be refused while the first connection lingers). --set
// changes one setting by its library name. --dial keeps connecting
// to 127.0.0.1:PORT until a peer is connected (for a client that takes no peers from a
// tracker). Prints "listening PORT" and runs until SIGTERM or SIGINT.
#include "SeedOptions.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: plain_seed --port PORT [--preset] [--dial PORT] [--set NAME=VALUE]... "
                         "TORRENT MEDIA\n");
    return 64;
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

int main(int argc, char *argv[])
{
    int port = 0;
    int dial = 0;
    bool preset = false;
    std::vector<std::string> assignments;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc)
            port = std::atoi(argv[++i]);
        else if (argument == "--dial" && i + 1 < argc)
            dial = std::atoi(argv[++i]);
        else if (argument == "--set" && i + 1 < argc)
            assignments.emplace_back(argv[++i]);
        else if (argument == "--preset")
            preset = true;
        else
            files.push_back(argument);
    }
    if (port <= 0 || files.size() != 2)
        return usage();

    lt::settings_pack pack = preset ? lt::high_performance_seed() : lt::settings_pack();
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:" + std::to_string(port));
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    for (const std::string &assignment : assignments) {
        if (!seedbench::applySetting(pack, assignment))
            return usage();
    }
    seedbench::catchStopSignals();
    lt::session session(lt::session_params{pack});

    lt::add_torrent_params params;
    lt::error_code ec;
    params.ti = std::make_shared<lt::torrent_info>(files[0], ec);
    if (ec) {
        std::fprintf(stderr, "cannot load %s: %s\n", files[0].c_str(), ec.message().c_str());
        return 1;
    }
    params.save_path = folderOf(files[1]);
    params.flags |= lt::torrent_flags::seed_mode;
    const lt::torrent_handle handle = session.add_torrent(std::move(params), ec);
    if (ec) {
        std::fprintf(stderr, "cannot seed: %s\n", ec.message().c_str());
        return 1;
    }
    std::printf("listening %d\n", port);
    std::fflush(stdout);

    auto nextDial = std::chrono::steady_clock::now();
    while (!seedbench::stopRequested()) {
        std::vector<lt::alert *> alerts;
        session.wait_for_alert(std::chrono::milliseconds(100));
        session.pop_alerts(&alerts);
        if (dial > 0 && std::chrono::steady_clock::now() >= nextDial) {
            if (handle.status({}).num_peers == 0)
                handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(dial)});
            nextDial = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        }
    }
    return 0;
}
