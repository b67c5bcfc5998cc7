// A damaged catalogue: the previous good file each save keeps, and what a load recovers from
// the damaged file and from that previous one.
#include "publish/CatalogueStateFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Record = CatalogueStateFile::Record;
using Status = CatalogueStateFile::Status;

Q_DECLARE_METATYPE(Record)

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

Record directory(const QString &path, int subDirectories, int files, quint32 seed)
{
    QRandomGenerator random(seed);
    Record record{path.toLower(), path, {}, {}};
    for (int i = 1; i <= subDirectories; ++i)
        record.directories.append(path + QStringLiteral("/Season %1").arg(i));
    for (int i = 1; i <= files; ++i) {
        const QString folder = subDirectories ? record.directories[i % subDirectories] : path;
        // Names of many lengths, some not ASCII.
        const QString name = QString(int(random.bounded(4, 60)), QLatin1Char('a' + char(i % 26)));
        record.mediaFiles.append(folder + QStringLiteral("/%1 %2%3.mkv").arg(i).arg(name, i % 7 ? QString() : QStringLiteral(" été")));
    }
    return record;
}

// Ten public directories of 5 to 80 files, as an operator's catalogue might be.
QList<Record> catalogue()
{
    QList<Record> records;
    const int files[] = {40, 5, 80, 12, 33, 60, 7, 25, 50, 18};
    for (int i = 0; i < 10; ++i)
        records.append(directory(QStringLiteral("/srv/Media %1/Films").arg(i), i % 3, files[i], quint32(i)));
    return records;
}

// The save before the last: the last directory was not there yet, and the third had two
// files fewer.
QList<Record> previousCatalogue()
{
    QList<Record> records = catalogue();
    records.removeLast();
    records[2].mediaFiles.removeLast();
    records[2].mediaFiles.removeLast();
    return records;
}

QStringList keys(const QList<Record> &records)
{
    QStringList out;
    for (const Record &record : records)
        out.append(record.key);
    return out;
}

enum class Damage { Byte, Bytes, Zeros, Cut, Deleted, Inserted };

// The bytes with one damage of the kind at a random place.
QByteArray damaged(QByteArray bytes, Damage kind, QRandomGenerator &random)
{
    const qsizetype at = qsizetype(random.bounded(quint32(bytes.size())));
    const auto run = [&](int most) { return int(qMin<qsizetype>(random.bounded(1, most + 1), bytes.size() - at)); };
    switch (kind) {
    case Damage::Byte:
        bytes[at] = char(bytes[at] ^ char(random.bounded(1, 256)));
        break;
    case Damage::Bytes:
        for (int i = 0, n = run(64); i < n; ++i)
            bytes[at + i] = char(random.bounded(256));
        break;
    case Damage::Zeros:
        bytes.replace(at, run(4096), QByteArray(run(4096), '\0'));
        break;
    case Damage::Cut:
        bytes.truncate(at);
        break;
    case Damage::Deleted:
        bytes.remove(at, run(64));
        break;
    case Damage::Inserted: {
        QByteArray noise(random.bounded(1, 65), Qt::Uninitialized);
        for (char &byte : noise)
            byte = char(random.bounded(256));
        bytes.insert(at, noise);
        break;
    }
    }
    return bytes;
}

} // namespace

class TestCatalogueRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void eachSaveKeepsThePreviousGoodFile();
    void recovery_data();
    void recovery();
    void fiftyRandomDamages();

private:
    QString path() const { return folder->filePath(QStringLiteral("model.state")); }
    QString previous() const { return path() + QStringLiteral(".1"); }

    std::unique_ptr<QTemporaryDir> folder;
};

void TestCatalogueRecovery::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void TestCatalogueRecovery::eachSaveKeepsThePreviousGoodFile()
{
    const CatalogueStateFile file(path());
    const QList<Record> all = catalogue();
    QVERIFY(file.write(all.mid(0, 1)));
    QVERIFY(!QFile::exists(previous()));
    QVERIFY(file.write(all.mid(0, 2)));
    QCOMPARE(readAll(previous()), CatalogueStateFile::encode(all.mid(0, 1)));
    QVERIFY(file.write(all.mid(0, 3)));
    QCOMPARE(readAll(previous()), CatalogueStateFile::encode(all.mid(0, 2)));
    QCOMPARE(readAll(path()), CatalogueStateFile::encode(all.mid(0, 3)));

    // A damaged file is not kept: the good one before it stays.
    QVERIFY(writeAll(path(), CatalogueStateFile::encode(all.mid(0, 3)).chopped(5)));
    QVERIFY(file.write(all.mid(0, 4)));
    QCOMPARE(readAll(previous()), CatalogueStateFile::encode(all.mid(0, 2)));
    QCOMPARE(file.read().records, all.mid(0, 4));

    // A FIFO in the file's place is replaced, unread, and not kept.
    QVERIFY(QFile::remove(path()));
    QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path()) + ".*a FIFO"));
    QVERIFY(file.write(all.mid(0, 5)));
    QCOMPARE(readAll(previous()), CatalogueStateFile::encode(all.mid(0, 2)));
    QCOMPARE(file.read().records, all.mid(0, 5));
}

// The damaged file: what it holds, and what the previous file holds (none: no such file).
void TestCatalogueRecovery::recovery_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QList<Record>>("before");
    QTest::addColumn<QStringList>("recovered");
    QTest::addColumn<QStringList>("warning");
    // The directories scanned again after the load: all but those read whole.
    QTest::addColumn<QList<int>>("scanned");

    const QList<Record> all = catalogue().mid(0, 4);
    const QString m = QStringLiteral("model.state");
    const QString m1 = QStringLiteral("model.state.1");
    const auto named = [](const Record &record) { return QLatin1Char('"') + record.dirPath + QLatin1Char('"'); };

    // The second record's key gets an odd length: that record cannot be told from other
    // bytes, and the first one, which ends where nothing is found, is kept in part.
    QTest::newRow("a record's key damaged, no previous file")
        << "odd key length" << QList<Record>() << QStringList{all[0].key, all[2].key, all[3].key}
        << QStringList{"record 2 of 4", "Recovered from " + m + ": " + named(all[2]) + " (80 files), " + named(all[3]),
                       "in part from " + m + ": " + named(all[0]) + " (40 files)"}
        << QList<int>{0};
    QTest::newRow("a record's key damaged, the previous file lists it")
        << "odd key length" << previousCatalogue().mid(0, 3) << QStringList{all[0].key, all[2].key, all[3].key, all[1].key}
        << QStringList{"from " + m1 + ": " + named(all[0]) + " (40 files), " + named(all[1]) + " (5 files)"}
        << QList<int>{0, 1};
    // The second record keeps its key and path; its files come from the previous file.
    QTest::newRow("cut in the second record")
        << "cut" << previousCatalogue().mid(0, 3) << QStringList{all[0].key, all[1].key, all[2].key}
        << QStringList{"record 2 of 4", "Recovered from " + m + ": " + named(all[0]),
                       "from " + m1 + ": " + named(all[1]) + " (5 files), " + named(all[2]) + " (78 files)"}
        << QList<int>{1, 2};
    QTest::newRow("a FIFO in its place") << "fifo" << all << keys(all) << QStringList{"a FIFO", "from " + m1}
                                         << QList<int>{0, 1, 2, 3};
    QTest::newRow("a directory in its place") << "directory" << all << keys(all) << QStringList{"a directory"}
                                              << QList<int>{0, 1, 2, 3};
    QTest::newRow("a FIFO, no previous file") << "fifo" << QList<Record>() << QStringList()
                                              << QStringList{"a FIFO", "Nothing recovered"} << QList<int>();
    // A whole file is all there is: the previous one is not looked at.
    QTest::newRow("whole") << "whole" << catalogue() << keys(all) << QStringList() << QList<int>();
}

void TestCatalogueRecovery::recovery()
{
    QFETCH(QString, state);
    QFETCH(QList<Record>, before);
    QFETCH(QStringList, recovered);
    QFETCH(QStringList, warning);
    QFETCH(QList<int>, scanned);

    const QList<Record> all = catalogue().mid(0, 4);
    QByteArray bytes = CatalogueStateFile::encode(all);
    const qsizetype second = CatalogueStateFile::encode(all.mid(0, 1)).size();
    if (state == QLatin1String("odd key length")) {
        bytes[second + 3] = char(bytes[second + 3] | 1);
        QVERIFY(writeAll(path(), bytes));
    } else if (state == QLatin1String("cut")) {
        QVERIFY(writeAll(path(), bytes.left(second + 4 + 2 * all[1].key.size() + 4 + 2 * all[1].dirPath.size() + 6)));
    } else if (state == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path()) + ".*a FIFO"));
    } else if (state == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(path()));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path()) + ".*a directory"));
    } else {
        QVERIFY(writeAll(path(), bytes));
    }
    if (!before.isEmpty())
        QVERIFY(writeAll(previous(), CatalogueStateFile::encode(before)));

    const CatalogueStateFile::Contents contents = CatalogueStateFile(path()).read();
    QCOMPARE(keys(contents.records), recovered);
    QCOMPARE(contents.status, state == QLatin1String("whole") ? Status::Whole : Status::Damaged);
    QStringList scannedPaths;
    for (const int index : scanned)
        scannedPaths.append(all[index].dirPath);
    QCOMPARE(contents.scanAgain, scannedPaths);
    for (const QString &text : warning) {
        const QString named = QString(text).replace(QLatin1String("model.state"), path());
        QVERIFY2(contents.damage.contains(named) || contents.damage.contains(text),
                 qPrintable(text + QStringLiteral(" not in: ") + contents.damage));
    }
    // Every directory comes back as it was last saved, but for the files added since the
    // previous save, in a record that was damaged.
    for (const Record &record : contents.records) {
        const auto wanted = std::find_if(all.cbegin(), all.cend(), [&](const Record &r) { return r.key == record.key; });
        QVERIFY(wanted != all.cend());
        QCOMPARE(record.dirPath, wanted->dirPath);
        QCOMPARE(record.directories, wanted->directories);
        if (state != QLatin1String("cut") || record.key != all[2].key)
            QCOMPARE(record.mediaFiles, wanted->mediaFiles);
    }
}

// Fifty files, each damaged once at a random place in one of six ways (a byte or a run of
// bytes changed, a run zeroed, the file cut, bytes taken out or put in), each beside the
// previous save: at least 95 % of the directories and of the files come back, and nothing
// that was never in the catalogue.
void TestCatalogueRecovery::fiftyRandomDamages()
{
    const QList<Record> latest = catalogue();
    const QByteArray bytes = CatalogueStateFile::encode(latest);
    QVERIFY(writeAll(previous(), CatalogueStateFile::encode(previousCatalogue())));
    QSet<QString> known;
    for (const Record &record : latest)
        known.insert(record.key);

    QRandomGenerator random(27);
    int directories = 0, directoriesBack = 0, files = 0, filesBack = 0;
    const Damage kinds[] = {Damage::Byte, Damage::Bytes, Damage::Zeros, Damage::Cut, Damage::Deleted, Damage::Inserted};
    for (int trial = 0; trial < 50; ++trial) {
        QVERIFY(writeAll(path(), damaged(bytes, kinds[trial % 6], random)));
        const CatalogueStateFile::Contents contents = CatalogueStateFile(path()).read();
        QHash<QString, const Record *> byKey;
        for (const Record &record : contents.records) {
            QVERIFY2(known.contains(record.key), qPrintable(QStringLiteral("trial %1 made up %2").arg(trial).arg(record.key)));
            byKey.insert(record.key, &record);
        }
        for (const Record &record : latest) {
            ++directories;
            files += int(record.mediaFiles.size());
            const Record *back = byKey.value(record.key);
            if (!back || back->dirPath != record.dirPath)
                continue;
            ++directoriesBack;
            const QSet<QString> found(back->mediaFiles.cbegin(), back->mediaFiles.cend());
            for (const QString &file : record.mediaFiles)
                filesBack += found.contains(file) ? 1 : 0;
        }
    }
    qInfo("recovered %d of %d directories and %d of %d files", directoriesBack, directories, filesBack, files);
    QVERIFY(directoriesBack * 100 >= directories * 95);
    QVERIFY(filesBack * 100 >= files * 95);
}

QTEST_GUILESS_MAIN(TestCatalogueRecovery)
#include "tst_cataloguerecovery.moc"
