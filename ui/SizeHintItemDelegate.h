#pragma once

#include <QStyledItemDelegate>

// Gives every row of a view one fixed height and never opens an editor, so items stay
// read-only in the view even when their model calls them editable.
class SizeHintItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // Row height 20.
    explicit SizeHintItemDelegate(QObject *parent = nullptr);
    // Only the height is used.
    SizeHintItemDelegate(int width, int height, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

private:
    int width;
    int height;
};
