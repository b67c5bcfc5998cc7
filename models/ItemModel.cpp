/*
 * Keeps a flat table in two parallel lists, one of cell values and one of decorations, with the
 * same row positions and one entry per header label. Reads and writes by index pass contains()
 * first. New rows enter only through insertRows(), which takes the first of them from pendingRow;
 * insertRow() fills that field just before the call, so the values are in place when the views
 * learn of the row.
 */
#include "models/ItemModel.h"

ItemModel::ItemModel(const QStringList &headerLabels, QObject *parent)
    : QAbstractItemModel(parent)
{
    for (const QString &label : headerLabels)
        headers.append(label);
}

QModelIndex ItemModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || column < 0 || row >= rowCount(parent) || column >= columnCount(parent))
        return {};
    return createIndex(row, column);
}

QModelIndex ItemModel::parent(const QModelIndex &) const
{
    return {};
}

int ItemModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int ItemModel::columnCount(const QModelIndex &) const
{
    return int(headers.size());
}

// A valid index has no negative row or column, so only the upper bounds need a check; they catch
// an index kept from before rows were removed.
bool ItemModel::contains(const QModelIndex &index) const
{
    return index.isValid() && index.model() == this && index.row() < rows.size()
        && index.column() < headers.size();
}

QVariant ItemModel::data(const QModelIndex &index, int role) const
{
    if (!contains(index))
        return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return rows.at(index.row()).value(index.column());
    if (role == Qt::DecorationRole)
        return decorations.at(index.row()).value(index.column());
    return {};
}

bool ItemModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!contains(index))
        return false;
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        rows[index.row()][index.column()] = value;
    else if (role == Qt::DecorationRole)
        decorations[index.row()][index.column()] = value;
    else
        return false;
    // Without a list of roles, views take it that any role may have changed.
    emit dataChanged(index, index);
    return true;
}

QVariant ItemModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return headers.value(section);
    return QAbstractItemModel::headerData(section, orientation, role);
}

Qt::ItemFlags ItemModel::flags(const QModelIndex &index) const
{
    // The root is no cell, so it stays without flags.
    if (!index.isValid())
        return QAbstractItemModel::flags(index);
    return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
}

bool ItemModel::insertRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || row > rows.size() || count < 1)
        return false;
    beginInsertRows(parent, row, row + count - 1);
    const QVariantList empty = fitted({});
    // The empty rows go in first, and the pending row then takes the same position and pushes them
    // down: with row 2 and count 3, the pending values end at 2 and the empty rows at 3 and 4.
    for (int i = count - 1; i >= 1; --i)
        rows.insert(row, empty);
    rows.insert(row, fitted(pendingRow));
    for (int i = 0; i < count; ++i)
        decorations.insert(row, empty);
    // Cleared before the views are told, so a slot that calls insertRows() in response gets empty
    // rows.
    pendingRow.clear();
    endInsertRows();
    return true;
}

bool ItemModel::removeRows(int row, int count, const QModelIndex &parent)
{
    if (rows.isEmpty() || parent.isValid() || row < 0 || count < 1 || row + count > rows.size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    rows.remove(row, count);
    decorations.remove(row, count);
    endRemoveRows();
    return true;
}

QVariantList ItemModel::rowValues(int row) const
{
    return rows.value(row);
}

QVariant ItemModel::value(int row, int column) const
{
    return data(index(row, column), Qt::DisplayRole);
}

void ItemModel::setRowValues(int row, const QVariantList &values)
{
    if (row < 0 || row >= rows.size())
        return;
    // The row's decorations stay as they were.
    rows[row] = fitted(values);
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void ItemModel::setValue(int row, int column, const QVariant &value)
{
    // Outside the table index() is invalid, so setData() drops the value silently.
    setData(index(row, column), value, Qt::DisplayRole);
}

void ItemModel::appendRow(const QVariantList &values)
{
    insertRow(rowCount(), values);
}

void ItemModel::insertRow(int row, const QVariantList &values)
{
    pendingRow = values;
    insertRows(row, 1);
    // insertRows() leaves pendingRow filled when it refuses the position; the values would then
    // turn up in a later insertion.
    pendingRow.clear();
}

void ItemModel::removeRow(int row)
{
    removeRows(row, 1);
}

void ItemModel::setRowCount(int n)
{
    if (n < 0)
        n = 0;
    if (n < rows.size()) {
        // Going from 5 rows to 3 removes 2 rows from row 3 on.
        removeRows(n, int(rows.size()) - n);
        return;
    }
    while (rows.size() < n)
        appendRow({});
}

// Every row holds exactly one value per column, so a short or long list can never make
// a cell read past its row.
QVariantList ItemModel::fitted(QVariantList values) const
{
    values.resize(headers.size());
    return values;
}
