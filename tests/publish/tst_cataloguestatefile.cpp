/*
 * Checks the catalogue's byte layout and its behaviour on damage and failed saves against bytes
 * built by hand, so encode and decode are never judged only by each other. The hand encoder also
 * notes the offset of each field, and the damage tests use these offsets to cut or patch the bytes
 * and to work out which records must survive and what the damage text must say. Tests that only
 * decode work in memory; those for read and write each use a fresh temporary folder and also
 * compare which files are left in it.
 */
#include "publish/CatalogueStateFile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>

using Record = CatalogueStateFile::Record;
using Status = CatalogueStateFile::Status;

// Test columns hold QList<Record>, and Qt can carry such a list in a QVariant only once Record
// itself is a known metatype. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Record)

namespace {

// Writes the file the way the byte layout describes it, without the data stream, and
// notes where each field starts and where each record and each media entry ends.
struct HandEncoded
{
    // Grows as fields are put in, so its size just before a field is written is that field's
    // offset.
    QByteArray bytes;
    // Field starts by name, numbered from 1 as in the damage texts: "count", "r1.key", "r2.dirs",
    // "r3.media3". value() gives 0 for an unknown name, so a misspelt one silently points at the
    // record count.
    QHash<QString, qsizetype> at;
    // One past each record's last byte, indexed from 0; for threeDirectories() these are 230, 286
    // and 516.
    QList<qsizetype> recordEnds;
    // One list per record, an empty one where there are no media files, so that the index here
    // matches the record's index.
    QList<QList<qsizetype>> mediaEnds;
};

// Most significant byte first; each cast keeps the low 8 bits of the shifted value. 22 becomes 00
// 00 00 16.
void putNumber(QByteArray &out, quint32 value)
{
    out.append(char(value >> 24));
    out.append(char(value >> 16));
    out.append(char(value >> 8));
    out.append(char(value));
}

// The length counts bytes, two per UTF-16 unit, so a character outside the basic plane takes two
// units and adds 4. Null and empty stay distinct: null is the length 0xFFFFFFFF with nothing after
// it, empty is the length 0.
void putString(QByteArray &out, const QString &text)
{
    if (text.isNull()) {
        putNumber(out, 0xFFFFFFFFu);
        return;
    }
    putNumber(out, quint32(text.size() * 2));
    for (const QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
}

HandEncoded handEncode(const QList<Record> &records)
{
    HandEncoded encoded;
    QByteArray &out = encoded.bytes;
    // Each offset must be noted before its field is written; the ends further down are noted
    // after.
    encoded.at.insert(QStringLiteral("count"), out.size());
    putNumber(out, quint32(records.size()));
    for (int r = 1; r <= records.size(); ++r) {
        const Record &record = records[r - 1];
        const QString prefix = QStringLiteral("r%1.").arg(r);
        encoded.at.insert(prefix + QStringLiteral("key"), out.size());
        putString(out, record.key);
        encoded.at.insert(prefix + QStringLiteral("path"), out.size());
        putString(out, record.dirPath);
        encoded.at.insert(prefix + QStringLiteral("dirs"), out.size());
        putNumber(out, quint32(record.directories.size()));
        for (int i = 1; i <= record.directories.size(); ++i) {
            encoded.at.insert(prefix + QStringLiteral("dir%1").arg(i), out.size());
            putString(out, record.directories[i - 1]);
        }
        encoded.at.insert(prefix + QStringLiteral("media"), out.size());
        putNumber(out, quint32(record.mediaFiles.size()));
        QList<qsizetype> ends;
        for (int i = 1; i <= record.mediaFiles.size(); ++i) {
            encoded.at.insert(prefix + QStringLiteral("media%1").arg(i), out.size());
            putString(out, record.mediaFiles[i - 1]);
            ends.append(out.size());
        }
        encoded.mediaEnds.append(ends);
        encoded.recordEnds.append(out.size());
    }
    return encoded;
}

// Overwrites four bytes in place, so the size and every other noted offset stay valid. The offset
// must be that of a count or of a string's length, which is where every name in the offset table
// points.
void patchNumber(QByteArray &bytes, qsizetype at, quint32 value)
{
    QByteArray number;
    putNumber(number, value);
    bytes.replace(at, 4, number);
}

// QString's == does not tell null from empty; the file does.
QStringList shape(const QList<Record> &records)
{
    QStringList out;
    // The quotes keep a real text that reads <null> apart from a null string.
    const auto add = [&out](const QString &text) {
        out.append(text.isNull() ? QStringLiteral("<null>") : QLatin1Char('"') + text + QLatin1Char('"'));
    };
    for (const Record &record : records) {
        out.append(QStringLiteral("record"));
        add(record.key);
        add(record.dirPath);
        // The counts mark where one list stops and the next starts; without them a path that moved
        // from the sub-directories to the media files could give the same lines.
        out.append(QStringLiteral("directories %1").arg(record.directories.size()));
        for (const QString &path : record.directories)
            add(path);
        out.append(QStringLiteral("media %1").arg(record.mediaFiles.size()));
        for (const QString &path : record.mediaFiles)
            add(path);
    }
    return out;
}

// Covers a record with both lists filled, one with both empty, and a last one whose final field is
// a media file. It encodes to 516 bytes; the tests below rely on the order and on the middle
// record being empty.
QList<Record> threeDirectories()
{
    return {
        {QStringLiteral("/srv/movies"), QStringLiteral("/srv/Movies"),
         {QStringLiteral("/srv/Movies/Sub"), QStringLiteral("/srv/Movies/Sub/Deeper")},
         {QStringLiteral("/srv/Movies/a.mkv"), QStringLiteral("/srv/Movies/Sub/b.mp4")}},
        {QStringLiteral("/srv/empty"), QStringLiteral("/srv/Empty"), {}, {}},
        {QStringLiteral("/srv/series"), QStringLiteral("/srv/Series"), {QStringLiteral("/srv/Series/S1")},
         {QStringLiteral("/srv/Series/S1/e1.avi"), QStringLiteral("/srv/Series/S1/e2.avi"),
          QStringLiteral("/srv/Series/S1/e3.avi")}},
    };
}

// A file that can't be opened reads as empty. The callers compare with bytes that are not empty,
// so a missing file still fails the test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening for writing only also empties an existing file, so nothing of older, longer content
// remains behind the new bytes.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// model.state: the byte layout other readers and earlier catalogues share, and what a
// damaged file or a failed save leaves.
class TestCatalogueStateFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in this order and pairs a function with its rows by the _data
    // suffix; renaming one means renaming the other.
    void independentBytesReadBack_data();
    void independentBytesReadBack();
    void emptyRecordWritesTwoZeroCounts();
    void writeThenReadKeepsEveryDirectoryInOrder();
    void truncatedAtEveryOffset();
    void corruptCounts_data();
    void corruptCounts();
    void damagedFileIsKeptBeside();
    void missingFile();
    void failedSaveKeepsThePreviousFile_data();
    void failedSaveKeepsThePreviousFile();
};

void TestCatalogueStateFile::independentBytesReadBack_data()
{
    QTest::addColumn<QList<Record>>("records");

    QTest::newRow("no records") << QList<Record>{};
    QTest::newRow("plain") << QList<Record>{
        {QStringLiteral("/srv/movies"), QStringLiteral("/srv/Movies"), {QStringLiteral("/srv/Movies/Sub")},
         {QStringLiteral("/srv/Movies/a.mkv"), QStringLiteral("/srv/Movies/Sub/b.mp4")}}};
    // QStringLiteral("") is empty but not null, QString() is null. Both stand in every kind of
    // field except that the key is only null and the path only empty.
    QTest::newRow("null and empty strings") << QList<Record>{
        {QString(), QStringLiteral(""), {QString(), QStringLiteral("")},
         {QStringLiteral(""), QString(), QStringLiteral("x")}}};
    // The film symbol is a surrogate pair, two UTF-16 units, so a length counted in characters
    // rather than units would come out two bytes short here.
    QTest::newRow("non-ASCII paths") << QList<Record>{
        {QStringLiteral("/媒体/电影"), QStringLiteral("/媒体/电影"), {QStringLiteral("/媒体/电影/Été")},
         {QStringLiteral("/媒体/电影/Été/naïve 🎬.mkv"), QStringLiteral("/媒体/电影/Ω.avi")}}};
    QTest::newRow("three directories") << threeDirectories();
}

void TestCatalogueStateFile::independentBytesReadBack()
{
    QFETCH(QList<Record>, records);
    const QByteArray bytes = handEncode(records).bytes;

    const CatalogueStateFile::Contents contents = CatalogueStateFile::decode(bytes);
    QCOMPARE(contents.status, Status::Whole);
    QCOMPARE(contents.damage, QString());
    // Comes before the plain comparison because it tells null from empty and its lines show which
    // string differs.
    QCOMPARE(shape(contents.records), shape(records));
    QCOMPARE(contents.records, records);

    // What we write is byte for byte what the layout says...
    QCOMPARE(CatalogueStateFile::encode(records).toHex(), bytes.toHex());

    // ...and the framework's own data stream at the 4.8 version reads it as well.
    QDataStream in(bytes);
    // Fixed, because a stream otherwise uses the newest format of the Qt it runs with, and the
    // layout must not move with the library.
    in.setVersion(QDataStream::Qt_4_8);
    qint32 count = -1;
    in >> count;
    // Ends the test here on a wrong count, so the loop below can't run on a nonsense number.
    QCOMPARE(count, records.size());
    QList<Record> streamed;
    for (qint32 i = 0; i < count; ++i) {
        Record record;
        in >> record.key >> record.dirPath >> record.directories >> record.mediaFiles;
        streamed.append(record);
    }
    // The two checks belong together: a good status rules out too few bytes, and being at the end
    // rules out bytes left over.
    QCOMPARE(in.status(), QDataStream::Ok);
    QVERIFY(in.atEnd());
    QCOMPARE(shape(streamed), shape(records));
}

// The 26 bytes are spelled out, so this also holds if the hand encoder and the real one were to
// change in the same way.
void TestCatalogueStateFile::emptyRecordWritesTwoZeroCounts()
{
    const QList<Record> records{{QStringLiteral("k"), QStringLiteral("/d"), {}, {}}};
    QCOMPARE(CatalogueStateFile::encode(records).toHex(' '),
             QByteArray("00 00 00 01 "       // one record
                        "00 00 00 02 00 6b " // "k"
                        "00 00 00 04 00 2f 00 64 " // "/d"
                        "00 00 00 00 "       // no sub-directories
                        "00 00 00 00"));     // no media files
}

// Saves over a file that holds no catalogue: its permissions must carry over to the new content,
// and the records must come back in the order given.
void TestCatalogueStateFile::writeThenReadKeepsEveryDirectoryInOrder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("model.state"));
    const CatalogueStateFile file(path);
    QVERIFY(writeAll(path, QByteArray("an older catalogue")));
    // Both the owner and the user flags are needed, since on Unix the permissions of a file one
    // owns are reported with both. Group and others get nothing, unlike the usual mode of a new
    // file.
    const auto permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    QVERIFY(QFile::setPermissions(path, permissions));

    QVERIFY(file.write(threeDirectories()));
    QCOMPARE(QFile::permissions(path), permissions);

    const CatalogueStateFile::Contents contents = file.read();
    QCOMPARE(contents.status, Status::Whole);
    QCOMPARE(contents.records, threeDirectories());
    QCOMPARE(readAll(path), handEncode(threeDirectories()).bytes);
    // Hidden files are listed too, so a leftover temporary file would show. No ".1" appears
    // either, because the old content was no good catalogue worth keeping.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("model.state")});
}

// Tries all 517 lengths from 0 to 516 and works out from the noted offsets what each must give.
// The last length is the undamaged file, the only one that may count as whole.
void TestCatalogueStateFile::truncatedAtEveryOffset()
{
    const QList<Record> records = threeDirectories();
    const HandEncoded whole = handEncode(records);

    for (qsizetype cut = 0; cut <= whole.bytes.size(); ++cut) {
        const CatalogueStateFile::Contents contents = CatalogueStateFile::decode(whole.bytes.left(cut));
        const QByteArray where = "cut at " + QByteArray::number(cut);

        // The records that end before the cut, and what the cut left of the next one: once
        // its key and path are whole, the entries that end before the cut (the media files
        // only once every sub-directory is there).
        QList<Record> expected;
        // Both the number of records that end at or before the cut and the index of the one the
        // cut falls in. At cut 280 it is 1, although the empty second record already compares
        // equal to its full form, so the damage is still reported for record 2.
        int complete = 0;
        while (complete < records.size() && whole.recordEnds[complete] <= cut)
            expected.append(records[complete++]);
        const QString prefix = QStringLiteral("r%1.").arg(complete + 1);
        // The size check must come first: past the last record the name is unknown and value()
        // gives 0, which every cut would pass.
        if (complete < records.size() && whole.at.value(prefix + QStringLiteral("dirs")) <= cut) {
            const Record &full = records[complete];
            Record part{full.key, full.dirPath, {}, {}};
            for (int i = 1; i <= full.directories.size(); ++i) {
                // Sub-directory ends are not noted, but each ends where the next field starts: the
                // next sub-directory, or the media count after the last one. In the first record
                // they end at 94 and 142, so a cut at 100 keeps one.
                const qsizetype end = i < full.directories.size() ? whole.at.value(prefix + QStringLiteral("dir%1").arg(i + 1))
                                                                  : whole.at.value(prefix + QStringLiteral("media"));
                if (end <= cut)
                    part.directories.append(full.directories[i - 1]);
            }
            if (whole.at.value(prefix + QStringLiteral("media")) + 4 <= cut) {
                for (int i = 0; i < full.mediaFiles.size(); ++i) {
                    if (whole.mediaEnds[complete][i] <= cut)
                        part.mediaFiles.append(full.mediaFiles[i]);
                }
            }
            expected.append(part);
        }
        QVERIFY2(contents.records == expected, where.constData());
        if (cut == whole.bytes.size()) {
            QVERIFY2(contents.status == Status::Whole, where.constData());
            continue;
        }
        QVERIFY2(contents.status == Status::Damaged, where.constData());
        QVERIFY2(contents.damage.contains(QLatin1String("byte ")), where.constData());
        // With fewer than four bytes the record count itself is cut, so there is no "of 3" to
        // name.
        if (cut >= 4) {
            const QString record = QStringLiteral("record %1 of 3").arg(complete + 1);
            QVERIFY2(contents.damage.startsWith(record), (where + ": " + contents.damage.toUtf8()).constData());
        }
    }
}

// Each row damages one number and gives the records that must survive with the exact damage text.
// The offsets in the texts come from the hand encoder, so changing threeDirectories() moves them
// along, but not the entry numbers written out in the rows.
void TestCatalogueStateFile::corruptCounts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<Record>>("kept");
    QTest::addColumn<QString>("damage");

    // Every record is found again but those whose key or path the damage hit; a damaged
    // one keeps what was read before the damage.
    const QList<Record> records = threeDirectories();
    const QList<Record> none;
    Record lastShort = records[2];
    lastShort.mediaFiles.removeLast();
    const HandEncoded good = handEncode(records);
    // Patches a copy, so each row starts from the undamaged bytes.
    const auto patched = [&good](const char *field, quint32 value) {
        QByteArray bytes = good.bytes;
        patchNumber(bytes, good.at.value(QLatin1String(field)), value);
        return bytes;
    };

    // The count takes 4 bytes, then come the key "k" (6 bytes) and an empty path (4 bytes), so the
    // file ends at byte 14, where the sub-directory count would start.
    QByteArray tenBytesLeft;
    putNumber(tenBytesLeft, 0x7FFFFFFF);
    tenBytesLeft.append(QByteArray::fromHex("00000002006b00000000"));
    QTest::newRow("record count 2^31-1, 10 bytes left")
        << tenBytesLeft << none
        << QStringLiteral("record 1 of 2147483647: the file ends at byte 14 before the count of the "
                          "list of sub-directories");
    QTest::newRow("record count 2^31-1 before three good records")
        << patched("count", 0x7FFFFFFF) << records
        << QStringLiteral("record 4 of 2147483647: the file ends at byte %1 before the length of the key")
               .arg(good.bytes.size());
    // The count is read as signed, so 0xFFFFFFFF is -1. The records are still found without a
    // usable count.
    QTest::newRow("record count -1") << patched("count", 0xFFFFFFFF) << records
                                     << QStringLiteral("the record count at byte 0 is negative (-1)");
    QTest::newRow("record count -2^31") << patched("count", 0x80000000) << records
                                        << QStringLiteral("the record count at byte 0 is negative (-2147483648)");
    QTest::newRow("record count one too many") << patched("count", 4) << records
                                               << QStringLiteral("record 4 of 4: the file ends at byte %1 "
                                                                 "before the length of the key")
                                                      .arg(good.bytes.size());
    // The count says 2, but 230 bytes follow the second record's end at 286. They hold the third
    // record, which is kept all the same.
    QTest::newRow("record count one too few") << patched("count", 2) << records
                                              << QStringLiteral("%1 bytes follow the last record at byte %2")
                                                     .arg(good.bytes.size() - good.recordEnds[1])
                                                     .arg(good.recordEnds[1]);

    // The empty middle record: a huge count reads on through its media count (an empty
    // entry), record 3's key and path (two entries) up to its sub-directory count, 1, which
    // is no length a UTF-16 string can have.
    QTest::newRow("sub-directory count 2^32-1")
        << patched("r2.dirs", 0xFFFFFFFF) << records
        << QStringLiteral("record 2 of 3: sub-directory 4 at byte %1 has an odd byte length (1), "
                          "which UTF-16 cannot have")
               .arg(good.at.value(QStringLiteral("r3.dirs")));
    QTest::newRow("media count 2^31-1 in the last record")
        << patched("r3.media", 0x7FFFFFFF) << records
        << QStringLiteral("record 3 of 3: the list of media files (count at byte %1) ends with the file at "
                          "byte %2 after 3 of 2147483647 entries")
               .arg(good.at.value(QStringLiteral("r3.media")))
               .arg(good.bytes.size());
    // Likewise on through all of record 2 and the start of record 3.
    QTest::newRow("media count 2^32-1 in the first record")
        << patched("r1.media", 0xFFFFFFFF) << records
        << QStringLiteral("record 1 of 3: media file 9 at byte %1 has an odd byte length (1), which "
                          "UTF-16 cannot have")
               .arg(good.at.value(QStringLiteral("r3.dirs")));
    // An even length, so the odd-length check doesn't catch it, and one below the null marker
    // 0xFFFFFFFF. Of the 516 bytes only 282 are left after this length field, at byte 234.
    QTest::newRow("key length 2^32-2")
        << patched("r2.key", 0xFFFFFFFE) << QList<Record>{records[0], records[2]}
        << QStringLiteral("record 2 of 3: the key at byte %1 claims 4294967294 bytes, but only %2 are left")
               .arg(good.recordEnds[0])
               .arg(good.bytes.size() - good.recordEnds[0] - 4);
    QTest::newRow("odd path length")
        << patched("r1.path", 3) << records.mid(1)
        << QStringLiteral("record 1 of 3: the directory path at byte %1 has an odd byte length (3), which "
                          "UTF-16 cannot have")
               .arg(good.at.value(QStringLiteral("r1.path")));
    // The last entry starts at 470 and has 42 bytes of text; the row claims 44. Two more rather
    // than one keeps the length even, so it is the overrun that gets reported.
    const qsizetype lastEntry = good.at.value(QStringLiteral("r3.media3"));
    QTest::newRow("last entry overruns the file by two bytes")
        << patched("r3.media3", quint32(good.bytes.size() - lastEntry - 4 + 2))
        << QList<Record>{records[0], records[1], lastShort}
        << QStringLiteral("record 3 of 3: media file 3 at byte %1 claims %2 bytes, but only %3 are left")
               .arg(lastEntry)
               .arg(good.bytes.size() - lastEntry - 4 + 2)
               .arg(good.bytes.size() - lastEntry - 4);
}

void TestCatalogueStateFile::corruptCounts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<Record>, kept);
    QFETCH(QString, damage);

    // The exact text is compared, so rewording a damage message means changing the rows above.
    const CatalogueStateFile::Contents contents = CatalogueStateFile::decode(bytes);
    QCOMPARE(contents.status, Status::Damaged);
    QCOMPARE(contents.damage, damage);
    QCOMPARE(shape(contents.records), shape(kept));
}

// Reading a damaged file copies it to a ".damaged" file beside it, replacing an older copy and
// leaving the file itself as it was.
void TestCatalogueStateFile::damagedFileIsKeptBeside()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("model.state"));
    const QString beside = path + QStringLiteral(".damaged");
    const HandEncoded whole = handEncode(threeDirectories());
    // Seven bytes into the third record: its key's length and only 3 of the key's 22 bytes, so
    // nothing of that record can be kept.
    const QByteArray cut = whole.bytes.left(whole.recordEnds[1] + 7);
    QVERIFY(writeAll(path, cut));
    QVERIFY(writeAll(beside, QByteArray("an older damaged copy")));

    const CatalogueStateFile file(path);
    const CatalogueStateFile::Contents contents = file.read();
    QCOMPARE(contents.status, Status::Damaged);
    QCOMPARE(contents.records, threeDirectories().mid(0, 2));
    QVERIFY(contents.damage.startsWith(QLatin1String("record 3 of 3: ")));
    QCOMPARE(readAll(path), cut);
    QCOMPARE(readAll(beside), cut);

    // The next save replaces the file but not the copy; a whole file makes no copy.
    QVERIFY(file.write(contents.records));
    QCOMPARE(file.read().status, Status::Whole);
    QCOMPARE(readAll(beside), cut);
    // The copy is removed first; otherwise the last check couldn't tell an old copy from a new
    // one.
    QVERIFY(QFile::remove(beside));
    QCOMPARE(file.read().status, Status::Whole);
    QVERIFY(!QFile::exists(beside));
}

// No file is a status of its own, apart from damage, and reading must not create anything, not
// even a copy or an empty catalogue.
void TestCatalogueStateFile::missingFile()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const CatalogueStateFile::Contents contents =
        CatalogueStateFile(folder.filePath(QStringLiteral("model.state"))).read();
    QCOMPARE(contents.status, Status::Missing);
    QVERIFY(contents.records.isEmpty());
    QVERIFY(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

// The rows stop the save at different steps, told apart by the start of the warning: opening,
// replacing or writing.
void TestCatalogueStateFile::failedSaveKeepsThePreviousFile_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("pathIsFolder");
    QTest::addColumn<bool>("sizeLimit");
    QTest::addColumn<QString>("warning");

    QTest::newRow("folder missing") << QStringLiteral("missing/model.state") << false << false
                                    << QStringLiteral("Can't open: ");
    QTest::newRow("folder is a file") << QStringLiteral("plain/model.state") << false << false
                                      << QStringLiteral("Can't open: ");
    QTest::newRow("path is a folder") << QStringLiteral("model.state") << true << false
                                      << QStringLiteral("Can't replace: ");
    QTest::newRow("disk full") << QStringLiteral("model.state") << false << true
                               << QStringLiteral("Can't write: ");
}

void TestCatalogueStateFile::failedSaveKeepsThePreviousFile()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, pathIsFolder);
    QFETCH(bool, sizeLimit);
    QFETCH(QString, warning);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Written for every row, though only "plain/model.state" needs it, as a parent that is not a
    // folder.
    QVERIFY(writeAll(folder.filePath(QStringLiteral("plain")), "a file, not a folder"));
    const QString path = folder.filePath(relativePath);
    // The empty middle record alone: 60 bytes, which differ from the 516 being saved, so a partly
    // replaced file would show.
    const QByteArray previous = handEncode(threeDirectories().mid(1, 1)).bytes;
    if (pathIsFolder)
        QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    if (sizeLimit)
        QVERIFY(writeAll(path, previous));
    // Taken after the set-up and before the save, so the comparison at the end shows just what the
    // save added or removed.
    const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    // Must be set before the save; Qt Test fails the test if the message never comes. The path is
    // escaped because its dots would otherwise match any character.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning + path)));
    bool written = true;
    if (sizeLimit) {
        // Writes past 64 bytes fail, as they would on a full disk.
        struct rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Going past the limit raises this signal, which ends the process by default. Ignored, it
        // lets the write fail with an error the save can report.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Only the soft limit is lowered; with the hard one untouched, the process may raise it
        // again afterwards without privileges.
        small.rlim_cur = 64;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        written = CatalogueStateFile(path).write(threeDirectories());
        // The limit goes back before the signal handler, since a write in between could otherwise
        // end the process. The result is checked only after both, because a failing QVERIFY
        // returns at once and would leave the limit on for whatever runs next.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    } else {
        written = CatalogueStateFile(path).write(threeDirectories());
    }

    QVERIFY(!written);
    if (sizeLimit)
        QCOMPARE(readAll(path), previous);
    // Neither a half-written temporary file nor a new ".1" may remain after a failed save.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestCatalogueStateFile)
#include "tst_cataloguestatefile.moc"
