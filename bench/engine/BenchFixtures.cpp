/*
 * Builds the torrent files the benchmarks load and supplies their measuring tools. makeFixtures()
 * writes each small media file first, then hashes it into a torrent, using the same path functions
 * that callers use to find the files later. The memory and clock readings are meant to be taken in
 * pairs and subtracted.
 */
#include "BenchFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace bench {

namespace {

// 4219 bytes, which fits in one 16384-byte piece, so each torrent holds a single piece hash.
constexpr int kFileSize = 4096 + 123;

} // namespace

QString torrentPath(const QString &folder, int index)
{
    // Pads the index with zeros to five digits: 7 gives m00007.torrent.
    return folder + QStringLiteral("/torrents/m%1.torrent").arg(index, 5, 10, QLatin1Char('0'));
}

QString mediaPath(const QString &folder, int index)
{
    return folder + QStringLiteral("/media/m%1.mkv").arg(index, 5, 10, QLatin1Char('0'));
}

bool makeFixtures(const QString &folder, int count)
{
    QDir().mkpath(folder + QStringLiteral("/media"));
    QDir().mkpath(folder + QStringLiteral("/torrents"));
    for (int i = 0; i < count; ++i) {
        const QString torrent = torrentPath(folder, i);
        // The torrent is written after its media file, so its presence stands for both and a
        // repeated run adds just the missing ones.
        if (QFile::exists(torrent))
            continue;
        const QString media = mediaPath(folder, i);
        QByteArray content(kFileSize, char(i));
        // The fill byte repeats after 256 files, so 1 and 257 would match without the index in
        // front.
        std::memcpy(content.data(), &i, sizeof i); // every file unique
        QFile file(media);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
        // Flushes the content to the file before the library reads it for hashing.
        file.close();

        lt::file_storage files;
        lt::add_files(files, media.toStdString());
        lt::create_torrent creator(files, 16384, lt::create_torrent::v1_only);
        lt::error_code ec;
        // The library wants the parent folder here, as the file list holds paths relative to it.
        lt::set_piece_hashes(creator, QFileInfo(media).path().toStdString(), ec);
        if (ec)
            return false;
        std::ofstream out(torrent.toStdString(), std::ios::binary);
        lt::bencode(std::ostream_iterator<char>(out), creator.generate());
        if (!out)
            return false;
    }
    return true;
}

std::int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    // The kernel counts in pages: 1000 pages of 4096 bytes give 4096000. An unreadable statm gives
    // 0.
    return resident * sysconf(_SC_PAGESIZE);
}

double seconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void offline(lt::settings_pack &pack)
{
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, std::string());
}

} // namespace bench
