/*
 * Checks how FileTreeModel turns paths into rows, and the counter, signals and roles that rest on
 * those rows. Qt Test calls init before every case, which leaves a small real tree on disk; scan
 * reads that tree into a model, while other cases feed invented paths below /m straight in. Either
 * way the order is root path, then directories with parents ahead of children, then files, because
 * a path is given a row only if its parent is already known. Where a QAbstractItemModelTester is
 * used, it is attached before the model is filled, so that it sees each insertion.
 */
#include "publish/FileTreeModel.h"
#include "util/DisplayFormat.h"
#include "util/FileHelpers.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The tree of one public directory, built from a real directory the way the catalogue
// builds it: sub-directories breadth-first, then the media files.
class TestFileTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void rowsFollowTheDirectoryTree();
    void pathsOutsideTheTreeGetNoRow_data();
    void pathsOutsideTheTreeGetNoRow();
    void trailingSeparatorRootHasNoRows();
    void indexOfFile_data();
    void indexOfFile();
    void indexOfFileAfterARename();
    void setDataAndThePublishedCounter();
    void filledRowsGoInOneInsertionPerDirectory();
    void decoration();

private:
    // The path is relative to the temporary folder, not to top, hence the Movies/ prefix in init.
    QString makeFile(const QString &relative, int size);
    std::unique_ptr<FileTreeModel> scan(const QString &rootPath);

    // Owns the files on disk: replacing it in init deletes those of the case before.
    std::unique_ptr<QTemporaryDir> folder;
    // Has no trailing separator; expected paths are made by appending to it.
    QString top;
};

void TestFileTreeModel::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    top = folder->filePath(QStringLiteral("Movies"));
    makeFile("Movies/a.mkv", 1000);
    makeFile("Movies/b.mp4", 2048);
    makeFile("Movies/Sub/c.avi", 10);
    // Zero bytes, to show that an empty file still gets a size text.
    makeFile("Movies/Sub/Deeper/d.mkv", 0);
}

// Parent directories are made first, since opening a QFile for writing does not create them. The
// path comes back even if the file could not be opened.
QString TestFileTreeModel::makeFile(const QString &relative, int size)
{
    const QString path = folder->filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(size, 'x'));
    return path;
}

// Always reads top from disk, whatever rootPath is. A case can therefore give the model a root
// spelled differently from the paths that are added to it.
std::unique_ptr<FileTreeModel> TestFileTreeModel::scan(const QString &rootPath)
{
    auto model = std::make_unique<FileTreeModel>();
    model->setRootPath(rootPath);
    const QStringList subs = subDirectories(top);
    model->addDirectories(subs);
    QStringList files = filesInDirectories(QStringList{top} + subs);
    // Rows keep the order of adding, so sorting makes them independent of the order in which the
    // directories were listed.
    files.sort();
    model->addMediaFiles(files);
    return model;
}

void TestFileTreeModel::rowsFollowTheDirectoryTree()
{
    auto model = std::make_unique<FileTreeModel>();
    // Attached while the model is still empty; declared after the model, it is also destroyed
    // before it.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->setRootPath(top);
    model->addDirectories({top + "/Sub", top + "/Sub/Deeper"});
    model->addMediaFiles({top + "/a.mkv", top + "/b.mp4", top + "/Sub/c.avi", top + "/Sub/Deeper/d.mkv"});

    QCOMPARE(model->columnCount(), 5);
    QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Hash Number"));
    // Only the top level is counted: Sub at row 0, then a.mkv and b.mp4 at rows 1 and 2.
    // Directories were added first and so come first.
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Sub"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("a.mkv"));
    QCOMPARE(model->index(2, 1).data().toString(), formatSize(2048));
    // A file added by path alone starts as unpublished: this state text, with time and hash empty.
    QCOMPARE(model->index(2, 2).data().toString(), QStringLiteral("Public..."));
    QCOMPARE(model->index(2, 3).data().toString(), QString());
    QCOMPARE(model->index(2, 4).data().toString(), QString());
    QCOMPARE(model->extraValue(model->index(2, 0)).toString(), top + "/b.mp4");

    const QModelIndex sub = model->indexOfDirectory(top + "/Sub");
    QCOMPARE(sub, model->index(0, 0));
    QCOMPARE(model->index(1, 0, sub).data().toString(), QStringLiteral("c.avi"));
    QCOMPARE(model->index(0, 0, sub).data().toString(), QStringLiteral("Deeper"));
    // A directory has no size text, unlike the empty file below, which shows the text for 0.
    QVERIFY(model->index(0, 1, sub).data().toString().isEmpty());
    const QModelIndex deeper = model->indexOfDirectory(top + "/Sub/Deeper");
    QCOMPARE(model->index(0, 1, deeper).data().toString(), formatSize(0));
    // The root is the invisible parent of the top rows, so it has no index of its own and is
    // missing from directories().
    QVERIFY(!model->indexOfDirectory(top).isValid());
    QCOMPARE(model->directories(), (QStringList{top + "/Sub", top + "/Sub/Deeper"}));
    QCOMPARE(model->mediaFiles().size(), 4);
    QCOMPARE(model->publicedCount(), 0);
}

void TestFileTreeModel::pathsOutsideTheTreeGetNoRow_data()
{
    QTest::addColumn<QStringList>("directories");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("keptDirectories");
    QTest::addColumn<QStringList>("keptFiles");
    // Deeper is dropped because Sub has no row yet, and it is not taken up again once Sub arrives.
    // The file in Deeper then lacks a parent too.
    QTest::newRow("child before its parent")
        << QStringList{"/m/Sub/Deeper", "/m/Sub"} << QStringList{"/m/Sub/Deeper/x.mkv"}
        << QStringList{"/m/Sub"} << QStringList{};
    QTest::newRow("another tree") << QStringList{"/n/Sub"} << QStringList{"/n/y.mkv", "/m/z.mkv"}
                                  << QStringList{} << QStringList{"/m/z.mkv"};
    // Without a separator there is no directory part to look up, so neither name is placed at the
    // top.
    QTest::newRow("no separator") << QStringList{"Sub"} << QStringList{"z.mkv"}
                                  << QStringList{} << QStringList{};
}

void TestFileTreeModel::pathsOutsideTheTreeGetNoRow()
{
    QFETCH(QStringList, directories);
    QFETCH(QStringList, files);
    QFETCH(QStringList, keptDirectories);
    QFETCH(QStringList, keptFiles);
    FileTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRootPath("/m");
    model.addDirectories(directories);
    model.addMediaFiles(files);
    QCOMPARE(model.directories(), keptDirectories);
    QCOMPARE(model.mediaFiles(), keptFiles);
}

// Parents are matched as text. The root keeps its final separator, while the parent of a.mkv is
// top without one, so nothing matches and every path is dropped.
void TestFileTreeModel::trailingSeparatorRootHasNoRows()
{
    auto model = scan(top + "/");
    QCOMPARE(model->rootPath(), top + "/");
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(model->directories().isEmpty());
    QVERIFY(model->mediaFiles().isEmpty());
}

void TestFileTreeModel::indexOfFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("found");
    QTest::newRow("top level") << "/m/a.mkv" << "a.mkv";
    QTest::newRow("sub-directory") << "/m/Sub/c.avi" << "c.avi";
    QTest::newRow("letter case differs") << "/m/A.MKV" << "";
    QTest::newRow("unknown directory") << "/m/Other/a.mkv" << "";
    // The model holds Sub twice, as a directory at row 0 and as a file at row 2, after a.mkv. The
    // search goes by name and stops at the first.
    QTest::newRow("file and directory of one name: first row") << "/m/Sub" << "Sub";
    QTest::newRow("no row") << "/m/none.mkv" << "";
}

void TestFileTreeModel::indexOfFile()
{
    QFETCH(QString, path);
    QFETCH(QString, found);
    FileTreeModel model;
    model.setRootPath("/m");
    model.addDirectories({"/m/Sub"});
    model.addMediaFiles({"/m/a.mkv", "/m/Sub/c.avi", "/m/Sub"});
    const QModelIndex index = model.indexOfFile(path);
    // An invalid index yields an empty string, so an empty "found" in the data stands for "no such
    // file".
    QCOMPARE(index.data().toString(), found);
    if (found == "Sub")
        QCOMPARE(index.row(), 0);
}

// indexOfFile goes by the names the rows have now, also after one was edited.
void TestFileTreeModel::indexOfFileAfterARename()
{
    FileTreeModel model;
    model.setRootPath("/m");
    model.addDirectories({});
    model.addMediaFiles({"/m/a.mkv", "/m/b.mkv"});
    QVERIFY(model.setData(model.indexOfFile("/m/a.mkv"), QStringLiteral("b.mkv")));
    // Both rows are now called b.mkv; the renamed one wins because it is row 0. The old name must
    // find nothing.
    QCOMPARE(model.indexOfFile("/m/b.mkv").row(), 0);
    QVERIFY(!model.indexOfFile("/m/a.mkv").isValid());
}

void TestFileTreeModel::setDataAndThePublishedCounter()
{
    FileTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRootPath("/m");
    model.addDirectories({});
    model.addMediaFiles({"/m/a.mkv"});
    const QModelIndex row = model.indexOfFile("/m/a.mkv");
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // The column is valid but the role is not: the calls that succeed use setData's default,
    // Qt::EditRole.
    QVERIFY(!model.setData(row.siblingAtColumn(4), "AB", Qt::DisplayRole));
    QVERIFY(!model.setData(model.index(0, 5), "beyond"));
    // The invalid index also stands for the root, so a write through it must not reach the header
    // texts, as the next check shows.
    QVERIFY(!model.setData(QModelIndex(), "header"));
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(model.publicedCount(), 0);

    // The state text alone does not count as publishing; writing a hash does.
    QVERIFY(model.setData(row.siblingAtColumn(2), "Publiced"));
    QCOMPARE(model.publicedCount(), 0);
    QVERIFY(model.setData(row.siblingAtColumn(4), QString(40, 'A')));
    QVERIFY(model.setData(row.siblingAtColumn(4), QString(40, 'B')));
    // The counter goes up with each hash written, not with each published row: two writes to one
    // row give 2.
    QCOMPARE(model.publicedCount(), 2);
    // One signal for each accepted write, state and two hashes; the refused ones sent none.
    QCOMPARE(changed.size(), 3);
    QCOMPARE(changed.at(2).at(0).value<QModelIndex>(), row.siblingAtColumn(4));
}

// A load adds its rows already filled in: one insertion for each run of files under one
// directory, no change signals, and the rows with a hash count as published.
void TestFileTreeModel::filledRowsGoInOneInsertionPerDirectory()
{
    FileTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRootPath("/m");
    model.addDirectories({"/m/Sub"});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const QDateTime time(QDate(2020, 5, 1), QTime(12, 30));
    const QString hash(40, 'C');
    model.addMediaRows({
        {"/m/a.mkv", 1000, "Publiced", time, hash},
        {"/m/b.mkv", 2048, "Public...", QString(), QString()},
        {"/m/Other/x.mkv", 5, "Publiced", time, hash},
        {"/m/Sub/c.mkv", 10, "Publiced", time, QString(40, 'D')},
        {"/m/Sub/d.mkv", 0, "Public...", QString(), QString()},
        {"e.mkv", 1, "Publiced", time, hash},
        {"/m/f.mkv", 3, "Public...", QString(), QString()},
    });

    // Runs: a and b at the top, c and d under Sub, f at the top again; x and e have no parent.
    QCOMPARE(inserted.size(), 3);
    // The signal carries parent, first row and last row. Sub already holds row 0, so a and b take
    // rows 1 to 2.
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2);
    QCOMPARE(inserted.at(1).at(0).value<QModelIndex>(), model.indexOfDirectory("/m/Sub"));
    QCOMPARE(inserted.at(1).at(2).toInt(), 1);
    QCOMPARE(changed.size(), 0);
    // The list keeps the order of adding, not that of the rows, where f would stand beside a and
    // b.
    QCOMPARE(model.mediaFiles(), (QStringList{"/m/a.mkv", "/m/b.mkv", "/m/Sub/c.mkv", "/m/Sub/d.mkv", "/m/f.mkv"}));
    // Four entries carry a hash, but x and e got no row, which leaves a and c.
    QCOMPARE(model.publicedCount(), 2);

    const QModelIndex a = model.indexOfFile("/m/a.mkv");
    QCOMPARE(a.data().toString(), QStringLiteral("a.mkv"));
    QCOMPARE(a.siblingAtColumn(1).data().toString(), formatSize(1000));
    QCOMPARE(a.siblingAtColumn(2).data().toString(), QStringLiteral("Publiced"));
    QCOMPARE(a.siblingAtColumn(3).data().toDateTime(), time);
    QCOMPARE(a.siblingAtColumn(4).data().toString(), hash);
    QCOMPARE(model.extraValue(a).toString(), QStringLiteral("/m/a.mkv"));
    const QModelIndex d = model.indexOfFile("/m/Sub/d.mkv");
    QCOMPARE(d.row(), 1);
    QCOMPARE(d.siblingAtColumn(2).data().toString(), QStringLiteral("Public..."));
    QCOMPARE(d.siblingAtColumn(4).data().toString(), QString());
    QCOMPARE(model.indexOfFile("/m/f.mkv").row(), 3);
    QVERIFY(!model.indexOfFile("/m/Other/x.mkv").isValid());
}

void TestFileTreeModel::decoration()
{
    // The icons are the views' business: the model gives the path they are drawn from.
    auto model = scan(top);
    const QModelIndex sub = model->indexOfDirectory(top + "/Sub");
    const QModelIndex file = model->indexOfFile(top + "/a.mkv");
    QVERIFY(!file.data(Qt::DecorationRole).isValid());
    QCOMPARE(sub.data(FileTreeModel::PathRole).toString(), top + "/Sub");
    QCOMPARE(file.data(FileTreeModel::PathRole).toString(), top + "/a.mkv");
    // The path is given on the name column; the size cell of the same row has none.
    QVERIFY(!file.siblingAtColumn(1).data(FileTreeModel::PathRole).isValid());
    QVERIFY(!sub.data(Qt::ToolTipRole).isValid());
}

QTEST_MAIN(TestFileTreeModel)
#include "tst_filetreemodel.moc"
