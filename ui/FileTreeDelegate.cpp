/*
 * Adds the desktop's file icon to rows that carry a path, on top of the base delegate's style.
 */
#include "ui/FileTreeDelegate.h"

#include "publish/FileTreeModel.h"

#include <QFileIconProvider>
#include <QFileInfo>

FileTreeDelegate::FileTreeDelegate(QObject *parent)
    : SizeHintItemDelegate(parent)
    , icons(std::make_unique<QFileIconProvider>())
{
}

FileTreeDelegate::~FileTreeDelegate() = default;

void FileTreeDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    SizeHintItemDelegate::initStyleOption(option, index);
    const QString path = index.data(FileTreeModel::PathRole).toString();
    // Cells without a path keep the base style unchanged.
    if (path.isEmpty())
        return;
    option->icon = icons->icon(QFileInfo(path));
    // Without this flag the style would not draw the icon.
    option->features |= QStyleOptionViewItem::HasDecoration;
}
