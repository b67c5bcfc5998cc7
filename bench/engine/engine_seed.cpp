// engine_seed --port FIRST TORRENT MEDIA [TORRENT MEDIA]...
// Runs the engine with the executable's folder as program folder, listens on
// FIRST ... FIRST+10, seeds each pair, prints "listening PORT", and on SIGTERM or SIGINT
// saves its resume data and session state and exits 0.
#include "app/ApplicationSettings.h"
#include "app/ExitSignalHandler.h"
#include "engine/TorrentManager.h"
#include "util/Utf8Locale.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    useUtf8CharacterType();
    const QStringList arguments = application.arguments();
    bool portOk = false;
    const int first = arguments.size() >= 3 ? arguments[2].toInt(&portOk) : 0;
    if (arguments.size() < 5 || arguments[1] != QLatin1String("--port") || !portOk
        || first <= 0 || first + 10 > 65535 || (arguments.size() - 3) % 2 != 0) {
        std::fprintf(stderr, "usage: engine_seed --port FIRST TORRENT MEDIA [TORRENT MEDIA]...\n");
        return 64;
    }

    ExitSignalHandler exitSignals;
    TorrentManager *engine = TorrentManager::instance();
    int exitCode = 1;
    if (engine->startSession({first, first + 10})) {
        for (int i = 3; i + 1 < arguments.size(); i += 2) {
            if (!engine->add(arguments[i], arguments[i + 1]).is_valid())
                std::fprintf(stderr, "cannot seed %s\n", qPrintable(arguments[i]));
        }
        std::printf("listening %d\n", engine->listenPort());
        std::fflush(stdout);
        exitCode = application.exec();
        engine->stopSession();
    }
    delete engine;
    delete ApplicationSettings::instance();
    return exitCode;
}
