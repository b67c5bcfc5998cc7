#pragma once

#include <QVariant>
#include <QVector>

#include <memory>
#include <vector>

// One node of a TreeModel: a value per column, one extra value free for the model that
// uses it, and the children it owns, in row order.
class TreeItem
{
public:
    explicit TreeItem(const QVector<QVariant> &values, TreeItem *parent = nullptr);
    TreeItem(const TreeItem &) = delete;
    TreeItem &operator=(const TreeItem &) = delete;
    ~TreeItem();

    // The child at i, or nullptr when i is out of range.
    TreeItem *child(int i) const;
    int childCount() const;
    // This item's row among its parent's children; 0 for the root, -1 when not found.
    int childNumber() const;
    int columnCount() const;
    // The value at column, or an empty value when the column is out of range.
    QVariant data(int column) const;
    // False when the column is out of range.
    bool setData(int column, const QVariant &value);
    // Inserts count new children with `columns` empty values at position (0 ... childCount).
    bool insertChildren(int position, int count, int columns);
    bool removeChildren(int position, int count);
    // Inserts or removes columns here and in every descendant.
    bool insertColumns(int position, int columns);
    bool removeColumns(int position, int columns);
    TreeItem *parent() const { return parentItem; }

    QVariant extraValue() const { return extra; }
    void setExtraValue(const QVariant &value) { extra = value; }

private:
    std::vector<std::unique_ptr<TreeItem>> children;
    QVector<QVariant> itemData;
    TreeItem *parentItem;
    QVariant extra;
    // Where childNumber() last found this item among its siblings; only a guess.
    mutable size_t rowHint = 0;
};
