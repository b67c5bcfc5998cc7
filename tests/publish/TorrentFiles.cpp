/*
 * Media files are generated from a seed, and the piece hashes are recomputed from their bytes on
 * disk with Qt alone, so a test can compare them with the "pieces" that readTorrentFile decodes
 * from a .torrent.
 */
#include "TorrentFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

QString writeMediaFile(const QString &folder, const QString &name, qint64 size, quint32 seed)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QRandomGenerator generator(seed);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0; left -= block.size()) {
        // The whole block is refilled even for a short tail, so a smaller size with the same seed
        // gives a prefix of the larger file.
        generator.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        const qint64 length = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), length) != length)
            return {};
    }
    // QFile buffers writes, so a full disk may show only here.
    return file.flush() ? path : QString();
}

BencodeValue readTorrentFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return BencodeValue::decode(file.readAll());
}

QByteArray pieceHashesOf(const QString &mediaPath, qint64 pieceLength)
{
    QFile file(mediaPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray hashes;
    while (!file.atEnd()) {
        // 20000 bytes at 16384 give pieces of 16384 and 3616 bytes, hence 40 bytes of hashes; an
        // empty file gives none.
        hashes += QCryptographicHash::hash(file.read(pieceLength), QCryptographicHash::Sha1);
    }
    return hashes;
}

QByteArray infoHashOf(const BencodeValue &torrent)
{
    return QCryptographicHash::hash(torrent["info"].raw, QCryptographicHash::Sha1);
}

QStringList urlListOf(const BencodeValue &torrent)
{
    const BencodeValue urlList = torrent["url-list"];
    if (urlList.type == BencodeValue::Type::String)
        return {QString::fromUtf8(urlList.string)};
    QStringList urls;
    for (const BencodeValue &url : urlList.list)
        urls.append(QString::fromUtf8(url.string));
    return urls;
}
