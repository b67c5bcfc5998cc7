/*
 * Paints the progress cells as bars by reading back the model's display text, and leaves the other
 * columns to the standard delegate. It also fixes the row height and refuses editors, which the
 * transfer views rely on.
 */
#include "ui/TransferListDelegate.h"

#include "ui/TableModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>

TransferListDelegate::TransferListDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , barStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

// Defined here because the header only declares QStyle, and the unique_ptr needs the full type to
// delete it.
TransferListDelegate::~TransferListDelegate() = default;

int TransferListDelegate::progressValue(const QString &text)
{
    const double value = text.toDouble();
    return value > 0 ? int(value) : 0;
}

void TransferListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    painter->save();
    if (index.column() == TableModel::Progress && barStyle) {
        // A column folded to nothing (the user requests page) shows no trace of a bar.
        if (option.rect.width() < 4) {
            // The early return needs its own restore() to balance the save() above.
            painter->restore();
            return;
        }
        const int progress = progressValue(index.data().toString());
        QStyleOptionProgressBar bar;
        // Qt 6 tells a horizontal bar by its state rather than an orientation field.
        bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
        bar.direction = QApplication::layoutDirection();
        bar.rect = option.rect;
        bar.fontMetrics = QFontMetrics(QApplication::font());
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = progress;
        bar.text = QString::asprintf("%d%%", progress);
        bar.textAlignment = Qt::AlignCenter;
        bar.textVisible = true;
        barStyle->drawControl(QStyle::CE_ProgressBar, &bar, painter, nullptr);
    } else {
        QStyledItemDelegate::paint(painter, option, index);
    }
    painter->restore();
}

QSize TransferListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The view's uniform row heights are based on this fixed height.
    return {option.rect.width(), 20};
}

QWidget *TransferListDelegate::createEditor(QWidget *, const QStyleOptionViewItem &,
                                            const QModelIndex &) const
{
    return nullptr;
}
