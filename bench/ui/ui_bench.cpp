// The window under load: N published files seeded by the engine, T of them being fetched by
// a plain libtorrent session on loopback at a limited rate, and the window in three states:
// hidden, the transfer list shown, the online users shown, the status page shown. For each state, repeated and
// interleaved, it prints one line: state, repeat, the GUI thread's busy share (CPU time of
// the thread over wall time), the longest gap between two ticks of a 5 ms timer, how many
// torrents were sending during the measurement, the longest gap between two wake-ups of
// an idle thread that sleeps 5 ms at a time (what the machine's load alone costs any
// thread), and the most CPU time the GUI thread spent within one gap (the program's own
// share of a gap).
//
//   ui_bench FIXTURES N T SECONDS REPEATS
//
// With UI_BENCH_TRACE=1 it also writes to standard error every event delivery over 20 ms
// (receiver, wall and thread CPU time) and every gap over 50 ms with the GUI thread's CPU
// time during it: a gap the thread spent working is the program's, one it spent without
// the processor is the machine's.
#include "BenchFixtures.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "publish/PublicationCatalogue.h"
#include "ui/MainWindow.h"
#include "ui/MyTreeModel.h"
#include "util/ProgramFolder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <fstream>
#include <iterator>

namespace {

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int freePortRange()
{
    for (int first = 40000; first < 60000; first += 11) {
        bool allFree = true;
        for (int port = first; port < first + 11 && allFree; ++port) {
            QTcpServer probe;
            allFree = probe.listen(QHostAddress::Any, quint16(port));
        }
        if (allFree)
            return first;
    }
    return 0;
}

// The movies that are fetched: large enough to keep sending for the whole run.
bool makeTransferFixtures(const QString &folder, int count, qint64 size)
{
    QDir().mkpath(folder + "/big");
    QDir().mkpath(folder + "/bigtorrents");
    for (int i = 0; i < count; ++i) {
        const QString media = QStringLiteral("%1/big/b%2.mkv").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        const QString torrent = QStringLiteral("%1/bigtorrents/b%2.torrent").arg(folder).arg(i, 4, 10, QLatin1Char('0'));
        if (QFile::exists(torrent))
            continue;
        QFile file(media);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        QByteArray block(64 * 1024, char(i));
        for (qint64 written = 0; written < size; written += block.size())
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        file.close();
        lt::file_storage files;
        lt::add_files(files, media.toStdString());
        lt::create_torrent creator(files, 16 * 1024, lt::create_torrent::v1_only);
        lt::error_code ec;
        lt::set_piece_hashes(creator, (folder + "/big").toStdString(), ec);
        if (ec)
            return false;
        std::ofstream out(torrent.toStdString(), std::ios::binary);
        lt::bencode(std::ostream_iterator<char>(out), creator.generate());
    }
    return true;
}

// Trace (UI_BENCH_TRACE=1): every outermost event delivery over 20 ms, with its
// receiver, and every probe gap over 50 ms with the thread's CPU time during it.
QElapsedTimer traceClock;
bool tracing = false;

class TracingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!tracing || depth > 0) {
            ++depth;
            const bool result = QApplication::notify(receiver, event);
            --depth;
            return result;
        }
        ++depth;
        const qint64 start = traceClock.nsecsElapsed();
        const double cpu = threadCpuSeconds();
        const QEvent::Type type = event->type();
        const QString name = describe(receiver);
        const bool result = QApplication::notify(receiver, event);
        --depth;
        const double wallMs = double(traceClock.nsecsElapsed() - start) / 1e6;
        if (wallMs > 20)
            std::fprintf(stderr, "SLOW t=%.0f wall=%.1f cpu=%.1f type=%d %s\n", double(start) / 1e6,
                         wallMs, (threadCpuSeconds() - cpu) * 1000, int(type), qPrintable(name));
        return result;
    }

private:
    static QString describe(QObject *object)
    {
        QString text = QString::fromLatin1(object->metaObject()->className());
        if (!object->objectName().isEmpty())
            text += '(' + object->objectName() + ')';
        if (object->parent())
            text += QStringLiteral(" in ") + QString::fromLatin1(object->parent()->metaObject()->className());
        return text;
    }
    int depth = 0;
};

// Sleeps 5 ms at a time and keeps the longest interval between two wake-ups.
class WakeUpProbe
{
public:
    WakeUpProbe()
        : thread([this] {
            QElapsedTimer clock;
            clock.start();
            qint64 last = clock.elapsed();
            while (!stopping) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const qint64 now = clock.elapsed();
                qint64 seen = longest.load();
                while (now - last > seen && !longest.compare_exchange_weak(seen, now - last)) {
                }
                last = now;
            }
        })
    {
    }
    ~WakeUpProbe()
    {
        stopping = true;
        thread.join();
    }
    qint64 take() { return longest.exchange(0); }

private:
    std::atomic<bool> stopping{false};
    std::atomic<qint64> longest{0};
    std::thread thread;
};

} // namespace

int main(int argc, char *argv[])
{
    TracingApplication application(argc, argv);
    tracing = qEnvironmentVariableIntValue("UI_BENCH_TRACE") != 0;
    traceClock.start();
    const QStringList args = application.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: ui_bench FIXTURES N T SECONDS REPEATS\n");
        return 2;
    }
    const QString fixtures = args.at(1);
    const int published = args.at(2).toInt();
    const int transferring = args.at(3).toInt();
    const int seconds = args.at(4).toInt();
    const int repeats = args.at(5).toInt();
    const qint64 bigSize = 2 * 1024 * 1024;
    if (!bench::makeFixtures(fixtures, published) || !makeTransferFixtures(fixtures, transferring, bigSize)) {
        std::fprintf(stderr, "cannot make the fixtures in %s\n", qPrintable(fixtures));
        return 1;
    }

    QTemporaryDir programFolder;
    setProgramFolder(programFolder.path());
    {
        QSettings config(programFolder.filePath("config.ini"), QSettings::IniFormat);
        config.setValue("MovieExts", QStringList{"mkv"});
        config.setValue("downloadDir", programFolder.filePath("downloads"));
        config.setValue("port", freePortRange());
        config.setValue("httpport", 0);
        config.setValue("AutoPublishSeconds", 0);
    }
    ApplicationSettings settings;
    TorrentManager engine(settings, &bench::offline);

    // Built and started as the program builds and starts them.
    TcpServerThread server;
    PublicationCatalogue catalogue(engine, settings);
    SourceServerCore core(settings, engine, catalogue, server);
    engine.startSession({settings.port(), settings.port() + 10});
    core.startHttpService();
    catalogue.loadState();
    MainWindow window(core, settings);
    window.show();

    for (int i = 0; i < published - transferring; ++i)
        engine.add(bench::torrentPath(fixtures, i), bench::mediaPath(fixtures, i));
    QStringList bigTorrents;
    for (int i = 0; i < transferring; ++i) {
        const QString name = QStringLiteral("b%1").arg(i, 4, 10, QLatin1Char('0'));
        bigTorrents.append(fixtures + "/bigtorrents/" + name + ".torrent");
        engine.add(bigTorrents.last(), fixtures + "/big/" + name + ".mkv");
    }
    std::fprintf(stderr, "%d torrents in the engine\n", int(engine.torrents().size()));

    // The fetching side: one peer per torrent, each limited so the torrents keep sending.
    lt::settings_pack pack;
    bench::offline(pack);
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    pack.set_int(lt::settings_pack::active_downloads, -1);
    pack.set_int(lt::settings_pack::active_limit, -1);
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error);
    lt::session fetcher{lt::session_params(pack)};
    const int rateLimit = int(bigSize / (seconds * repeats * 3 + 60)); // lasts past the run
    for (const QString &torrent : bigTorrents) {
        lt::add_torrent_params params;
        params.ti = std::make_shared<lt::torrent_info>(torrent.toStdString());
        params.save_path = programFolder.filePath("fetched").toStdString();
        params.download_limit = rateLimit;
        lt::torrent_handle handle = fetcher.add_torrent(std::move(params));
        handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), quint16(engine.listenPort())});
    }

    const auto sending = [&engine] {
        int count = 0;
        for (const TorrentManager::MovieStatus &torrent : engine.movieStatuses())
            count += torrent.status.upload_payload_rate > 0;
        return count;
    };
    QElapsedTimer warmUp;
    warmUp.start();
    while (sending() < transferring * 9 / 10 && warmUp.elapsed() < 60000) {
        QElapsedTimer slice;
        slice.start();
        while (slice.elapsed() < 1000)
            application.processEvents(QEventLoop::AllEvents, 100);
    }
    std::fprintf(stderr, "%d torrents sending after %lld ms\n", sending(), warmUp.elapsed());

    const auto entryIndex = [&window](MyTreeModel::Entry entry) {
        MyTreeModel *model = window.navigationModel();
        // The status page is a top-level entry; the live pages sit under the online management.
        const QModelIndex online = entry == MyTreeModel::StatusInformation
            ? QModelIndex()
            : model->findItem(MyTreeModel::entryName(MyTreeModel::OnlineManagement));
        return model->findItem(MyTreeModel::entryName(entry), online);
    };
    struct State
    {
        const char *name;
        bool visible;
        MyTreeModel::Entry entry;
    };
    const State states[] = {{"hidden", false, MyTreeModel::StatusInformation},
                            {"transfer-list", true, MyTreeModel::DownloadingFiles},
                            {"online-users", true, MyTreeModel::OnlineUsers},
                            {"status-page", true, MyTreeModel::StatusInformation}};

    WakeUpProbe wakeUps;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const State &state : states) {
            window.setVisible(state.visible);
            if (state.visible)
                window.navigationView()->setCurrentIndex(entryIndex(state.entry));
            // Let the page fill its rows once before measuring.
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 2500)
                application.processEvents(QEventLoop::AllEvents, 50);

            qint64 longestGap = 0;
            double longestWork = 0;
            QElapsedTimer sinceTick;
            QTimer probe;
            probe.setTimerType(Qt::PreciseTimer);
            double lastCpu = 0;
            QObject::connect(&probe, &QTimer::timeout, [&] {
                const qint64 gap = sinceTick.restart();
                const double cpu = threadCpuSeconds();
                if (tracing && gap > 50)
                    std::fprintf(stderr, "GAP %s t=%lld gap=%lld cpu=%.1f\n", state.name, traceClock.elapsed(),
                                 gap, (cpu - lastCpu) * 1000);
                longestWork = std::max(longestWork, cpu - lastCpu);
                lastCpu = cpu;
                longestGap = std::max(longestGap, gap);
            });
            const int sendingBefore = sending();
            wakeUps.take();
            const double cpuStart = threadCpuSeconds();
            QElapsedTimer wall;
            wall.start();
            sinceTick.start();
            // From here: counting the sending torrents above walks every torrent, which is the
            // bench's work, not the window's.
            lastCpu = threadCpuSeconds();
            probe.start(5);
            QEventLoop loop;
            QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
            loop.exec();
            probe.stop();
            const double busy = (threadCpuSeconds() - cpuStart) / (double(wall.elapsed()) / 1000.0);
            const qint64 idleGap = wakeUps.take();
            std::printf("%s %d %.4f %lld %d %lld %.1f\n", state.name, repeat, busy * 100.0, longestGap,
                        std::min(sendingBefore, sending()), idleGap, longestWork * 1000);
            std::fflush(stdout);
        }
    }
    window.hide();
    engine.stopSession();
    core.stopHttpService();
    return 0;
}
