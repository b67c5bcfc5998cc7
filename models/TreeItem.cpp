/*
 * Stores a tree in which each node owns its children and points back at its parent without owning
 * it. Removing a child therefore destroys its whole subtree, and pointers to those nodes dangle
 * afterwards. Range checks come before a change, so a refused call leaves the node as it was.
 */
#include "models/TreeItem.h"

#include <algorithm>

TreeItem::TreeItem(const QVector<QVariant> &values, TreeItem *parent)
    : itemData(values)
    , parentItem(parent)
{
}

TreeItem::~TreeItem() = default;

TreeItem *TreeItem::child(int i) const
{
    if (i < 0 || i >= childCount())
        return nullptr;
    return children[size_t(i)].get();
}

int TreeItem::childCount() const
{
    return int(children.size());
}

int TreeItem::childNumber() const
{
    if (!parentItem)
        return 0;
    // The row is searched for, not stored, so it stays right after insertions and removals, at a
    // cost that grows with the number of siblings.
    const auto &siblings = parentItem->children;
    const auto found = std::find_if(siblings.begin(), siblings.end(),
                                    [this](const auto &sibling) { return sibling.get() == this; });
    return found == siblings.end() ? -1 : int(found - siblings.begin());
}

int TreeItem::columnCount() const
{
    return int(itemData.size());
}

QVariant TreeItem::data(int column) const
{
    return itemData.value(column);
}

bool TreeItem::setData(int column, const QVariant &value)
{
    if (column < 0 || column >= itemData.size())
        return false;
    itemData[column] = value;
    return true;
}

bool TreeItem::insertChildren(int position, int count, int columns)
{
    if (position < 0 || position > childCount() || count < 0)
        return false;
    for (int i = 0; i < count; ++i) {
        auto item = std::make_unique<TreeItem>(QVector<QVariant>(columns), this);
        children.insert(children.begin() + position, std::move(item));
    }
    return true;
}

bool TreeItem::removeChildren(int position, int count)
{
    // With 5 children, position 3 and count 2 just reach the end and pass; count 3 is refused.
    if (position < 0 || count < 0 || position + count > childCount())
        return false;
    children.erase(children.begin() + position, children.begin() + position + count);
    return true;
}

bool TreeItem::insertColumns(int position, int columns)
{
    if (position < 0 || position > itemData.size() || columns < 0)
        return false;
    itemData.insert(position, columns, QVariant());
    // Each child checks the position against its own column count and passes the change on to its
    // children.
    for (const auto &child : children)
        child->insertColumns(position, columns);
    return true;
}

bool TreeItem::removeColumns(int position, int columns)
{
    if (position < 0 || columns < 0 || position + columns > itemData.size())
        return false;
    itemData.remove(position, columns);
    for (const auto &child : children)
        child->removeColumns(position, columns);
    return true;
}
