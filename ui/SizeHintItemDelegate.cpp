/*
 * Reports the height given at construction for any item, with the width of the item's own
 * rectangle, and returns no editor widget, which Qt's views take as nothing to edit with.
 */
#include "ui/SizeHintItemDelegate.h"

SizeHintItemDelegate::SizeHintItemDelegate(QObject *parent)
    : SizeHintItemDelegate(0, 20, parent)
{
}

SizeHintItemDelegate::SizeHintItemDelegate(int width, int height, QObject *parent)
    : QStyledItemDelegate(parent)
    , width(width)
    , height(height)
{
}

QSize SizeHintItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), height};
}

QWidget *SizeHintItemDelegate::createEditor(QWidget *, const QStyleOptionViewItem &,
                                            const QModelIndex &) const
{
    return nullptr;
}
