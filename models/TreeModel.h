#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <QVariant>

#include <memory>

class TreeItem;

// A generic editable tree. The root item holds the header labels, whose number is the
// column count under every parent; every other index carries its TreeItem. Subclasses
// store what they need in each item's extra value.
class TreeModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    // Builds the items described by initialText (one item per line, children indented
    // deeper than their parent, columns separated by tabs); an empty text gives no rows.
    TreeModel(const QStringList &headers, const QString &initialText, QObject *parent = nullptr);
    ~TreeModel() override;

    // Invalid under a parent outside column 0, or when the parent has no such child.
    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // Display and edit roles: the item's value in the index's column.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Edit role only.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Horizontal, edit role only.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                       int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool insertRows(int position, int rows, const QModelIndex &parent = {}) override;
    bool removeRows(int position, int rows, const QModelIndex &parent = {}) override;
    bool insertColumns(int position, int columns, const QModelIndex &parent = {}) override;
    // Removing the last column also removes every top-level row.
    bool removeColumns(int position, int columns, const QModelIndex &parent = {}) override;

    // The extra value of the index's item (the root's for an invalid index).
    QVariant extraValue(const QModelIndex &index) const;

protected:
    // The item an index carries, or the root for an invalid index.
    TreeItem *item(const QModelIndex &index) const;

private:
    void setupModelData(const QString &text);

    std::unique_ptr<TreeItem> rootItem;
};
