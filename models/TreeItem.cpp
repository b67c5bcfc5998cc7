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
    // The row found last time is checked first: views ask for a parent's row at every index
    // they build, and a walk through thousands of sibling folders each time adds up.
    const auto &siblings = parentItem->children;
    if (rowHint < siblings.size() && siblings[rowHint].get() == this)
        return int(rowHint);
    const auto found = std::find_if(siblings.begin(), siblings.end(),
                                    [this](const auto &sibling) { return sibling.get() == this; });
    if (found == siblings.end())
        return -1;
    rowHint = size_t(found - siblings.begin());
    return int(rowHint);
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
    // One insertion of the whole run: inserting item by item at one position moves every
    // item placed before, which makes a folder of 100,000 files quadratic to fill.
    std::vector<std::unique_ptr<TreeItem>> added;
    added.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        added.push_back(std::make_unique<TreeItem>(QVector<QVariant>(columns), this));
    children.insert(children.begin() + position, std::make_move_iterator(added.begin()),
                    std::make_move_iterator(added.end()));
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
