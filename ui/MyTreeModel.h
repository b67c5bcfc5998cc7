#pragma once

#include "models/TreeModel.h"

#include <QHash>
#include <QIcon>

// The navigation tree of the main window: the page entries, the directory entries under
// "Public Directory List" (each with its whole path as tool tip), and an icon for each entry
// name (":/images/153.png" for any other text, which is what every directory entry shows).
// One column, headed "ZRIM Source Server".
class MyTreeModel : public TreeModel
{
    Q_OBJECT

public:
    // Every entry name, also the window title of the page an entry shows.
    enum Entry {
        StatusInformation,
        DirectoryManagement,
        NewPublicDirectory,
        PublicDirectoryList,
        ExportLinks,
        OnlineManagement,
        UserRequestsFiles,
        DownloadingFiles,
        OnlineUsers,
        Options,
        Help,
        // Named and given icons, but no entry leads to them.
        ForwardOtherSources,
        UnpublishedFileQuery,
        IpRules,
        TrustDomainManagement,
    };

    explicit MyTreeModel(QObject *parent = nullptr);

    // The translated name, translated once per process (after the translators are installed).
    static QString entryName(Entry entry);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The first child (column 0) of parent whose display text equals text; invalid when none.
    QModelIndex findItem(const QString &text, const QModelIndex &parent = {}) const;
    // "Public Directory List" under "Directory management".
    QModelIndex publicDirListIndex() const;

private:
    void addEntry(Entry entry, const QModelIndex &parent);

    QHash<QString, QIcon> icons;
    QIcon directoryIcon;
};
