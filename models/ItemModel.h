#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QStringList>
#include <QVariant>

// A flat, editable table of values with one optional decoration per cell. The header
// labels fix the column count; every row holds one value and one decoration per column.
// Rows are added through insertRow/appendRow, which keep the views informed.
class ItemModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    explicit ItemModel(const QStringList &headers, QObject *parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    // Always invalid: the model is flat.
    QModelIndex parent(const QModelIndex &index) const override;
    // The number of rows under the root; 0 under any row.
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // Display and edit roles: the cell's value; decoration role: its decoration.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Display, edit and decoration roles only; false for an index outside the table.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Inserts the pending row (see insertRow) at row, then empty rows for a count above 1.
    bool insertRows(int row, int count, const QModelIndex &parent = {}) override;
    // False when the table is empty or the rows are not all inside it.
    bool removeRows(int row, int count, const QModelIndex &parent = {}) override;

    virtual QVariantList rowValues(int row) const;
    virtual QVariant value(int row, int column) const;
    // Replaces a row's values (padded or cut to the column count).
    virtual void setRowValues(int row, const QVariantList &values);
    virtual void setValue(int row, int column, const QVariant &value);
    virtual void appendRow(const QVariantList &values);
    virtual void insertRow(int row, const QVariantList &values);
    virtual void removeRow(int row);
    // Cuts the table to n rows in one removal, or appends empty rows up to n.
    virtual void setRowCount(int n);

private:
    bool contains(const QModelIndex &index) const;
    QVariantList fitted(QVariantList values) const;

    QVariantList headers;
    QList<QVariantList> rows;
    QList<QVariantList> decorations;
    QVariantList pendingRow;
};
