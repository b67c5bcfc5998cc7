// The HTTP source server alone, for the benchmark:
//   http_serve --port P [--publish HASH TORRENT MEDIA]...
// Prints "listening P" once it serves; stops cleanly on SIGTERM or SIGINT.
// Debug lines are off: the benchmark measures serving, not logging. Like the program, it asks
// for the live answers once a second.

#include "httpserver/TcpServerThread.h"
#include "util/InfoHash.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

struct Publication
{
    QString hash;
    QString torrent;
    QString media;
};

int usage()
{
    std::fprintf(stderr, "usage: http_serve --port P [--publish HASH TORRENT MEDIA]...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QByteArray port;
    QList<Publication> publications;
    for (int i = 1; i < argc; ++i) {
        const QByteArray option(argv[i]);
        if (option == "--port" && i + 1 < argc) {
            port = argv[++i];
        } else if (option == "--publish" && i + 3 < argc) {
            publications.append({QString::fromLocal8Bit(argv[i + 1]), QString::fromLocal8Bit(argv[i + 2]),
                                 QString::fromLocal8Bit(argv[i + 3])});
            i += 3;
        } else {
            return usage();
        }
    }
    if (port.isEmpty())
        return usage();
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    // Blocked before the server thread exists, so only sigwait() below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TcpServerThread server;
    server.start(port);
    for (int waited = 0; !server.isRunning(); ++waited) {
        if (waited == 1000) {
            std::fprintf(stderr, "http_serve: cannot listen on %s\n", port.constData());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const Publication &publication : std::as_const(publications))
        server.addPublishedFile(hashFromText(publication.hash), publication.torrent, publication.media,
                                FileIdentity::ofPath(publication.media));
    std::printf("listening %u\n", unsigned(server.listeningPort()));
    std::fflush(stdout);

    const timespec reportInterval{1, 0};
    while (sigtimedwait(&stopSignals, nullptr, &reportInterval) < 0)
        server.reportViewers([](HttpViewerReport &&) {});
    server.stop();
    return 0;
}
