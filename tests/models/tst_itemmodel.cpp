/*
 * Each test changes a three-column table and checks the contents, the return values and the
 * signals that views depend on. A new model and a new model tester are built before every test
 * function and every data row, so no row or signal carries over. The tester reports through Qt
 * Test, which turns a broken model rule into a failure of the running test even where that test
 * has no check of its own for it.
 */
#include "models/ItemModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

// The flat table behind the directory list and the online-users page, always watched by
// the model tester so that every change keeps the views' contract.
class TestItemModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void appendAndInsertKeepOrder();
    void flatUnderEveryRow();
    void rolesOfSetData_data();
    void rolesOfSetData();
    void freshRowHasNoDecoration();
    void rowsAreFittedToTheColumns();
    void setRowValuesReportsTheWholeRow();
    void headers();
    void removeRows_data();
    void removeRows();
    void setRowCount();
    void setRowCountToZeroIsOneRemoval();

private:
    std::unique_ptr<ItemModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

void TestItemModel::init()
{
    model = std::make_unique<ItemModel>(QStringList{"Address", "Country", "Client"});
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestItemModel::cleanup()
{
    // The tester was built on the raw model pointer, so it goes before the model it watches. The
    // member order gives the same sequence on destruction.
    tester.reset();
    model.reset();
}

void TestItemModel::appendAndInsertKeepOrder()
{
    model->appendRow({"b", "de", "x"});
    // Inserting at 0 pushes "b" down to row 1, which the check of "de" at row 1 relies on.
    model->insertRow(0, {"a", "fr", "y"});
    model->appendRow({"c", "it", "z"});
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->value(0, 0).toString(), QStringLiteral("a"));
    QCOMPARE(model->value(1, 1).toString(), QStringLiteral("de"));
    QCOMPARE(model->rowValues(2), (QVariantList{"c", "it", "z"}));
    QCOMPARE(model->data(model->index(2, 2), Qt::EditRole).toString(), QStringLiteral("z"));
}

void TestItemModel::flatUnderEveryRow()
{
    model->appendRow({"a", "b", "c"});
    const QModelIndex row = model->index(0, 0);
    // A valid cell used as parent must have no rows and give no child index; otherwise a view
    // would treat the table as a tree.
    QCOMPARE(model->rowCount(row), 0);
    QVERIFY(!model->index(0, 0, row).isValid());
    QVERIFY(!model->parent(row).isValid());
    // One row and three columns exist, so row 1, column 3 and row -1 are each just outside the
    // range.
    QVERIFY(!model->index(1, 0).isValid());
    QVERIFY(!model->index(0, 3).isValid());
    QVERIFY(!model->index(-1, 0).isValid());
}

void TestItemModel::rolesOfSetData_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("stored");
    QTest::newRow("display") << int(Qt::DisplayRole) << 0 << true;
    QTest::newRow("edit") << int(Qt::EditRole) << 0 << true;
    QTest::newRow("decoration") << int(Qt::DecorationRole) << 0 << true;
    QTest::newRow("tool tip") << int(Qt::ToolTipRole) << 0 << false;
    // The table holds one row, so row 1 yields an invalid index, and setData must refuse it
    // without a signal.
    QTest::newRow("row outside the table") << int(Qt::EditRole) << 1 << false;
}

void TestItemModel::rolesOfSetData()
{
    QFETCH(int, role);
    QFETCH(int, row);
    QFETCH(bool, stored);
    model->appendRow({"a", "b", "c"});
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    const QModelIndex cell = model->index(row, 1);
    QCOMPARE(model->setData(cell, QStringLiteral("new"), role), stored);
    // The signal count is checked for refusals too: a rejected role must not make views repaint.
    QCOMPARE(changed.size(), stored ? 1 : 0);
    if (!stored)
        return;
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), cell);
    // Text and decoration are separate values of a cell. Display and edit writes both show up as
    // the display text, while a decoration write must leave the "b" from the appended row in
    // place.
    const bool decoration = role == Qt::DecorationRole;
    QCOMPARE(model->data(cell, Qt::DisplayRole).toString(),
             decoration ? QStringLiteral("b") : QStringLiteral("new"));
    QCOMPARE(model->data(cell, Qt::DecorationRole).toString(),
             decoration ? QStringLiteral("new") : QString());
}

void TestItemModel::freshRowHasNoDecoration()
{
    model->appendRow({"a", "b", "c"});
    // Views ask for the decoration of each cell they paint, so an unset one has to be an invalid
    // variant and not an empty string.
    for (int column = 0; column < 3; ++column)
        QVERIFY(!model->data(model->index(0, column), Qt::DecorationRole).isValid());
}

void TestItemModel::rowsAreFittedToTheColumns()
{
    // Short rows are padded with invalid values and long ones cut, so each row keeps three cells.
    // Replacing a row follows the same rule: {"x"} clears the other two cells and does not leave
    // old values behind.
    model->appendRow({"only one"});
    model->appendRow({"a", "b", "c", "beyond"});
    QCOMPARE(model->rowValues(0).size(), 3);
    QVERIFY(!model->value(0, 2).isValid());
    QCOMPARE(model->rowValues(1), (QVariantList{"a", "b", "c"}));
    model->setRowValues(0, {"x"});
    QCOMPARE(model->rowValues(0), (QVariantList{"x", QVariant(), QVariant()}));
}

void TestItemModel::setRowValuesReportsTheWholeRow()
{
    model->appendRow({"a", "b", "c"});
    model->appendRow({"d", "e", "f"});
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    model->setRowValues(1, {"g", "h", "i"});
    // One signal has to span the row from column 0 to column 2, not one signal per cell.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), model->index(1, 0));
    QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), model->index(1, 2));
    model->setValue(1, 2, QStringLiteral("j"));
    QCOMPARE(model->rowValues(1), (QVariantList{"g", "h", "j"}));
}

void TestItemModel::headers()
{
    QCOMPARE(model->columnCount(), 3);
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Country"));
    QVERIFY(!model->headerData(3, Qt::Horizontal).isValid());
    QVERIFY(!model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    model->appendRow({});
    // Vertical headers count from 1 for the reader, so section 0 shows 1.
    QCOMPARE(model->headerData(0, Qt::Vertical).toInt(), 1);
    QVERIFY(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
}

void TestItemModel::removeRows_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("left");
    QTest::newRow("empty table") << 0 << 0 << 1 << false << "";
    QTest::newRow("middle row") << 3 << 1 << 1 << true << "ac";
    QTest::newRow("last two") << 3 << 1 << 2 << true << "a";
    // Rows 2 and 3 are asked for but 2 is the last, so the whole request is refused and row 2
    // stays as well.
    QTest::newRow("past the end") << 3 << 2 << 2 << false << "abc";
}

void TestItemModel::removeRows()
{
    QFETCH(int, rows);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(bool, removed);
    QFETCH(QString, left);
    // Rows are named "a", "b", "c" by position, so the joined names show which ones survived:
    // removing one row at 1 leaves "ac".
    for (int i = 0; i < rows; ++i)
        model->appendRow({QString(QChar(u'a' + i))});
    QCOMPARE(model->removeRows(first, count), removed);
    QString names;
    for (int row = 0; row < model->rowCount(); ++row)
        names += model->value(row, 0).toString();
    QCOMPARE(names, left);
}

void TestItemModel::setRowCount()
{
    model->setRowCount(3);
    QCOMPARE(model->rowCount(), 3);
    // Rows created by growing the table have full width, so their cells can be written straight
    // away, as the next line does.
    QCOMPARE(model->rowValues(2).size(), 3);
    model->setValue(0, 0, QStringLiteral("kept"));
    // Shrinking cuts from the end, so row 0 keeps its value.
    model->setRowCount(1);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->value(0, 0).toString(), QStringLiteral("kept"));
}

void TestItemModel::setRowCountToZeroIsOneRemoval()
{
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    model->setRowCount(0);
    // Clearing an empty table must stay silent, as there is no valid row range to report.
    QCOMPARE(removed.size(), 0);
    for (int i = 0; i < 4; ++i)
        model->appendRow({i});
    model->setRowCount(0);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(removed.size(), 1);
    // Arguments 1 and 2 of rowsRemoved are the first and last row, both inclusive, so four rows
    // are reported as 0 to 3.
    QCOMPARE(removed.at(0).at(1).toInt(), 0);
    QCOMPARE(removed.at(0).at(2).toInt(), 3);
}

QTEST_MAIN(TestItemModel)
#include "tst_itemmodel.moc"
