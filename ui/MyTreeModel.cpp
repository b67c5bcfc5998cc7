#include "ui/MyTreeModel.h"

#include "resources/Pictures.h"

#include <QCoreApplication>

#include <array>

namespace {

struct EntrySpec
{
    const char *name;
    const char *image;
};

// In the order of MyTreeModel::Entry; the names are translated in the generic context.
constexpr std::array<EntrySpec, 15> entrySpecs{{
    {QT_TRANSLATE_NOOP("QObject", "Status information"), "199"},
    {QT_TRANSLATE_NOOP("QObject", "Directory management"), "131"},
    {QT_TRANSLATE_NOOP("QObject", "New public Directory"), "142"},
    {QT_TRANSLATE_NOOP("QObject", "Public Directory List"), "141"},
    {QT_TRANSLATE_NOOP("QObject", "Export links"), "130"},
    {QT_TRANSLATE_NOOP("QObject", "Online management"), "173"},
    {QT_TRANSLATE_NOOP("QObject", "User requests files"), "174"},
    {QT_TRANSLATE_NOOP("QObject", "Downloading files"), "174"},
    {QT_TRANSLATE_NOOP("QObject", "Online users"), "185"},
    {QT_TRANSLATE_NOOP("QObject", "Options"), "133"},
    {QT_TRANSLATE_NOOP("QObject", "Help"), "183"},
    {QT_TRANSLATE_NOOP("QObject", "Forward other sources"), "136"},
    {QT_TRANSLATE_NOOP("QObject", "Unpublished file query"), "152"},
    {QT_TRANSLATE_NOOP("QObject", "IP rules"), "151"},
    {QT_TRANSLATE_NOOP("QObject", "Trust domain management"), "184"},
}};

} // namespace

QString MyTreeModel::entryName(Entry entry)
{
    // The value of entry is the position in entrySpecs: OnlineUsers is 8 and gives the ninth name,
    // "Online users". A number outside the list gives an empty string.
    static const QStringList names = [] {
        QStringList translated;
        for (const EntrySpec &entry : entrySpecs)
            translated.append(QCoreApplication::translate("QObject", entry.name));
        return translated;
    }();
    return names.value(entry);
}

MyTreeModel::MyTreeModel(QObject *parent)
    : TreeModel({QObject::tr("ZRIM Source Server")}, QString(), parent)
    , directoryIcon(imagePath(QStringLiteral("153")))
{
    for (std::size_t entry = 0; entry < entrySpecs.size(); ++entry)
        icons.insert(entryName(Entry(entry)), QIcon(imagePath(QLatin1String(entrySpecs[entry].image))));

    addEntry(StatusInformation, {});
    addEntry(DirectoryManagement, {});
    // The entry just added is the last top-level row, here row 1. Its children go in before
    // another top-level row follows, so the plain index stays good.
    const QModelIndex directories = index(rowCount() - 1, 0);
    addEntry(NewPublicDirectory, directories);
    addEntry(PublicDirectoryList, directories);
    addEntry(ExportLinks, {});
    addEntry(OnlineManagement, {});
    const QModelIndex online = index(rowCount() - 1, 0);
    addEntry(UserRequestsFiles, online);
    addEntry(DownloadingFiles, online);
    addEntry(OnlineUsers, online);
    addEntry(Options, {});
    addEntry(Help, {});
}

void MyTreeModel::addEntry(Entry entry, const QModelIndex &parent)
{
    // The count before the insertion is the new row's number, so entries keep the order of the
    // calls.
    const int row = rowCount(parent);
    insertRows(row, 1, parent);
    setData(index(row, 0, parent), entryName(entry), Qt::EditRole);
}

QVariant MyTreeModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return TreeModel::data(index, role);
    // A directory entry may be shown cut: its tool tip is the whole path.
    if (role == Qt::ToolTipRole && index.isValid() && index.parent().isValid()
        && index.parent() == publicDirListIndex())
        return TreeModel::data(index, Qt::DisplayRole);
    if (role == Qt::DecorationRole && index.isValid()) {
        const QString text = TreeModel::data(index.siblingAtColumn(0), Qt::EditRole).toString();
        return icons.value(text, directoryIcon);
    }
    return {};
}

QModelIndex MyTreeModel::findItem(const QString &text, const QModelIndex &parent) const
{
    for (int row = 0; row < rowCount(parent); ++row) {
        const QModelIndex child = index(row, 0, parent);
        if (child.data(Qt::DisplayRole).toString() == text)
            return child;
    }
    return {};
}

QModelIndex MyTreeModel::publicDirListIndex() const
{
    // The inner search yields the parent for the outer one; an invalid result there would stand
    // for the root.
    return findItem(entryName(PublicDirectoryList), findItem(entryName(DirectoryManagement)));
}
