#pragma once

#include "publish/CatalogueStateFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Reads the records of model.state's bytes (the layout CatalogueStateFile describes): all of
// them from a whole file, and from a damaged one every record that can still be found, each
// whole or in part.
//
// How far the format allows that: it has no header, no markers and no checksum, so a record
// is known only by its shape. A record is taken as whole when it reads without fault and
// ends exactly where the next record found starts, or at the end of the file. The record
// after a damaged one is found again by its first two strings: a key that is its directory
// path in lower case, then that path. A damaged record keeps its key, its path and the
// entries read before the damage. What the format cannot give back:
//   - the entries after a damaged one in the same record: only a string's length leads to
//     the next string, and no entry can be told from any other text;
//   - a record whose key or path was damaged: nothing else marks where it starts (the
//     record before it is then kept in part, since nothing is found where it ends);
//   - a path whose characters changed but not its length: it reads as another path;
//   - anything after the place where a file was cut off;
//   - two files in a row whose names differ only in case ("x.mkv", "X.mkv") look like a
//     record's start; in a damaged record, its entries are cut short there.
class CatalogueStateDecoder
{
public:
    struct Piece
    {
        CatalogueStateFile::Record record;
        // False when part of the record was lost: it holds what was read before the damage.
        bool whole = true;
        // Where the record starts.
        qint64 offset = 0;
    };

    struct Result
    {
        // Exactly the count of records, each read without fault, then the end of the file.
        bool whole = false;
        // The first fault found; empty for a whole file.
        QString problem;
        QList<Piece> pieces;
    };

    static Result decode(const QByteArray &bytes);
};
