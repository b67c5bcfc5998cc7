// engine_bench make FOLDER N      creates the fixture set
// engine_bench ours FOLDER N WORK  adds N seed-mode torrents through the engine, then stops it
// Prints "adds_s rss_per_torrent_bytes stop_s added resume_files" on one line.
#include "BenchFixtures.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "util/Utf8Locale.h"
#include "util/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <libtorrent/settings_pack.hpp>

#include <cstdio>
#include <memory>

namespace {

// Returns 1 when the session does not start, and 2 when a torrent was not added or has no resume
// file after the stop. The figures are printed in that second case too, so a caller must look at
// the exit code before using them.
int runOurs(const QString &fixtures, int count, const QString &work)
{
    // Deletes everything under WORK. Resume files of an earlier run would otherwise be counted in
    // resumeFiles below.
    QDir(work).removeRecursively();
    QDir().mkpath(work);
    setProgramFolder(work);
    {
        // The block ends the life of this QSettings, whose destructor writes the file, before
        // ApplicationSettings is constructed.
        QSettings config(work + QStringLiteral("/config.ini"), QSettings::IniFormat);
        config.setValue(QStringLiteral("MovieExts"), QStringList{QStringLiteral("mkv")});
        config.setValue(QStringLiteral("downloadDir"), work + QStringLiteral("/downloads"));
    }
    auto settings = std::make_unique<ApplicationSettings>();
    auto engine = std::make_unique<TorrentManager>(*settings, &bench::offline);
    if (!engine->startSession({47000, 47010}))
        return 1;

    // Taken with the session already running, so the bytes per torrent hold only what the adds
    // bring: a growth of 50,000,000 bytes over 1,000 torrents prints 50000.
    const std::int64_t before = bench::residentBytes();
    const double start = bench::seconds();
    int added = 0;
    for (int i = 0; i < count; ++i)
        added += engine->add(bench::torrentPath(fixtures, i), bench::mediaPath(fixtures, i)).is_valid();
    const double adds = bench::seconds() - start;
    const std::int64_t after = bench::residentBytes();

    // Only stopSession() is timed; destroying the engine comes after the figures are printed.
    const double stopStart = bench::seconds();
    engine->stopSession();
    const double stop = bench::seconds() - stopStart;
    const int resumeFiles = int(QDir(work + QStringLiteral("/metadata")).entryList({QStringLiteral("*.resume")}).size());

    std::printf("%.3f %lld %.3f %d %d\n", adds, static_cast<long long>((after - before) / count), stop,
                added, resumeFiles);
    // The engine was constructed on *settings, so it goes first.
    engine.reset();
    settings.reset();
    return added == count && resumeFiles == count ? 0 : 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    useUtf8CharacterType();
    const QStringList arguments = application.arguments();
    if (arguments.size() >= 4 && arguments[1] == QLatin1String("make"))
        return bench::makeFixtures(arguments[2], arguments[3].toInt()) ? 0 : 1;
    if (arguments.size() >= 5 && arguments[1] == QLatin1String("ours"))
        return runOurs(arguments[2], arguments[3].toInt(), arguments[4]);
    std::fprintf(stderr, "usage: engine_bench make FOLDER N | ours FOLDER N WORK\n");
    return 64;
}
