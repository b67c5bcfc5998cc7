/*
 * Checks the navigation tree's entries, their pictures and lookups, and the lookup of country
 * flags. The tests of the tree each build their own MyTreeModel, so a row inserted by one is not
 * seen by another. Entries are reached by row number or through findItem, and pictures are
 * compared as 16 by 16 images with icons loaded straight from imagePath. A test with a _data
 * partner runs once for each row of it, and QFETCH hands over that row's values.
 */
#include "resources/Pictures.h"
#include "ui/MyTreeModel.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QImage>
#include <QTest>

namespace {

// The picture an icon shows at the tree's size, for comparing icons.
QImage pictureOf(const QVariant &decoration)
{
    // QIcon and QPixmap have no equality operator, so the comparison goes through QImage, which
    // compares the pixels. A decoration that holds no icon gives an empty QIcon and in the end a
    // null image, so callers check isNull before they compare.
    return decoration.value<QIcon>().pixmap(16, 16).toImage();
}

} // namespace

class TestNavigationModel : public QObject
{
    Q_OBJECT

private slots:
    void treeOfEntries();
    void everyEntryShowsItsPicture_data();
    void everyEntryShowsItsPicture();
    void directoryEntriesShowTheFolderPicture();
    void findItemLooksAmongChildrenOnly();
    void flagsAreLookedUpInLowerCase_data();
    void flagsAreLookedUpInLowerCase();
};

void TestNavigationModel::treeOfEntries()
{
    MyTreeModel model;
    // The tester stays attached for the whole test and reports a break of the item model rules,
    // such as a wrong parent, as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("ZRIM Source Server"));
    const QStringList top{"Status information", "Directory management", "Export links",
                          "Online management", "Options", "Help"};
    QCOMPARE(model.rowCount(), top.size());
    for (int row = 0; row < top.size(); ++row)
        QCOMPARE(model.index(row, 0).data().toString(), top.at(row));

    const QModelIndex directories = model.index(1, 0);
    QCOMPARE(model.rowCount(directories), 2);
    QCOMPARE(model.index(0, 0, directories).data().toString(), QStringLiteral("New public Directory"));
    QCOMPARE(model.index(1, 0, directories).data().toString(), QStringLiteral("Public Directory List"));
    QCOMPARE(model.publicDirListIndex(), model.index(1, 0, directories));
    QCOMPARE(model.rowCount(model.publicDirListIndex()), 0);

    const QModelIndex online = model.index(3, 0);
    QCOMPARE(model.rowCount(online), 3);
    QCOMPARE(model.index(0, 0, online).data().toString(), QStringLiteral("User requests files"));
    QCOMPARE(model.index(1, 0, online).data().toString(), QStringLiteral("Downloading files"));
    QCOMPARE(model.index(2, 0, online).data().toString(), QStringLiteral("Online users"));
    QVERIFY(!model.index(0, 0).data(Qt::ToolTipRole).isValid());
}

void TestNavigationModel::everyEntryShowsItsPicture_data()
{
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("image");
    // Entries are stored as int to match the column type and cast back to MyTreeModel::Entry in
    // the test.
    QTest::newRow("Status information") << int(MyTreeModel::StatusInformation) << "199";
    QTest::newRow("Directory management") << int(MyTreeModel::DirectoryManagement) << "131";
    QTest::newRow("New public Directory") << int(MyTreeModel::NewPublicDirectory) << "142";
    QTest::newRow("Public Directory List") << int(MyTreeModel::PublicDirectoryList) << "141";
    QTest::newRow("Export links") << int(MyTreeModel::ExportLinks) << "130";
    QTest::newRow("Online management") << int(MyTreeModel::OnlineManagement) << "173";
    QTest::newRow("User requests files") << int(MyTreeModel::UserRequestsFiles) << "174";
    QTest::newRow("Downloading files") << int(MyTreeModel::DownloadingFiles) << "174";
    QTest::newRow("Online users") << int(MyTreeModel::OnlineUsers) << "185";
    QTest::newRow("Options") << int(MyTreeModel::Options) << "133";
    QTest::newRow("Help") << int(MyTreeModel::Help) << "183";
}

void TestNavigationModel::everyEntryShowsItsPicture()
{
    QFETCH(int, entry);
    QFETCH(QString, image);
    MyTreeModel model;
    const QString name = MyTreeModel::entryName(MyTreeModel::Entry(entry));
    // findItem sees one level only, so the top level is tried first and then the children of each
    // top row until there is a hit. "Online users" misses at the top and under rows 0 to 2, then
    // is found under row 3.
    QModelIndex index = model.findItem(name);
    for (int row = 0; !index.isValid() && row < model.rowCount(); ++row)
        index = model.findItem(name, model.index(row, 0));
    QVERIFY(index.isValid());

    const QImage picture = pictureOf(index.data(Qt::DecorationRole));
    // Two null images compare equal, so without this check a picture missing on both sides would
    // pass as a match.
    QVERIFY2(!picture.isNull(), qPrintable(imagePath(image)));
    QCOMPARE(picture, QIcon(imagePath(image)).pixmap(16, 16).toImage());
}

void TestNavigationModel::directoryEntriesShowTheFolderPicture()
{
    MyTreeModel model;
    const QModelIndex list = model.publicDirListIndex();
    // The list starts without children, so a row has to be inserted before there is an index that
    // setData can write the path to.
    QVERIFY(model.insertRows(0, 1, list));
    QVERIFY(model.setData(model.index(0, 0, list), QStringLiteral("/srv/films"), Qt::EditRole));
    const QImage picture = pictureOf(model.index(0, 0, list).data(Qt::DecorationRole));
    QVERIFY(!picture.isNull());
    QCOMPARE(picture, QIcon(imagePath(QStringLiteral("153"))).pixmap(16, 16).toImage());
    // The pictures of the other names and of the window exist too.
    for (const char *name : {"136", "152", "151", "184", "128", "dialog-close"})
        QVERIFY2(QFile::exists(imagePath(QLatin1String(name))), name);
}

void TestNavigationModel::findItemLooksAmongChildrenOnly()
{
    MyTreeModel model;
    QVERIFY(!model.findItem(QStringLiteral("Online users")).isValid());
    QVERIFY(model.findItem(QStringLiteral("Online users"), model.index(3, 0)).isValid());
    QVERIFY(!model.findItem(QStringLiteral("No such entry")).isValid());
}

void TestNavigationModel::flagsAreLookedUpInLowerCase_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("found");
    QTest::newRow("lower case") << "de" << true;
    QTest::newRow("as the database spells it") << "CN" << true;
    QTest::newRow("unknown code") << "zz" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not a code") << "../x" << false;
}

void TestNavigationModel::flagsAreLookedUpInLowerCase()
{
    QFETCH(QString, code);
    QFETCH(bool, found);
    QCOMPARE(!flagIcon(code).isNull(), found);
    // "CN" must lead to :/flags/cn.png, since resource paths are case sensitive. The path is
    // compared only for codes that have a flag.
    if (found)
        QCOMPARE(flagPath(code), QStringLiteral(":/flags/%1.png").arg(code.toLower()));
}

QTEST_MAIN(TestNavigationModel)
#include "tst_navigationmodel.moc"
