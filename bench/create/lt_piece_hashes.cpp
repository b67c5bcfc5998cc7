// lt_piece_hashes MEDIA PIECE_BYTES THREADS
// Hashes MEDIA with the library's own set_piece_hashes (its default disk back end, the
// given number of hashing threads) and exits 0 on success; a reference figure only.
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/settings_pack.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fputs("usage: lt_piece_hashes MEDIA PIECE_BYTES THREADS\n", stderr);
        return 2;
    }
    lt::file_storage files;
    lt::add_files(files, argv[1], lt::create_torrent::no_attributes);
    if (files.num_files() != 1)
        return 1;
    lt::create_torrent metainfo(files, std::atoi(argv[2]), lt::create_torrent::v1_only);
    lt::settings_pack settings;
    settings.set_int(lt::settings_pack::hashing_threads, std::atoi(argv[3]));
    lt::error_code error;
    const std::string folder = std::filesystem::absolute(argv[1]).parent_path().string();
    lt::set_piece_hashes(metainfo, folder, settings, [](lt::piece_index_t) {}, error);
    return error ? 1 : 0;
}
