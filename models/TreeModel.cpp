/*
 * Presents a tree of TreeItem nodes to views. A root that no index stands for holds the header
 * labels as its values, and its column count is that of the whole model. Each index carries a
 * pointer to its node; item() turns it back into the node and gives the root for an invalid index,
 * so top-level rows need no special case. Row and column changes are checked first, then made
 * between the begin and end calls that views rely on.
 */
#include "models/TreeModel.h"

#include "models/TreeItem.h"

#include <QList>
#include <QPair>

namespace {

QVector<QVariant> valuesOf(const QStringList &texts)
{
    QVector<QVariant> values;
    values.reserve(texts.size());
    for (const QString &text : texts)
        values.append(text);
    return values;
}

} // namespace

TreeModel::TreeModel(const QStringList &headers, const QString &initialText, QObject *parent)
    : QAbstractItemModel(parent)
    , rootItem(std::make_unique<TreeItem>(valuesOf(headers)))
{
    setupModelData(initialText);
}

TreeModel::~TreeModel() = default;

TreeItem *TreeModel::item(const QModelIndex &index) const
{
    if (index.isValid()) {
        if (auto *found = static_cast<TreeItem *>(index.internalPointer()))
            return found;
    }
    return rootItem.get();
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return {};
    TreeItem *child = item(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return {};
    TreeItem *parentItem = item(index)->parent();
    if (!parentItem || parentItem == rootItem.get())
        return {};
    // An index needs the parent's own row, which childNumber() finds among its siblings. The
    // column is 0 whatever the child's column, so all cells of a row report the same parent.
    return createIndex(parentItem->childNumber(), 0, parentItem);
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
    // Children hang under column 0 only, as index() gives them nowhere else.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return item(parent)->childCount();
}

int TreeModel::columnCount(const QModelIndex &) const
{
    return rootItem->columnCount();
}

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return item(index)->data(index.column());
}

bool TreeModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole)
        return false;
    // An invalid index leads to the root here, but its column is -1, which TreeItem::setData()
    // refuses, so no header label is overwritten.
    const bool stored = item(index)->setData(index.column(), value);
    if (stored)
        emit dataChanged(index, index);
    return stored;
}

QVariant TreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return rootItem->data(section);
    return {};
}

bool TreeModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
                              int role)
{
    if (role != Qt::EditRole || orientation != Qt::Horizontal)
        return false;
    const bool stored = rootItem->setData(section, value);
    if (stored)
        emit headerDataChanged(orientation, section, section);
    return stored;
}

Qt::ItemFlags TreeModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

bool TreeModel::insertRows(int position, int rows, const QModelIndex &parent)
{
    TreeItem *parentItem = item(parent);
    // TreeItem checks the range too, but it has to hold before beginInsertRows(): views must not
    // be told of rows that then fail to appear.
    if (position < 0 || position > parentItem->childCount() || rows < 1)
        return false;
    beginInsertRows(parent, position, position + rows - 1);
    const bool inserted = parentItem->insertChildren(position, rows, rootItem->columnCount());
    endInsertRows();
    return inserted;
}

bool TreeModel::removeRows(int position, int rows, const QModelIndex &parent)
{
    TreeItem *parentItem = item(parent);
    if (position < 0 || rows < 1 || position + rows > parentItem->childCount())
        return false;
    beginRemoveRows(parent, position, position + rows - 1);
    const bool removed = parentItem->removeChildren(position, rows);
    endRemoveRows();
    return removed;
}

bool TreeModel::insertColumns(int position, int columns, const QModelIndex &parent)
{
    if (position < 0 || position > rootItem->columnCount() || columns < 1)
        return false;
    beginInsertColumns(parent, position, position + columns - 1);
    const bool inserted = rootItem->insertColumns(position, columns);
    endInsertColumns();
    return inserted;
}

bool TreeModel::removeColumns(int position, int columns, const QModelIndex &parent)
{
    if (position < 0 || columns < 1 || position + columns > rootItem->columnCount())
        return false;
    beginRemoveColumns(parent, position, position + columns - 1);
    const bool removed = rootItem->removeColumns(position, columns);
    endRemoveColumns();
    // With no columns left the top-level rows go too, and their subtrees with them. On a tree
    // without rows the count is 0 and removeRows() refuses it.
    if (rootItem->columnCount() == 0)
        removeRows(0, rowCount());
    return removed;
}

QVariant TreeModel::extraValue(const QModelIndex &index) const
{
    return item(index)->extraValue();
}

// One item per non-blank line; a line indented deeper than the one before becomes a child
// of that line's item, a shallower one goes back up to the matching level.
void TreeModel::setupModelData(const QString &text)
{
    // A stack of open parents, each with the indentation of its children; the root at the bottom
    // is never removed. Lines A, B, C, D indented 0, 2, 2, 0 give A under the root, B and C under
    // the pushed pair (A, 2), and D under the root again once that pair is popped.
    QList<QPair<TreeItem *, int>> parents{{rootItem.get(), 0}};
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        int indentation = 0;
        while (indentation < line.size() && line.at(indentation) == QLatin1Char(' '))
            ++indentation;
        const QString content = line.mid(indentation).trimmed();
        if (content.isEmpty())
            continue;
        if (indentation > parents.last().second) {
            TreeItem *top = parents.last().first;
            // An indented first line has no item above it to become its parent, so it stays at the
            // top level.
            if (top->childCount() > 0)
                parents.append({top->child(top->childCount() - 1), indentation});
        } else {
            // A line between two levels joins the shallower one: with levels 0 and 4 open,
            // indentation 2 pops level 4 and the item goes under the root.
            while (indentation < parents.last().second && parents.size() > 1)
                parents.removeLast();
        }
        TreeItem *parentItem = parents.last().first;
        parentItem->insertChildren(parentItem->childCount(), 1, rootItem->columnCount());
        TreeItem *added = parentItem->child(parentItem->childCount() - 1);
        // A run of tabs counts as one separator, so "a", two tabs and "b" fill columns 0 and 1.
        // Texts beyond the last column are refused by setData() and dropped.
        const QStringList values = content.split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        for (int column = 0; column < values.size(); ++column)
            added->setData(column, values.at(column));
    }
}
