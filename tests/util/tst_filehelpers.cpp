/*
 * Tests the path and directory helpers of util/FileHelpers.h. The text functions run from tables,
 * where a data slot fills the columns that its partner slot fetches by the same names. The other
 * tests build real trees in a QTemporaryDir, which is removed when the test function returns, so
 * they share no files.
 */
#include "util/FileHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestFileHelpers : public QObject
{
    Q_OBJECT

private slots:
    void pathParts_data();
    void pathParts();
    void suffix_data();
    void suffix();
    void existence();
    void subDirectoriesBreadthFirst();
    void subDirectoriesOfALeaf();
    void filesInDirectoriesPlainFilesOnly();

private:
    static void makeFile(const QString &path);
};

void TestFileHelpers::makeFile(const QString &path)
{
    // The QFile closes the file as it goes out of scope, so the file is complete before the caller
    // looks for it.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

void TestFileHelpers::pathParts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("name");
    QTest::newRow("absolute") << "/srv/media/Film.avi" << "/srv/media" << "Film.avi";
    // Without a separator both parts are empty: the text is not taken as a file name.
    QTest::newRow("bare name") << "movie.avi" << "" << "";
    QTest::newRow("trailing separator") << "/srv/media/" << "/srv/media" << "";
    // The directory is the text before the last separator, so a file in the root gives an empty
    // one and not "/".
    QTest::newRow("root") << "/Film.avi" << "" << "Film.avi";
    QTest::newRow("empty") << "" << "" << "";
}

void TestFileHelpers::pathParts()
{
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, name);
    QCOMPARE(directoryPart(path), directory);
    QCOMPARE(fileNamePart(path), name);
}

void TestFileHelpers::suffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("simple") << "Film.avi" << "avi";
    QTest::newRow("case kept") << "Film.MKV" << "MKV";
    QTest::newRow("last dot") << "archive.tar.gz" << "gz";
    QTest::newRow("none") << "README" << "";
    QTest::newRow("trailing dot") << "name." << "";
}

void TestFileHelpers::suffix()
{
    QFETCH(QString, name);
    QFETCH(QString, suffix);
    QCOMPARE(fileSuffix(name), suffix);
}

void TestFileHelpers::existence()
{
    QTemporaryDir dir;
    // A directory counts as existing too, not only a plain file.
    QVERIFY(fileExists(dir.path()));
    makeFile(dir.filePath("a"));
    QVERIFY(fileExists(dir.filePath("a")));
    QVERIFY(!fileExists(dir.filePath("b")));
}

void TestFileHelpers::subDirectoriesBreadthFirst()
{
    // root/{a/{c/e},b/{d}, .hidden/{x}, link -> a}: hidden folders and links are not entered,
    // and every directory of one depth comes before those of the next.
    QTemporaryDir root;
    const QDir dir(root.path());
    for (const char *path : {"a/c/e", "b/d", ".hidden/x"})
        QVERIFY(dir.mkpath(path));
    QVERIFY(QFile::link(dir.filePath("a"), dir.filePath("link")));

    const QStringList found = subDirectories(root.path());

    // Two at the first depth, two at the second and one at the third; entering .hidden or link
    // would raise the count.
    QCOMPARE(found.size(), 5);
    // Sets leave the order within one depth open; the slices fix only the order between depths.
    QCOMPARE(QSet<QString>(found.begin(), found.begin() + 2),
             QSet<QString>({dir.filePath("a"), dir.filePath("b")}));
    QCOMPARE(QSet<QString>(found.begin() + 2, found.begin() + 4),
             QSet<QString>({dir.filePath("a/c"), dir.filePath("b/d")}));
    QCOMPARE(found.last(), dir.filePath("a/c/e"));
}

void TestFileHelpers::subDirectoriesOfALeaf()
{
    QTemporaryDir root;
    makeFile(QDir(root.path()).filePath("file.avi"));
    QVERIFY(subDirectories(root.path()).isEmpty());
    // A directory that does not exist gives an empty list, like one without subdirectories.
    QVERIFY(subDirectories(QDir(root.path()).filePath("missing")).isEmpty());
}

void TestFileHelpers::filesInDirectoriesPlainFilesOnly()
{
    QTemporaryDir root;
    const QDir dir(root.path());
    QVERIFY(dir.mkpath("one/sub"));
    QVERIFY(dir.mkpath("two"));
    makeFile(dir.filePath("one/a.avi"));
    makeFile(dir.filePath("one/.hidden.avi"));
    makeFile(dir.filePath("one/sub/deep.avi"));
    makeFile(dir.filePath("two/b.mkv"));
    QVERIFY(QFile::link(dir.filePath("two/b.mkv"), dir.filePath("two/link.mkv")));

    const QStringList found =
        filesInDirectories({dir.filePath("two"), dir.filePath("one")});

    // The order matters here: the result follows the directories as passed, two before one. The
    // hidden file, the link and the file in one/sub are left out.
    QCOMPARE(found, QStringList({dir.filePath("two/b.mkv"), dir.filePath("one/a.avi")}));
}

QTEST_GUILESS_MAIN(TestFileHelpers)
#include "tst_filehelpers.moc"
