/*
 * Checks what a program folder has published, against the media files on disk, the catalogue file
 * and the server's HTTP answers. readTorrents sorts the entries of torrents/ into matching
 * torrents, problems and other files, while readState and writeState go through
 * CatalogueStateFile. servedWrong compares what fetch gets from curl with the hashes in the
 * .torrent, not with the media file, so it does not need that file to be present. No state is kept
 * between calls; each reads the disk or the server anew.
 */
#include "PublishedFolder.h"

#include "ExternalTool.h"
#include "TorrentFiles.h"
#include "publish/CatalogueStateFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

bool endPiecesMatch(const QString &mediaPath, qint64 pieceLength, const QByteArray &pieces)
{
    // pieces holds one 20-byte SHA-1 per piece. The caller must have made sure that pieceLength is
    // positive.
    QFile file(mediaPath);
    if (!file.open(QIODevice::ReadOnly) || pieces.size() % 20 != 0 || pieces.isEmpty())
        return false;
    const qint64 count = pieces.size() / 20;
    // The last piece may be short, and read then returns just what is left: 50000 bytes in pieces
    // of 16384 make four, the last with 848 bytes. With a single piece both rounds check piece 0.
    for (const qint64 piece : {qint64(0), count - 1}) {
        if (!file.seek(piece * pieceLength)
            || QCryptographicHash::hash(file.read(pieceLength), QCryptographicHash::Sha1) != pieces.mid(piece * 20, 20))
            return false;
    }
    return true;
}

} // namespace

namespace PublishedFolder {

QStringList TorrentsFolder::mediaPaths() const
{
    // Duplicates are kept, so that repeated can find a media file published by two .torrent files.
    QStringList paths;
    for (const Torrent &torrent : torrents)
        paths.append(torrent.mediaPath);
    return paths;
}

TorrentsFolder readTorrents(const QString &programFolder, const QString &mediaDir, bool quick)
{
    TorrentsFolder result;
    const QDir folder(programFolder + QStringLiteral("/torrents"));
    // Hidden and system entries are included so that leftovers with a leading dot, or broken
    // links, show up in others.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (!entry.fileName().endsWith(QLatin1String(".torrent"))) {
            result.others.append(entry.fileName());
            continue;
        }
        const BencodeValue torrent = readTorrentFile(entry.filePath());
        const BencodeValue info = torrent["info"];
        const auto problem = [&](const QString &what) { result.problems.append(entry.fileName() + QStringLiteral(": ") + what); };
        if (!torrent.isValid() || info.type != BencodeValue::Type::Dictionary) {
            problem(QStringLiteral("not a whole .torrent (%1 bytes)").arg(entry.size()));
            continue;
        }
        const QString mediaPath = QDir(mediaDir).filePath(QString::fromUtf8(info["name"].string));
        const qint64 pieceLength = info["piece length"].integer;
        // A missing file has size 0 in QFileInfo, so the existence check is what catches a
        // .torrent of length 0 without its media file.
        if (QFileInfo(mediaPath).size() != info["length"].integer || !QFileInfo::exists(mediaPath)) {
            problem(QStringLiteral("length %1, but %2 has %3 bytes")
                        .arg(info["length"].integer)
                        .arg(mediaPath)
                        .arg(QFileInfo(mediaPath).size()));
            continue;
        }
        // The length test comes first, since hashing needs a positive piece size. The full check
        // compares the whole hash string, so a missing or extra hash fails too.
        if (pieceLength <= 0 || (quick ? !endPiecesMatch(mediaPath, pieceLength, info["pieces"].string)
                                       : pieceHashesOf(mediaPath, pieceLength) != info["pieces"].string)) {
            problem(QStringLiteral("its piece hashes are not those of %1").arg(mediaPath));
            continue;
        }
        result.torrents.append({entry.filePath(), mediaPath, infoHashOf(torrent).toHex().toUpper()});
    }
    return result;
}

State readState(const QString &programFolder)
{
    const CatalogueStateFile file(programFolder + QStringLiteral("/metadata/model.state"));
    const CatalogueStateFile::Contents contents = file.read();
    State state;
    state.exists = contents.status != CatalogueStateFile::Status::Missing;
    state.whole = contents.status == CatalogueStateFile::Status::Whole;
    state.damage = contents.damage;
    // Records with the same key are joined rather than replaced, so a file listed in two of them
    // remains visible twice.
    for (const CatalogueStateFile::Record &record : contents.records)
        state.mediaFiles[record.key] += record.mediaFiles;
    return state;
}

bool writeState(const QString &programFolder, const QString &dir, const QStringList &mediaFiles)
{
    if (!QDir().mkpath(programFolder + QStringLiteral("/metadata")))
        return false;
    const CatalogueStateFile file(programFolder + QStringLiteral("/metadata/model.state"));
    // The key is the lower-cased directory, the same form that ProgramSandbox::writeCatalogue
    // uses.
    return file.write({{dir.toLower(), dir, {}, mediaFiles}});
}

QStringList repeated(const QStringList &paths)
{
    QSet<QString> seen;
    QStringList twice;
    for (const QString &path : paths) {
        // Each occurrence after the first is added: a, b, a, a gives a, a.
        if (seen.contains(path))
            twice.append(path);
        seen.insert(path);
    }
    return twice;
}

QByteArray fetch(quint16 port, const QByteArray &infoHash, bool *ok, qint64 first, qint64 last)
{
    // With --fail an HTTP error makes curl fail instead of passing the error page off as the body.
    // Its limit of 30 seconds lies below the 40 given to the tool runner, so curl normally gives
    // up first.
    QStringList arguments{QStringLiteral("--silent"), QStringLiteral("--show-error"), QStringLiteral("--fail"),
                          QStringLiteral("--max-time"), QStringLiteral("30")};
    // Both ends are inclusive: 0 to 16383 asks for 16384 bytes. With a negative first, last is
    // ignored and the whole file is fetched.
    if (first >= 0)
        arguments << QStringLiteral("--range")
                  << (last >= 0 ? QStringLiteral("%1-%2").arg(first).arg(last) : QStringLiteral("%1-").arg(first));
    arguments << QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(QString::fromLatin1(infoHash));
    const ExternalTool::Result result = ExternalTool::run(QStringLiteral("curl"), arguments, 40000);
    *ok = result.succeeded();
    return result.output;
}

QString servedWrong(quint16 port, const QString &torrentPath)
{
    const BencodeValue torrent = readTorrentFile(torrentPath);
    const BencodeValue info = torrent["info"];
    const QByteArray infoHash = infoHashOf(torrent).toHex().toUpper();
    const qint64 length = info["length"].integer;
    const qint64 pieceLength = info["piece length"].integer;
    if (!torrent.isValid() || length <= 0 || pieceLength <= 0)
        return torrentPath + QStringLiteral(": not a whole .torrent");
    // Rounds up to count a short last piece: 50000 bytes in pieces of 16384 give 66383 / 16384 =
    // 4.
    const qint64 pieces = (length + pieceLength - 1) / pieceLength;
    const auto pieceHash = [&](qint64 piece) { return info["pieces"].string.mid(piece * 20, 20); };
    const auto wrong = [&](const QString &what) {
        return QStringLiteral("%1 (%2): %3").arg(QString::fromLatin1(infoHash), torrentPath, what);
    };
    bool ok = false;
    // Up to and including 64 MiB the body is held in memory whole, which lets every piece be
    // checked with one request.
    if (length <= 64 * 1024 * 1024) {
        const QByteArray body = fetch(port, infoHash, &ok);
        if (!ok)
            return {};
        if (body.size() != length)
            return wrong(QStringLiteral("%1 bytes served as the whole file of %2").arg(body.size()).arg(length));
        for (qint64 piece = 0; piece < pieces; ++piece) {
            if (QCryptographicHash::hash(body.mid(piece * pieceLength, pieceLength), QCryptographicHash::Sha1) != pieceHash(piece))
                return wrong(QStringLiteral("piece %1 served with other bytes").arg(piece));
        }
        return {};
    }
    for (const qint64 piece : {qint64(0), pieces - 1}) {
        const qint64 first = piece * pieceLength;
        // Ends the range at the file's last byte: for 104857601 bytes in pieces of 1048576, piece
        // 100 is the single byte 104857600.
        const qint64 last = qMin(length, first + pieceLength) - 1;
        const QByteArray body = fetch(port, infoHash, &ok, first, last);
        // A failed fetch is passed over and the other piece is still tried. An answer that ignored
        // the range would fail the hash, and the byte count in the message would show it.
        if (ok && QCryptographicHash::hash(body, QCryptographicHash::Sha1) != pieceHash(piece))
            return wrong(QStringLiteral("piece %1 served with other bytes (%2 bytes)").arg(piece).arg(body.size()));
    }
    return {};
}

} // namespace PublishedFolder
