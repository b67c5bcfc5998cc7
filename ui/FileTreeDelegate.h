#pragma once

#include "ui/SizeHintItemDelegate.h"

#include <memory>

class QFileIconProvider;

// The file tree's rows: the fixed height of SizeHintItemDelegate, and in column 0 the icon
// the desktop gives the row's file or folder (read from FileTreeModel::PathRole).
class FileTreeDelegate : public SizeHintItemDelegate
{
    Q_OBJECT

public:
    explicit FileTreeDelegate(QObject *parent = nullptr);
    ~FileTreeDelegate() override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;

private:
    std::unique_ptr<QFileIconProvider> icons;
};
