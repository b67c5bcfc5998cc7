#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Writes zip archives byte by byte, entries stored or deflated, so that tests can make
// exactly the entries a real archiver would refuse to make: names with "..", absolute
// names, backslashes or NUL bytes, symbolic links, sizes that lie.
class ZipWriter
{
public:
    struct Entry
    {
        QByteArray name;
        QByteArray data;
        // Unix st_mode (type and permissions); 0 makes an entry of an MS-DOS host.
        quint32 unixMode = 0100644;
        // MS-DOS attributes in the low byte of the external attributes (0x10: folder).
        quint8 dosAttributes = 0;
        // Written into both headers instead of the data's real size (of a stored entry
        // also as its compressed size).
        std::optional<quint32> declaredSize;
        bool deflated = false;
    };

    static Entry file(const QByteArray &name, const QByteArray &data, quint32 mode = 0100644);
    static Entry folder(const QByteArray &name);
    static Entry symbolicLink(const QByteArray &name, const QByteArray &target);

    void add(const Entry &entry) { entries << entry; }
    QByteArray bytes() const;
    // Writes bytes() to the path; false on failure.
    bool write(const QString &path) const;

private:
    QList<Entry> entries;
};
