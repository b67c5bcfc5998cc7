#pragma once

#include <QStyledItemDelegate>

#include <memory>

class QStyle;

// Draws the progress column (2) of the transfer list as a progress bar with the Fusion style,
// whatever style the application uses; every row is 20 pixels high and nothing is editable.
class TransferListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TransferListDelegate(QObject *parent = nullptr);
    ~TransferListDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

    // The bar's value for a cell text such as "42.5": negative and unreadable texts count
    // as 0, fractions are cut off.
    static int progressValue(const QString &text);

private:
    std::unique_ptr<QStyle> barStyle;
};
