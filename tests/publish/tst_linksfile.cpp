/*
 * Tests the export of links in three stages: turning published rows into text lines, narrowing
 * them by time or directory, and writing them to a file on the desktop. For each case init builds
 * a fresh home, program folder, settings store and model, and cleanup takes the objects down in
 * reverse order. Some cases call exportLinkLines or writeExportFile alone; others go through
 * exportLinksFile, which joins both with the stored settings and hands the written file to a
 * callback. HOME and the program folder are process-wide, so they must be set before anything that
 * reads them.
 */
#include "app/ApplicationSettings.h"
#include "publish/FileTreeModel.h"
#include "publish/LinksFile.h"
#include "util/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The export of links: the lines a directory tree gives, and the file on the desktop. HOME
// points at a temporary folder, so the desktop is <tmp>/home/Desktop.
class TestLinksFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lines_data();
    void lines();
    void timeRange_data();
    void timeRange();
    void modelsInOrder();
    void rangeTexts();
    void fileContent();
    void rewriteReplacesTheFile();
    void nothingWrittenWithoutADesktop_data();
    void nothingWrittenWithoutADesktop();
    void exportUsesTheStoredSettings();

private:
    QString makeFile(const QString &relative);
    // Column 2-4 as the catalogue sets them for a published file.
    void publish(FileTreeModel &model, const QString &relative, const QString &hash,
                 const QDateTime &time);
    // Usable only between init and cleanup, as it needs the temporary folder; desktop() and
    // exportFile() build on it.
    QString path(const QString &relative) const { return folder->filePath(relative); }
    QString desktop() const { return path(QStringLiteral("home/Desktop")); }
    QString exportFile() const { return desktop() + QStringLiteral("/R2EDizez.txt"); }
    QByteArray readExport() const;

    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<ApplicationSettings> store;
    std::unique_ptr<FileTreeModel> movies;
    QString root;
};

// Pads the number to 40 upper-case hexadecimal digits, so hashText(1) is 39 zeros and a 1. Each
// file gets its own number, which makes a mixed-up link easy to spot.
static QString hashText(int n)
{
    return QStringLiteral("%1").arg(n, 40, 16, QLatin1Char('0')).toUpper();
}

static const QString address = QStringLiteral("10.1.2.3:3200");
// The 700 ms are there for timeRange, which shows that fractions of a second are left out of the
// comparison.
static const QDateTime published(QDate(2026, 3, 1), QTime(12, 0, 0, 700));

void TestLinksFile::initTestCase()
{
    // Test mode keeps settings and data away from the user's own locations. The desktop still
    // follows HOME, which init checks.
    QStandardPaths::setTestModeEnabled(true);
}

void TestLinksFile::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir().mkpath(desktop()));
    qputenv("HOME", QFile::encodeName(path(QStringLiteral("home"))));
    // If the desktop did not follow HOME, this failure would stop the case before it could write
    // to the real one.
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), desktop());
    // Set before the store is made and reset after it is gone, so the store lives wholly within
    // the temporary folder.
    setProgramFolder(folder->path());
    store = std::make_unique<ApplicationSettings>();

    // Movies: a.mkv, "b & c.mkv" and Sub/d.mkv published; u.mkv not; A/x.mkv and A2/y.mkv
    // published, for the prefix.
    root = path(QStringLiteral("Movies"));
    // The expected lists follow this order. u.mkv is never published, which is why hashText(3) is
    // not used.
    const QStringList files = {makeFile("Movies/a.mkv"), makeFile("Movies/b & c.mkv"),
                               makeFile("Movies/u.mkv"), makeFile("Movies/Sub/d.mkv"),
                               makeFile("Movies/A/x.mkv"), makeFile("Movies/A2/y.mkv")};
    movies = std::make_unique<FileTreeModel>();
    movies->setRootPath(root);
    movies->addDirectories({root + "/Sub", root + "/A", root + "/A2"});
    movies->addMediaFiles(files);
    // Each file is a day later than the one before, so a range of one day picks out a single file.
    publish(*movies, "Movies/a.mkv", hashText(1), published);
    publish(*movies, "Movies/b & c.mkv", hashText(2), published.addDays(1));
    publish(*movies, "Movies/Sub/d.mkv", hashText(4), published.addDays(2));
    publish(*movies, "Movies/A/x.mkv", hashText(5), published.addDays(3));
    publish(*movies, "Movies/A2/y.mkv", hashText(6), published.addDays(4));
}

// The temporary folder goes last, once the model, the store and the program folder no longer refer
// to it.
void TestLinksFile::cleanup()
{
    movies.reset();
    store.reset();
    setProgramFolder(QString());
    folder.reset();
}

QString TestLinksFile::makeFile(const QString &relative)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write("media");
    return file;
}

// Looks the row up by its full path, so the model must already hold the file. A failed check here
// marks the case as failed but returns only from this helper; the caller goes on.
void TestLinksFile::publish(FileTreeModel &model, const QString &relative, const QString &hash,
                            const QDateTime &time)
{
    const QModelIndex row = model.indexOfFile(path(relative));
    QVERIFY(row.isValid());
    QVERIFY(model.setData(row.siblingAtColumn(FileTreeModel::StateColumn), QStringLiteral("Publiced")));
    QVERIFY(model.setData(row.siblingAtColumn(FileTreeModel::TimeColumn), time));
    QVERIFY(model.setData(row.siblingAtColumn(FileTreeModel::HashColumn), hash));
}

// The marker tells a file that is not there from an empty one, which an export of no lines
// produces.
QByteArray TestLinksFile::readExport() const
{
    QFile file(exportFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void TestLinksFile::lines_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("expected");

    const QString http = "http://" + address + "/";
    // A name in a link is the file's own directory, an underscore and the file name: Sub/d.mkv
    // gives Sub_d.mkv, without Movies. Spaces and & stay as they are.
    QTest::newRow("http, whole tree") << 0 << QString() << QStringList{
        http + hashText(1) + "/Movies_a.mkv", http + hashText(2) + "/Movies_b & c.mkv",
        http + hashText(4) + "/Sub_d.mkv", http + hashText(5) + "/A_x.mkv",
        http + hashText(6) + "/A2_y.mkv"};
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:");
    QTest::newRow("magnet, whole tree") << 1 << QString() << QStringList{
        magnet + hashText(1) + "&dn=Movies_a.mkv", magnet + hashText(2) + "&dn=Movies_b & c.mkv",
        magnet + hashText(4) + "&dn=Sub_d.mkv", magnet + hashText(5) + "&dn=A_x.mkv",
        magnet + hashText(6) + "&dn=A2_y.mkv"};
    QTest::newRow("zrim, whole tree") << 2 << QString() << QStringList{
        "zrim://" + hashText(1) + "|Movies_a.mkv", "zrim://" + hashText(2) + "|Movies_b & c.mkv",
        "zrim://" + hashText(4) + "|Sub_d.mkv", "zrim://" + hashText(5) + "|A_x.mkv",
        "zrim://" + hashText(6) + "|A2_y.mkv"};
    // An unknown type still passes over the five published files, but has no text for them. The
    // lines are not left out.
    QTest::newRow("type 3 gives an empty line per published file") << 3 << QString()
        << QStringList(5, QString());
    QTest::newRow("negative type too") << -1 << QString() << QStringList(5, QString());

    QTest::newRow("sub-directory prefix") << 2 << "/Sub" << QStringList{"zrim://" + hashText(4) + "|Sub_d.mkv"};
    // The prefix is compared as plain text, without a separator at its end, so A also takes in A2.
    QTest::newRow("a prefix also takes longer names") << 2 << "/A" << QStringList{
        "zrim://" + hashText(5) + "|A_x.mkv", "zrim://" + hashText(6) + "|A2_y.mkv"};
    // The root is upper-cased for this row in lines(), so the whole path differs in case. a.mkv
    // stays out although its own path begins like the prefix, because directories are compared,
    // not files.
    QTest::newRow("prefix in another letter case") << 2 << "/a" << QStringList{
        "zrim://" + hashText(5) + "|A_x.mkv", "zrim://" + hashText(6) + "|A2_y.mkv"};
    QTest::newRow("the longer name alone") << 2 << "/A2" << QStringList{"zrim://" + hashText(6) + "|A2_y.mkv"};
    QTest::newRow("a file's path matches no directory") << 2 << "/a.mkv" << QStringList{};
    QTest::newRow("unknown directory") << 2 << "/Nothing" << QStringList{};
}

void TestLinksFile::lines()
{
    QFETCH(int, type);
    QFETCH(QString, prefix);
    QFETCH(QStringList, expected);
    // The data function runs once, before init has made a folder, so its rows can hold only the
    // part below the root. An empty prefix is left empty and means the whole tree.
    if (!prefix.isEmpty())
        prefix = (prefix == "/a" ? root.toUpper() : root) + prefix;
    QCOMPARE(exportLinkLines({movies.get()}, type, std::nullopt, prefix, address), expected);
}

void TestLinksFile::timeRange_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<bool>("exported");

    // The file's time is 12:00:00.700; the range is kept to the second.
    const QDateTime second = published.addMSecs(-700);
    QTest::newRow("inside") << second.addSecs(-60) << second.addSecs(60) << true;
    QTest::newRow("at the start") << second << second.addSecs(60) << true;
    QTest::newRow("a second after the start") << second.addSecs(1) << second.addSecs(60) << false;
    // The file's time is 700 ms past this end, yet it counts: both are taken as 12:00:00.
    QTest::newRow("at the end") << second.addSecs(-60) << second << true;
    QTest::newRow("a second before the end") << second.addSecs(-60) << second.addSecs(-1) << false;
    // Both ends are included, so a range of no length still covers its own second.
    QTest::newRow("start and end equal") << second << second << true;
    QTest::newRow("invalid start excludes nothing") << QDateTime() << second << true;
    QTest::newRow("invalid end excludes everything") << second.addSecs(-60) << QDateTime() << false;
    QTest::newRow("both invalid") << QDateTime() << QDateTime() << false;
    QTest::newRow("reversed range") << second.addSecs(60) << second.addSecs(-60) << false;
}

void TestLinksFile::timeRange()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    QFETCH(bool, exported);
    // Only a.mkv has this time; the others are a day or more later.
    const QStringList lines = exportLinkLines({movies.get()}, ZrimLinkType, ExportTimeRange{start, end},
                                              QString(), address);
    const QString aLink = "zrim://" + hashText(1) + "|Movies_a.mkv";
    QCOMPARE(lines.contains(aLink), exported);
    // Without a valid end no file at all passes, not just a.mkv.
    if (start.isValid() && !end.isValid())
        QCOMPARE(lines, QStringList());
    // Without a start everything up to the end passes. The end is a.mkv's own second, and the
    // other files are later.
    if (!start.isValid() && end.isValid())
        QCOMPARE(lines, QStringList{aLink});
}

void TestLinksFile::modelsInOrder()
{
    const QString other = path(QStringLiteral("Other"));
    const QString file = makeFile("Other/z.mp4");
    FileTreeModel second;
    second.setRootPath(other);
    second.addDirectories({});
    second.addMediaFiles({file});
    // Same time as a.mkv and a higher hash number, so neither can explain why this file comes
    // first below; the order of the models does.
    publish(second, "Other/z.mp4", hashText(9), published);

    const QStringList lines = exportLinkLines({&second, movies.get()}, ZrimLinkType, std::nullopt,
                                              QString(), address);
    // One file from the second model and five from movies.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.first(), "zrim://" + hashText(9) + "|Other_z.mp4");
    QCOMPARE(lines.at(1), "zrim://" + hashText(1) + "|Movies_a.mkv");
    QCOMPARE(exportLinkLines({}, ZrimLinkType, std::nullopt, QString(), address), QStringList());
}

void TestLinksFile::rangeTexts()
{
    const QDateTime start(QDate(2026, 1, 5), QTime(0, 0, 0));
    const QDateTime end(QDate(2026, 1, 5), QTime(23, 59, 59));
    // The text format carries whole seconds, so times without milliseconds survive the way there
    // and back.
    ExportTimeRange range = exportTimeRangeFromTexts({start.toString(Qt::TextDate), end.toString(Qt::TextDate)});
    QCOMPARE(range.start, start);
    QCOMPARE(range.end, end);

    // A missing text leaves that end invalid. By the rules in timeRange, such a range exports
    // nothing.
    range = exportTimeRangeFromTexts({start.toString(Qt::TextDate)});
    QCOMPARE(range.start, start);
    QVERIFY(!range.end.isValid());

    // Text that is no date gives an invalid time as well, with no other sign of failure.
    range = exportTimeRangeFromTexts({QStringLiteral("yesterday"), QString()});
    QVERIFY(!range.start.isValid());
    QVERIFY(!range.end.isValid());
}

void TestLinksFile::fileContent()
{
    // The non-Latin name shows that the file is written as UTF-8.
    const QStringList lines = {QStringLiteral("zrim://%1|Movies_电影.mkv").arg(hashText(1)),
                               QStringLiteral("zrim://%1|Movies_b & c.mkv").arg(hashText(2))};
    const ExportFileResult result = writeExportFile(lines);
    QVERIFY(result.written);
    QCOMPARE(result.path, QDir::toNativeSeparators(exportFile()));
    QVERIFY2(result.message.contains(result.path), qPrintable(result.message));
    // Each line ends in CR LF, the last one included.
    QCOMPARE(readExport(), (lines.join("\r\n") + "\r\n").toUtf8());

    QVERIFY(writeExportFile({QString(), QString()}).written);
    QCOMPARE(readExport(), QByteArray("\r\n\r\n"));
    // No lines still make a file, an empty one; readExport would return its marker if there were
    // none.
    QVERIFY(writeExportFile({}).written);
    QCOMPARE(readExport(), QByteArray());
}

void TestLinksFile::rewriteReplacesTheFile()
{
    // 20 lines of 19 characters and a line end make 420 bytes. The second export has 7, so a file
    // that was not cut short would show the old tail.
    QVERIFY(writeExportFile(QStringList(20, QStringLiteral("a long line of text"))).written);
    QVERIFY(writeExportFile({QStringLiteral("short")}).written);
    QCOMPARE(readExport(), QByteArray("short\r\n"));
    // Nothing is left beside it.
    QCOMPARE(QDir(desktop()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList{QStringLiteral("R2EDizez.txt")});
}

// The second column is the path the message must name: the desktop when that is the obstacle, the
// file itself when a folder has taken its name.
void TestLinksFile::nothingWrittenWithoutADesktop_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("named");
    QTest::newRow("no desktop folder") << "missing" << "home/Desktop";
    QTest::newRow("desktop is a file") << "file" << "home/Desktop";
    QTest::newRow("export file is a folder") << "folder" << "home/Desktop/R2EDizez.txt";
}

void TestLinksFile::nothingWrittenWithoutADesktop()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, named);
    // init has already made the desktop, so it must go before a file can take its place.
    if (obstacle == "missing" || obstacle == "file")
        QVERIFY(QDir(desktop()).removeRecursively());
    if (obstacle == "file")
        makeFile(QStringLiteral("home/Desktop"));
    if (obstacle == "folder")
        QVERIFY(QDir().mkpath(exportFile()));

    // Collects what the export asks to have opened; it must stay empty when nothing was written.
    QStringList opened;
    const ExportFileResult result =
        exportLinksFile(*store, {movies.get()}, ZrimLinkType, false,
                        QString(), [&opened](const QString &file) { opened.append(file); });
    QVERIFY(!result.written);
    QVERIFY2(result.message.contains(QDir::toNativeSeparators(path(named))), qPrintable(result.message));
    QVERIFY2(result.message.startsWith(QStringLiteral("Links not exported")), qPrintable(result.message));
    QCOMPARE(opened, QStringList());
    // Asks for a file rather than for existence, since in the last row a folder of that name is
    // there.
    QVERIFY(!QFileInfo(exportFile()).isFile());
}

void TestLinksFile::exportUsesTheStoredSettings()
{
    ApplicationSettings *settings = store.get();
    // The link expected below is built from the stored domain name and port, not from the address
    // constant used by the other cases.
    settings->setUseWhat(1);
    settings->setDomainName(QStringLiteral("films.example"));
    settings->setHttpPort(8080);
    // The day of b & c.mkv only.
    const QDateTime day = published.addDays(1);
    // The range is stored as two texts covering 2 March 2026. b & c.mkv was published at noon that
    // day, a.mkv the day before and d.mkv the day after.
    settings->setTimeRange({QDateTime(day.date(), QTime(0, 0)).toString(Qt::TextDate),
                            QDateTime(day.date(), QTime(23, 59, 59)).toString(Qt::TextDate)});

    QStringList opened;
    const auto open = [&opened](const QString &file) { opened.append(file); };
    ExportFileResult result = exportLinksFile(*settings, {movies.get()}, HttpLinkType, true, QString(), open);
    QVERIFY(result.written);
    QCOMPARE(opened, QStringList{exportFile()});
    QCOMPARE(readExport(), ("http://films.example:8080/" + hashText(2) + "/Movies_b & c.mkv\r\n").toUtf8());

    // The switch off ignores the stored range.
    result = exportLinksFile(*settings, {movies.get()}, MagnetLinkType, false, QString(), open);
    QVERIFY(result.written);
    // The list still holds the first call, so 2 means one opening for each export.
    QCOMPARE(opened.size(), 2);
    // All five published files are back, one line end each.
    QCOMPARE(readExport().count("\r\n"), 5);
    QVERIFY(readExport().startsWith(("magnet:?xt=urn:btih:" + hashText(1) + "&dn=Movies_a.mkv\r\n").toUtf8()));
}

QTEST_GUILESS_MAIN(TestLinksFile)
#include "tst_linksfile.moc"
