// Unpacking an update archive into the program folder: what a hostile or broken archive
// may not do, and that a real archiver's archives come out whole.
#include "MessageLog.h"
#include "ZipWriter.h"

#include "update/UpdateArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every file below the folder (symbolic links as "-> target"), by relative path.
QVariantMap filesBelow(const QString &folder)
{
    // The result is sorted by path, so comparing it doesn't depend on the order in which the
    // folder is read. Folders aren't recorded: an empty one is invisible to these tests.
    QVariantMap files;
    // QDir::System brings in what QDir::Files alone leaves out, such as pipes and dangling links,
    // and QDir::Hidden brings in dot files. Without them a stray entry of that kind would go
    // unnoticed. Linked folders aren't entered.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray content;
        // The link test comes before opening, because QFile follows links and would record the
        // target's content as if it were a file of its own.
        if (info.isSymLink()) {
            content = "-> " + QFile::encodeName(info.symLinkTarget());
        } else {
            QFile file(path);
            // The marker keeps a file that can't be opened apart from an empty one.
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        }
        files.insert(QDir(folder).relativeFilePath(path), content);
    }
    return files;
}

// A missing or unreadable file gives the same empty result as an empty file, so compare only with
// content that isn't empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, since QFile doesn't. A failure there shows up as a failed
// open. Existing content is truncated, and a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// Each test and each data row works in its own temporary folder, with the archive and the
// destination side by side in it. An entry that climbs one level out of the destination therefore
// lands where outside() finds it.
class TestUpdateArchive : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before and cleanup() after every test function, and for data-driven ones
    // around every row.
    void init();
    void cleanup();

    void entries_data();
    void entries();
    void sizeLimitStopsUnpacking();
    void linksInTheDestinationLeadNowhereOutside();
    void archiveMadeByInfoZip();
    void brokenArchives_data();
    void brokenArchives();

private:
    QString archivePath() const { return root->filePath(QStringLiteral("update.zip")); }
    QString destination() const { return root->filePath(QStringLiteral("program")); }
    // Everything in the temporary folder beside the archive and the destination.
    QStringList outside() const;

    // Null outside init() to cleanup(). The path helpers dereference it, so they may be called
    // only in between.
    std::unique_ptr<QTemporaryDir> root;
};

void TestUpdateArchive::init()
{
    root = std::make_unique<QTemporaryDir>();
    // A failed check here makes Qt Test skip the body of the test, so no test runs with an
    // unusable folder.
    QVERIFY(root->isValid());
    QVERIFY(QDir().mkpath(destination()));
}

void TestUpdateArchive::cleanup()
{
    // Destroying the QTemporaryDir deletes the folder with all its contents, so nothing carries
    // over to the next row.
    root.reset();
}

QStringList TestUpdateArchive::outside() const
{
    // One level is enough: something written deeper still shows as its topmost folder. Hidden and
    // system entries count too.
    QStringList names = QDir(root->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                     | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral("program"));
    names.removeAll(QStringLiteral("update.zip"));
    return names;
}

void TestUpdateArchive::entries_data()
{
    // "before" is put into the destination first and "after" is its full expected state.
    // "complete" is the expected result of unpack(). "warning" is looked up in the log; an empty
    // one means the log isn't checked, not that it must be silent.
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QVariantMap>("before");
    QTest::addColumn<QVariantMap>("after");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("warning");

    const auto zip = [](const QList<ZipWriter::Entry> &entries) {
        ZipWriter writer;
        for (const ZipWriter::Entry &entry : entries)
            writer.add(entry);
        return writer.bytes();
    };
    // Placed after a bad entry, it shows that a refused entry is skipped while the following ones
    // are still unpacked, although the result is false.
    const ZipWriter::Entry fine = ZipWriter::file("fine.txt", "fine");
    const QVariantMap onlyFine{{QStringLiteral("fine.txt"), QByteArray("fine")}};

    // "empty/" is missing from the expected map because filesBelow() lists no folders.
    QTest::newRow("plain files and folders")
        << zip({ZipWriter::folder("docs/"), ZipWriter::file("docs/readme.txt", "read me"),
                ZipWriter::file("top.txt", "top"), ZipWriter::folder("empty/")})
        << QVariantMap()
        << QVariantMap{{QStringLiteral("docs/readme.txt"), QByteArray("read me")},
                       {QStringLiteral("top.txt"), QByteArray("top")}}
        << true << QString();
    // The parents "a" and "a/b" have to be created from the file names alone.
    QTest::newRow("files without folder entries")
        << zip({ZipWriter::file("a/b/c.txt", "deep"), ZipWriter::file("a/d.txt", "shallow")})
        << QVariantMap()
        << QVariantMap{{QStringLiteral("a/b/c.txt"), QByteArray("deep")}, {QStringLiteral("a/d.txt"), QByteArray("shallow")}}
        << true << QString();
    // The old program.bin has 36 bytes and the new one 11, so overwriting without truncating would
    // leave 25 old bytes at the end. "keep" isn't in the archive and must survive.
    QTest::newRow("replaces what is there")
        << zip({ZipWriter::file("program.bin", "new program"), ZipWriter::file("data/table", "new table")})
        << QVariantMap{{QStringLiteral("program.bin"), QByteArray("old program, longer than the new one")},
                       {QStringLiteral("data/table"), QByteArray("old")}, {QStringLiteral("keep"), QByteArray("kept")}}
        << QVariantMap{{QStringLiteral("program.bin"), QByteArray("new program")},
                       {QStringLiteral("data/table"), QByteArray("new table")}, {QStringLiteral("keep"), QByteArray("kept")}}
        << true << QString();
    QTest::newRow("../x") << zip({ZipWriter::file("../x", "evil"), fine}) << QVariantMap() << onlyFine << false
                          << QStringLiteral("\"..\" in the name");
    // This name starts inside the destination and leaves it only at the second "..", so looking at
    // the beginning of the name wouldn't be enough.
    QTest::newRow("a/../../x") << zip({ZipWriter::file("a/../../x", "evil"), fine}) << QVariantMap() << onlyFine
                               << false << QStringLiteral("\"..\" in the name");
    // "a/.." leads back to the destination itself, not outside, and is refused all the same: the
    // component counts, not where it ends up.
    QTest::newRow("trailing ..") << zip({ZipWriter::folder("a/.."), fine}) << QVariantMap() << onlyFine << false
                                 << QStringLiteral("\"..\" in the name");
    // outside() can't see the root of the file system, so here the warning carries the check.
    QTest::newRow("/abs") << zip({ZipWriter::file("/abs", "evil"), fine}) << QVariantMap() << onlyFine << false
                          << QStringLiteral("absolute name");
    // The name is a\..\..\x. Backslashes separate folders on Windows but are ordinary characters
    // on Unix, so the name is refused for the backslash itself.
    QTest::newRow("a\\..\\..\\x") << zip({ZipWriter::file("a\\..\\..\\x", "evil"), fine}) << QVariantMap()
                                  << onlyFine << false << QStringLiteral("backslash in the name");
    // Without a slash after the colon, Windows takes the name relative to the current folder of
    // drive C, so it doesn't look absolute.
    QTest::newRow("C:x") << zip({ZipWriter::file("C:x", "evil"), fine}) << QVariantMap() << onlyFine << false
                         << QStringLiteral("drive letter in the name");
    QTest::newRow("c:/x") << zip({ZipWriter::file("c:/x", "evil"), fine}) << QVariantMap() << onlyFine << false
                          << QStringLiteral("drive letter in the name");
    // The length is given because the name contains a NUL: 8 bytes of "fine.txt", the NUL and 8
    // bytes of "/../../x" make 17. Read as a C string it would be just "fine.txt". The usual good
    // entry is left out, since its fine.txt would hide a file written under the shortened name.
    QTest::newRow("NUL byte") << zip({ZipWriter::file(QByteArray("fine.txt\0/../../x", 17), "evil")})
                              << QVariantMap() << QVariantMap() << false << QStringLiteral("NUL byte in the name");
    QTest::newRow("empty name") << zip({ZipWriter::file("", "evil"), fine}) << QVariantMap() << onlyFine << false
                                << QStringLiteral("empty name");
    // A link that the next entry would write through.
    QTest::newRow("symbolic link")
        << zip({ZipWriter::symbolicLink("link", ".."), ZipWriter::file("link/escape.txt", "evil")}) << QVariantMap()
        << QVariantMap{{QStringLiteral("link/escape.txt"), QByteArray("evil")}} << false
        << QStringLiteral("symbolic link");
    // In the octal mode, 010000 is the Unix file type of a named pipe and 0644 its permissions.
    QTest::newRow("named pipe") << zip({ZipWriter::file("pipe", "", 010644), fine}) << QVariantMap() << onlyFine
                                << false << QStringLiteral("not a file or a folder");

    ZipWriter::Entry longer = ZipWriter::file("lie.txt", "ten bytes!");
    // Ten stored bytes that claim to be 100. The old lie.txt must keep its content, so an entry
    // that fails may not damage the file it was to replace.
    longer.declaredSize = 100;
    QTest::newRow("declared size larger")
        << zip({longer, fine}) << QVariantMap{{QStringLiteral("lie.txt"), QByteArray("old")}}
        << QVariantMap{{QStringLiteral("lie.txt"), QByteArray("old")}, {QStringLiteral("fine.txt"), QByteArray("fine")}}
        << false << QStringLiteral("entry not written");
    ZipWriter::Entry shorter = ZipWriter::file("lie.txt", "ten bytes!");
    // The opposite case: ten bytes are there, but only 4 are declared.
    shorter.declaredSize = 4;
    QTest::newRow("declared size smaller")
        << zip({shorter, fine}) << QVariantMap{{QStringLiteral("lie.txt"), QByteArray("old")}}
        << QVariantMap{{QStringLiteral("lie.txt"), QByteArray("old")}, {QStringLiteral("fine.txt"), QByteArray("fine")}}
        << false << QStringLiteral("entry not written");
    ZipWriter::Entry packedLonger = ZipWriter::file("lie.txt", QByteArray(5000, 'p'));
    // With compression the true size is known only after inflating. Here 5000 bytes come out where
    // 6000 are declared, and the warning names both numbers. No lie.txt exists beforehand, so none
    // may exist afterwards.
    packedLonger.deflated = true;
    packedLonger.declaredSize = 6000;
    QTest::newRow("deflated, declared size larger")
        << zip({packedLonger, fine}) << QVariantMap()
        << onlyFine << false << QStringLiteral("5000 bytes instead of the declared 6000");
    // The copy keeps the content and the compression. Only the declared size changes, now to less
    // than the 5000 bytes that come out.
    ZipWriter::Entry packedShorter = packedLonger;
    packedShorter.declaredSize = 4000;
    QTest::newRow("deflated, declared size smaller")
        << zip({packedShorter, fine}) << QVariantMap()
        << onlyFine << false << QStringLiteral("entry not written");
    // The same compressed content without a false size unpacks whole, so the two rows above fail
    // because of the size and not the compression.
    ZipWriter::Entry packed = ZipWriter::file("packed.txt", QByteArray(5000, 'p'));
    packed.deflated = true;
    QTest::newRow("deflated") << zip({packed}) << QVariantMap()
                              << QVariantMap{{QStringLiteral("packed.txt"), QByteArray(5000, 'p')}} << true << QString();
    // Writing "data/x" beforehand makes "data" a folder. It may not be removed to make room for a
    // file of that name.
    QTest::newRow("file where a folder is")
        << zip({ZipWriter::file("data", "file"), fine}) << QVariantMap{{QStringLiteral("data/x"), QByteArray("x")}}
        << QVariantMap{{QStringLiteral("data/x"), QByteArray("x")}, {QStringLiteral("fine.txt"), QByteArray("fine")}}
        << false << QStringLiteral("Can't open file to write!");
    // The reverse: the parent folder the entry needs exists as a file, which must stay as it is.
    QTest::newRow("folder where a file is")
        << zip({ZipWriter::file("data/x", "x"), fine}) << QVariantMap{{QStringLiteral("data"), QByteArray("file")}}
        << QVariantMap{{QStringLiteral("data"), QByteArray("file")}, {QStringLiteral("fine.txt"), QByteArray("fine")}}
        << false << QStringLiteral("not a folder");
}

void TestUpdateArchive::entries()
{
    QFETCH(QByteArray, archive);
    QFETCH(QVariantMap, before);
    QFETCH(QVariantMap, after);
    QFETCH(bool, complete);
    QFETCH(QString, warning);

    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY(writeFile(destination() + QLatin1Char('/') + it.key(), it.value().toByteArray()));
    QFile file(archivePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(archive);
    // Closing flushes the data before unpack() opens the archive by its path.
    file.close();

    // Has to exist before the call whose messages are checked below.
    MessageLog log;
    QCOMPARE(UpdateArchive::unpack(archivePath(), destination()), complete);

    // Exactly the expected files: nothing half-written, no temporary file left behind.
    QCOMPARE(filesBelow(destination()), after);
    // Catches entries that climbed out. In the "symbolic link" row, a link to ".." that was
    // created and followed would put escape.txt here; instead "link" becomes a real folder.
    QCOMPARE(outside(), QStringList());
    if (!warning.isEmpty())
        QVERIFY2(log.count(warning) > 0, qPrintable(log.lines().join(QLatin1Char('\n'))));
}

void TestUpdateArchive::sizeLimitStopsUnpacking()
{
    ZipWriter writer;
    // With a limit of 100 the first file fits, and the second would bring the total to 120. The
    // third would fit again after the first, at 70, but must not appear: unpacking stops rather
    // than skipping ahead.
    writer.add(ZipWriter::file("first", QByteArray(60, 'a')));
    writer.add(ZipWriter::file("second", QByteArray(60, 'b')));
    writer.add(ZipWriter::file("third", QByteArray(10, 'c')));
    QVERIFY(writer.write(archivePath()));

    MessageLog log;
    QVERIFY(!UpdateArchive::unpack(archivePath(), destination(), 100));
    QCOMPARE(filesBelow(destination()), (QVariantMap{{QStringLiteral("first"), QByteArray(60, 'a')}}));
    QCOMPARE(log.count(QStringLiteral("unpacking stopped, the archive unpacks to more than 100 bytes")), 1);

    // Within the limit everything comes out.
    QVERIFY(UpdateArchive::unpack(archivePath(), destination(), 130));
    // 60 + 60 + 10 is exactly 130, so a total equal to the limit is still allowed. "first" is
    // already there from the run before and doesn't get in the way.
    QCOMPARE(filesBelow(destination()).size(), 3);
}

// A link that the operator put into the program folder may lead elsewhere: an archive
// entry never writes or creates anything through it unless it leads back inside.
void TestUpdateArchive::linksInTheDestinationLeadNowhereOutside()
{
    const QString elsewhere = root->filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    // The first argument of QFile::link() is the target, the second the new link. "plugins" leads
    // out of the destination, while "lib" below leads to a folder inside it.
    QVERIFY(QFile::link(elsewhere, destination() + QStringLiteral("/plugins")));
    QVERIFY(QDir().mkpath(destination() + QStringLiteral("/real")));
    QVERIFY(QFile::link(destination() + QStringLiteral("/real"), destination() + QStringLiteral("/lib")));

    ZipWriter writer;
    writer.add(ZipWriter::file("plugins/x.txt", "evil"));
    // "sub" doesn't exist behind the link, so the path has to be checked before missing folders
    // are created, not just before the file is written.
    writer.add(ZipWriter::file("plugins/sub/y.txt", "evil"));
    writer.add(ZipWriter::file("lib/z.txt", "inside"));
    QVERIFY(writer.write(archivePath()));

    MessageLog log;
    QVERIFY(!UpdateArchive::unpack(archivePath(), destination()));
    // Folders are listed as well, so a "sub" created through the link would be found.
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(readAll(destination() + QStringLiteral("/real/z.txt")), QByteArray("inside"));
    // One message for each of the two entries under "plugins" and none for "lib", whose file
    // arrived in "real".
    QCOMPARE(log.count(QStringLiteral("the path leads outside the destination")), 2);
}

// Info-ZIP's archives, compressed, with Unix permissions, without folder entries and with
// a stored symbolic link: what a publisher is likely to make.
void TestUpdateArchive::archiveMadeByInfoZip()
{
    const QString zip = QStandardPaths::findExecutable(QStringLiteral("zip"));
    // A missing zip program fails the test instead of skipping it.
    QVERIFY2(!zip.isEmpty(), "zip is missing: scripts/install-deps --test installs it");
    const QString source = root->filePath(QStringLiteral("source"));
    const QByteArray program = "#!/bin/sh\necho new program\n";
    const QByteArray big = QByteArray(300000, 'z') + QByteArray(300000, 'q');
    QVERIFY(writeFile(source + QStringLiteral("/tool"), program));
    // Set explicitly, because the permissions of a new file depend on the process's umask.
    QVERIFY(QFile::setPermissions(source + QStringLiteral("/tool"), QFile::ReadOwner | QFile::WriteOwner
                                                                        | QFile::ExeOwner | QFile::ReadOther
                                                                        | QFile::ExeOther));
    QVERIFY(writeFile(source + QStringLiteral("/docs/readme.txt"), "read me\n"));
    QVERIFY(writeFile(source + QStringLiteral("/share/data/big.bin"), big));
    QVERIFY(QFile::link(QStringLiteral("/etc/passwd"), source + QStringLiteral("/passwd")));

    QProcess archiver;
    // Packing "." from inside the source folder gives relative names such as "docs/readme.txt".
    // The archive is written beside that folder, so it can't pack itself.
    archiver.setWorkingDirectory(source);
    // With both channels merged, the failure message below also shows what zip wrote to its error
    // output.
    archiver.setProcessChannelMode(QProcess::MergedChannels);
    // -D: no folder entries; -y: the link as a link.
    archiver.start(zip, {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-D"), QStringLiteral("-y"),
                         archivePath(), QStringLiteral(".")});
    QVERIFY(archiver.waitForFinished(30000));
    QVERIFY2(archiver.exitCode() == 0, archiver.readAll().constData());

    MessageLog log;
    // The refused link alone makes the result false; the three real files still have to arrive.
    QVERIFY(!UpdateArchive::unpack(archivePath(), destination()));
    QCOMPARE(filesBelow(destination()), (QVariantMap{{QStringLiteral("tool"), program},
                                                     {QStringLiteral("docs/readme.txt"), QByteArray("read me\n")},
                                                     {QStringLiteral("share/data/big.bin"), big}}));
    // The group bits are masked out and so not compared. WriteOther is in the mask but not in the
    // expected value, so a tool that anyone may write to fails the test.
    QCOMPARE(QFile::permissions(destination() + QStringLiteral("/tool"))
                 & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                    | QFile::WriteOther),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QCOMPARE(log.count(QStringLiteral("symbolic link")), 1);
}

void TestUpdateArchive::brokenArchives_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QVariantMap>("after");
    QTest::addColumn<QString>("warning");

    ZipWriter writer;
    writer.add(ZipWriter::file("first.txt", QByteArray(1000, 'f')));
    writer.add(ZipWriter::file("second.txt", QByteArray(1000, 's')));
    const QByteArray whole = writer.bytes();

    QTest::newRow("not an archive") << QByteArray("just some text, no zip at all") << QVariantMap()
                                    << QStringLiteral("unzOpen failed!");
    QTest::newRow("empty file") << QByteArray() << QVariantMap() << QStringLiteral("unzOpen failed!");
    // The library opens no archive without entries.
    QTest::newRow("no entries") << ZipWriter().bytes() << QVariantMap() << QStringLiteral("unzOpen failed!");
    // A zip archive keeps its directory at the end. Half of the file has lost it, so nothing is
    // unpacked, not even entries whose data is still there.
    QTest::newRow("cut short") << whole.left(whole.size() / 2) << QVariantMap() << QStringLiteral("unzOpen failed!");

    // A changed byte in the data of the second entry: its checksum fails.
    QByteArray changed = whole;
    // The first match is the name in front of the entry's data; the directory at the end repeats
    // it later. Skipping the 10 bytes of the name and 500 more lands in the middle of the 1000
    // data bytes, where an 's' becomes an 'X'.
    changed[changed.indexOf("second.txt") + 10 + 500] = 'X';
    // The first file stays although the archive turns out to be damaged: each entry is judged by
    // itself, and only the damaged one is left out.
    QTest::newRow("data changed")
        << changed << QVariantMap{{QStringLiteral("first.txt"), QByteArray(1000, 'f')}}
        << QStringLiteral("the data does not match its checksum");
}

void TestUpdateArchive::brokenArchives()
{
    QFETCH(QByteArray, archive);
    QFETCH(QVariantMap, after);
    QFETCH(QString, warning);

    QVERIFY(writeFile(archivePath(), archive));
    MessageLog log;
    QVERIFY(!UpdateArchive::unpack(archivePath(), destination()));
    QCOMPARE(filesBelow(destination()), after);
    QVERIFY2(log.count(warning) > 0, qPrintable(log.lines().join(QLatin1Char('\n'))));

    // A missing archive is no archive at all: nothing happens.
    QVERIFY(!UpdateArchive::unpack(root->filePath(QStringLiteral("missing.zip")), destination()));
}

// Provides a main() with a QCoreApplication and no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(TestUpdateArchive)
#include "tst_updatearchive.moc"
