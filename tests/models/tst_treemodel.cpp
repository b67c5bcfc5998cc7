/*
 * Exercises a tree model and its items through insertion, removal, column changes, headers and
 * loading from indented text. Most tests build a small tree with a helper that appends rows,
 * change it, and compare its shape with a one-line outline. Several also attach Qt's model tester,
 * which checks the model's consistency as its signals arrive. Each test owns its tree, so none
 * depends on another having run.
 */
#include "models/TreeItem.h"
#include "models/TreeModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

namespace {

// A tree whose rows are added the way the navigation and file trees add theirs: insert a
// row under a parent, then fill its columns and its extra value.
class PathTree : public TreeModel
{
public:
    PathTree()
        : TreeModel({"Name", "Size"}, QString())
    {
    }

    // Appends a row: the count read before the insertion is the new row's number. Tests keep the
    // returned plain index across later adds, which works because appending moves no earlier
    // sibling.
    QModelIndex add(const QString &name, const QString &path, const QModelIndex &parent = {})
    {
        const int row = rowCount(parent);
        insertRows(row, 1, parent);
        const QModelIndex added = index(row, 0, parent);
        setData(added, name);
        // The extra value is set on the item itself, not through the model's setData.
        item(added)->setExtraValue(path);
        return added;
    }
};

// Writes the names in column 0 depth first, with children in parentheses after their parent, as in
// "Films(a.mkv) Series". Other columns do not show, and a row whose only child has an empty name
// looks like a leaf.
QString outline(const QAbstractItemModel &model, const QModelIndex &parent = {})
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex child = model.index(row, 0, parent);
        const QString below = outline(model, child);
        rows << child.data().toString() + (below.isEmpty() ? QString() : "(" + below + ")");
    }
    return rows.join(QLatin1Char(' '));
}

} // namespace

class TestTreeModel : public QObject
{
    Q_OBJECT

private slots:
    void rowsUnderParents();
    void indexRules();
    void setDataTakesTheEditRoleOnly();
    void headers();
    void extraValue();
    void columns();
    void removingTheLastColumnRemovesTheTopRows();
    void initialText_data();
    void initialText();
    void treeItemBounds();
    void parentsAfterSiblingsMove_data();
    void parentsAfterSiblingsMove();
};

void TestTreeModel::rowsUnderParents()
{
    PathTree tree;
    // Declared after the tree, so it is destroyed before the model it watches. In this mode a
    // broken model rule fails the running test.
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex films = tree.add("Films", "/m/Films");
    tree.add("a.mkv", "/m/Films/a.mkv", films);
    const QModelIndex series = tree.add("Series", "/m/Series");
    const QModelIndex season = tree.add("S1", "/m/Series/S1", series);
    tree.add("e1.mp4", "/m/Series/S1/e1.mp4", season);
    QCOMPARE(outline(tree), QStringLiteral("Films(a.mkv) Series(S1(e1.mp4))"));
    const QModelIndex episode = tree.index(0, 0, season);
    QCOMPARE(tree.parent(episode), season);
    QCOMPARE(tree.parent(season), series);
    QVERIFY(!tree.parent(series).isValid());
    QVERIFY(tree.removeRows(0, 1, films));
    // The first call took the only child, so the same range no longer exists and must be refused.
    QVERIFY(!tree.removeRows(0, 1, films));
    QCOMPARE(outline(tree), QStringLiteral("Films Series(S1(e1.mp4))"));
    QVERIFY(!tree.insertRows(5, 1, films));
}

void TestTreeModel::indexRules()
{
    PathTree tree;
    const QModelIndex films = tree.add("Films", "/m/Films");
    tree.add("a.mkv", "/m/Films/a.mkv", films);
    // Children hang on column 0 alone: the same row's column 1 is no parent, although the row does
    // have a child.
    QVERIFY(!tree.index(0, 0, tree.index(0, 1)).isValid());
    QVERIFY(tree.index(0, 0, films).isValid());
    QVERIFY(!tree.index(1, 0, films).isValid());
    QVERIFY(!tree.index(-1, 0).isValid());
    QCOMPARE(tree.flags(QModelIndex()), Qt::NoItemFlags);
    QCOMPARE(tree.flags(films), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
}

void TestTreeModel::setDataTakesTheEditRoleOnly()
{
    PathTree tree;
    const QModelIndex films = tree.add("Films", "/m/Films");
    QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
    // A refused role must leave the value alone and send no signal. The edit role is the default,
    // which is why the helper can call setData without naming one.
    QVERIFY(!tree.setData(films, "Other", Qt::DisplayRole));
    QCOMPARE(changed.size(), 0);
    QVERIFY(tree.setData(films, "Other", Qt::EditRole));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), films);
    QCOMPARE(tree.data(films, Qt::DisplayRole).toString(), QStringLiteral("Other"));
    QVERIFY(!tree.setData(tree.index(0, 5), "beyond the columns"));
    QVERIFY(!tree.data(films, Qt::DecorationRole).isValid());
}

void TestTreeModel::headers()
{
    PathTree tree;
    QCOMPARE(tree.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
    QVERIFY(!tree.headerData(1, Qt::Vertical).isValid());
    QSignalSpy changed(&tree, &QAbstractItemModel::headerDataChanged);
    QVERIFY(!tree.setHeaderData(1, Qt::Horizontal, "Bytes", Qt::DisplayRole));
    QVERIFY(!tree.setHeaderData(1, Qt::Vertical, "Bytes"));
    QVERIFY(tree.setHeaderData(1, Qt::Horizontal, "Bytes"));
    // One signal after three calls: the two refused ones, for the display role and the vertical
    // header, sent nothing.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(tree.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Bytes"));
}

void TestTreeModel::extraValue()
{
    PathTree tree;
    const QModelIndex films = tree.add("Films", "/m/Films");
    QCOMPARE(tree.extraValue(films).toString(), QStringLiteral("/m/Films"));
    // The extra value belongs to the whole row, so column 1 answers with the same path as column
    // 0.
    QCOMPARE(tree.extraValue(tree.index(0, 1)).toString(), QStringLiteral("/m/Films"));
    QVERIFY(!tree.extraValue(QModelIndex()).isValid());
}

void TestTreeModel::columns()
{
    PathTree tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QModelIndex films = tree.add("Films", "/m/Films");
    tree.add("a.mkv", "/m/Films/a.mkv", films);
    // Two columns go in at 1, so "Size" moves from column 1 to 3.
    QVERIFY(tree.insertColumns(1, 2));
    QCOMPARE(tree.columnCount(), 4);
    QCOMPARE(tree.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Size"));
    QVERIFY(tree.setData(tree.index(0, 3, films), "deep"));
    // Dropping column 0 moves "deep" from column 3 to 2. It sits in a nested row, so column
    // changes must reach every level, not just the top rows.
    QVERIFY(tree.removeColumns(0, 1));
    QCOMPARE(tree.index(0, 2, films).data().toString(), QStringLiteral("deep"));
    // Three columns are left, and a range of five from column 2 runs past them.
    QVERIFY(!tree.removeColumns(2, 5));
}

void TestTreeModel::removingTheLastColumnRemovesTheTopRows()
{
    PathTree tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    tree.add("Films", "/m/Films");
    tree.add("Series", "/m/Series");
    QVERIFY(tree.removeColumns(0, 2));
    QCOMPARE(tree.columnCount(), 0);
    QCOMPARE(tree.rowCount(), 0);
}

void TestTreeModel::initialText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("outline");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("flat") << "a\nb\n\nc" << "a b c";
    QTest::newRow("nested") << "a\n  b\n  c\n    d\ne" << "a(b c(d)) e";
    QTest::newRow("back two levels") << "a\n b\n  c\nd" << "a(b(c)) d";
    QTest::newRow("blank lines skipped") << "a\n   \n b" << "a(b)";
    // An indented first line has no line above to belong to, so it becomes a top row, and the less
    // indented "b" is its sibling.
    QTest::newRow("first line indented") << "  a\nb" << "a b";
    // Two tabs in a row count as one separator, so "x" lands in column 1. The outline shows column
    // 0 only; the test checks column 1 separately.
    QTest::newRow("columns by tab") << "a\t\tx" << "a";
}

void TestTreeModel::initialText()
{
    QFETCH(QString, text);
    QFETCH(QString, outline);
    TreeModel tree({"Name", "Size"}, text);
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The fetched variable hides the function of the same name, hence the scope operator.
    QCOMPARE(::outline(tree), outline);
    if (QTest::currentDataTag() == QByteArrayLiteral("columns by tab"))
        QCOMPARE(tree.index(0, 1).data().toString(), QStringLiteral("x"));
}

void TestTreeModel::treeItemBounds()
{
    TreeItem root({"a", "b"});
    // With no children yet, 0 is the only valid position. Below, three children are added with two
    // columns each.
    QVERIFY(!root.insertChildren(1, 1, 2));
    QVERIFY(root.insertChildren(0, 3, 2));
    QCOMPARE(root.child(2)->childNumber(), 2);
    QCOMPARE(root.childNumber(), 0);
    QCOMPARE(root.child(3), nullptr);
    // Two children from position 2 would reach past the third and last; from position 1 they fit,
    // leaving one.
    QVERIFY(!root.removeChildren(2, 2));
    QVERIFY(root.removeChildren(1, 2));
    QCOMPARE(root.childCount(), 1);
    QVERIFY(!root.setData(2, "x"));
    QVERIFY(!root.data(2).isValid());
    QVERIFY(!root.insertColumns(3, 1));
    QVERIFY(!root.removeColumns(1, 2));
    // Position 2 equals the column count, so this appends. The remaining child grows from two
    // columns to three along with the root.
    QVERIFY(root.insertColumns(2, 1));
    QCOMPARE(root.child(0)->columnCount(), 3);
}

// Rows inserted or removed before a folder move it: its files must still name it as their
// parent at its new row, after views have asked for it at the old one.
void TestTreeModel::parentsAfterSiblingsMove_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("outline");
    QTest::newRow("insert one at the front") << true << 0 << 1 << "n0 A(a) B(b) C(c) D(d)";
    // Three rows at position 2 push C from row 2 to 5 and D from 3 to 6. New rows are named after
    // the row they land in, hence n2 to n4.
    QTest::newRow("insert three in the middle") << true << 2 << 3 << "A(a) B(b) n2 n3 n4 C(c) D(d)";
    QTest::newRow("append two") << true << 4 << 2 << "A(a) B(b) C(c) D(d) n4 n5";
    QTest::newRow("remove the front") << false << 0 << 1 << "B(b) C(c) D(d)";
    QTest::newRow("remove two in the middle") << false << 1 << 2 << "A(a) D(d)";
    QTest::newRow("remove the last") << false << 3 << 1 << "A(a) B(b) C(c)";
}

void TestTreeModel::parentsAfterSiblingsMove()
{
    QFETCH(bool, insert);
    QFETCH(int, position);
    QFETCH(int, count);
    QFETCH(QString, outline);
    PathTree tree;
    QAbstractItemModelTester tester(&tree, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (const QString &name : QStringList{"A", "B", "C", "D"}) {
        const QModelIndex folder = tree.add(name, "/m/" + name);
        // Each folder holds one file named like it in lower case, so a file found under the wrong
        // folder gives itself away by its name.
        tree.add(name.toLower(), "/m/" + name + "/" + name.toLower(), folder);
    }
    // Asks for every parent before the change, so a row number remembered here and not renewed
    // would show up in the checks after it.
    for (int row = 0; row < tree.rowCount(); ++row)
        QCOMPARE(tree.parent(tree.index(0, 0, tree.index(row, 0))).row(), row);

    if (insert) {
        QVERIFY(tree.insertRows(position, count));
        for (int row = position; row < position + count; ++row)
            QVERIFY(tree.setData(tree.index(row, 0), QStringLiteral("n%1").arg(row)));
    } else {
        QVERIFY(tree.removeRows(position, count));
    }

    QCOMPARE(::outline(tree), outline);
    for (int row = 0; row < tree.rowCount(); ++row) {
        const QModelIndex folder = tree.index(row, 0);
        // Freshly inserted rows have no files, so there is no parent to check.
        if (tree.rowCount(folder) == 0)
            continue;
        // Starts from column 1, so that asking for the sibling in column 0 looks the row up again
        // through the file's parent. A stale parent row would lead to another folder's file or to
        // none.
        const QModelIndex file = tree.index(0, 1, folder);
        QCOMPARE(tree.parent(file), folder);
        QCOMPARE(file.sibling(0, 0).data().toString(), folder.data().toString().toLower());
    }
}

QTEST_MAIN(TestTreeModel)
#include "tst_treemodel.moc"
