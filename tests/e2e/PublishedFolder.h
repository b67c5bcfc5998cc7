#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// What a program folder says about the files it published, read from the outside: the
// .torrent files of torrents/, checked against their media files, and metadata/model.state.
// The fault tests look at these after every kill, full disk or vanished file.
namespace PublishedFolder {

struct Torrent
{
    QString torrentPath;
    QString mediaPath;
    QByteArray infoHash; // 40 upper-case hexadecimal digits
};

struct TorrentsFolder
{
    // Every .torrent that parses and describes its media file exactly (length and every
    // piece's SHA-1, read from the media file now).
    QList<Torrent> torrents;
    // One line per .torrent that does not: partial, corrupt, or made from other bytes.
    QStringList problems;
    // Files in torrents/ that are no .torrent (temporaries left behind).
    QStringList others;

    // The media paths, one entry per .torrent.
    QStringList mediaPaths() const;
};

// Reads every file in folder/torrents; media files are looked for in mediaDir by the name
// the .torrent gives. Quick compares only the first and the last piece (for huge files).
TorrentsFolder readTorrents(const QString &programFolder, const QString &mediaDir, bool quick = false);

struct State
{
    bool exists = false;
    bool whole = false;
    QString damage;
    // Media files per record key.
    QMap<QString, QStringList> mediaFiles;
};

// metadata/model.state of the folder, decoded by the program's own reader.
State readState(const QString &programFolder);
// Writes a model.state that lists one directory with these media files and no
// sub-directories: the program publishes every one of them when it loads the file.
bool writeState(const QString &programFolder, const QString &dir, const QStringList &mediaFiles);

// Media paths that occur more than once in the list.
QStringList repeated(const QStringList &paths);

// The body of GET http://127.0.0.1:port/HASH fetched with curl: all of it, or the bytes from
// first to last (to the end when last is -1); ok is false when curl did not get a whole
// 200/206 answer.
QByteArray fetch(quint16 port, const QByteArray &infoHash, bool *ok, qint64 first = -1, qint64 last = -1);

// Empty when every piece the server gives for the .torrent's info-hash is the piece the
// .torrent describes (a refused or cut answer gives none); else what was wrong. Small files
// are fetched whole, large ones by their first and last piece.
QString servedWrong(quint16 port, const QString &torrentPath);

} // namespace PublishedFolder
