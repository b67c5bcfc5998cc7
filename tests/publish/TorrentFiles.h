#pragma once

#include "BencodeValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Fixtures and independent checks shared by the torrent creation tests.

// Writes size bytes of reproducible pseudo-random data (the same seed gives the same
// bytes) and returns the path; empty when the file cannot be written.
QString writeMediaFile(const QString &folder, const QString &name, qint64 size, quint32 seed = 1);

// The whole file decoded; invalid when it is missing or not canonical bencode.
BencodeValue readTorrentFile(const QString &path);

// The SHA-1 of every pieceLength bytes of the file (the last piece shorter), concatenated
// as in "pieces"; empty when the file cannot be read.
QByteArray pieceHashesOf(const QString &mediaPath, qint64 pieceLength);

// The info-hash: SHA-1 of the exact bytes of the info dictionary.
QByteArray infoHashOf(const BencodeValue &torrent);

// The web seeds of the url-list, in order: a lone string is one; none without a url-list.
QStringList urlListOf(const BencodeValue &torrent);
