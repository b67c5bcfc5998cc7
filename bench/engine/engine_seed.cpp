// engine_seed [--folder DIR] [--dial PORT] [--set NAME=VALUE]... --port FIRST TORRENT MEDIA
//             [TORRENT MEDIA]...
// Runs the engine with DIR (default: the executable's folder) as program folder, listens
// on FIRST ... FIRST+10, seeds each pair, prints "listening PORT", and on SIGTERM or
// SIGINT saves its resume data and session state and exits 0. --set changes one session
// setting by the library's name after the engine's own (for measuring what a setting
// costs); --dial keeps connecting the seeded torrents to 127.0.0.1:PORT until they have
// a peer (for a client that takes no peers from a tracker).
#include "SeedOptions.h"

#include "app/ApplicationSettings.h"
#include "app/ExitSignalHandler.h"
#include "engine/TorrentManager.h"
#include "util/ProgramFolder.h"
#include "util/Utf8Locale.h"

#include <QCoreApplication>
#include <QTimer>

#include <libtorrent/torrent_status.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> &assignments()
{
    static std::vector<std::string> list;
    return list;
}

void applyAssignments(lt::settings_pack &pack)
{
    for (const std::string &assignment : assignments())
        seedbench::applySetting(pack, assignment);
}

int usage()
{
    std::fprintf(stderr, "usage: engine_seed [--folder DIR] [--dial PORT] [--set NAME=VALUE]... "
                         "--port FIRST TORRENT MEDIA [TORRENT MEDIA]...\n");
    return 64;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    useUtf8CharacterType();
    QStringList arguments = application.arguments().mid(1);
    int first = 0;
    int dial = 0;
    QStringList files;
    while (!arguments.isEmpty()) {
        const QString argument = arguments.takeFirst();
        const bool hasValue = !arguments.isEmpty();
        if (argument == QLatin1String("--folder") && hasValue) {
            setProgramFolder(arguments.takeFirst());
        } else if (argument == QLatin1String("--dial") && hasValue) {
            dial = arguments.takeFirst().toInt();
        } else if (argument == QLatin1String("--port") && hasValue) {
            first = arguments.takeFirst().toInt();
        } else if (argument == QLatin1String("--set") && hasValue) {
            const std::string assignment = arguments.takeFirst().toStdString();
            lt::settings_pack probe;
            if (!seedbench::applySetting(probe, assignment))
                return usage();
            assignments().push_back(assignment);
        } else {
            files.append(argument);
        }
    }
    if (first <= 0 || first + 10 > 65535 || files.isEmpty() || files.size() % 2 != 0)
        return usage();
    TorrentManager::SessionTuning tune;
    if (!assignments().empty())
        tune = &applyAssignments;

    ExitSignalHandler exitSignals;
    auto settings = std::make_unique<ApplicationSettings>();
    auto engine = std::make_unique<TorrentManager>(*settings, tune);
    int exitCode = 1;
    if (engine->startSession({first, first + 10})) {
        std::vector<lt::torrent_handle> handles;
        for (int i = 0; i + 1 < files.size(); i += 2) {
            const lt::torrent_handle handle = engine->add(files[i], files[i + 1]);
            if (handle.is_valid())
                handles.push_back(handle);
            else
                std::fprintf(stderr, "cannot seed %s\n", qPrintable(files[i]));
        }
        QTimer dialer;
        if (dial > 0) {
            QObject::connect(&dialer, &QTimer::timeout, [&handles, dial] {
                for (const lt::torrent_handle &handle : handles) {
                    if (handle.status({}).num_peers == 0)
                        handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"),
                                             static_cast<unsigned short>(dial)});
                }
            });
            dialer.start(200);
        }
        std::printf("listening %d\n", engine->listenPort());
        std::fflush(stdout);
        exitCode = application.exec();
        engine->stopSession();
    }
    engine.reset();
    settings.reset();
    return exitCode;
}
