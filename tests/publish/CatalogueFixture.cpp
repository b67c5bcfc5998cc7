/*
 * Runs a PublicationCatalogue on a temporary program folder and puts its models under Qt's model
 * tester. One catalogue exists at a time, and it is deleted before the engine it refers to. Models
 * come under test both when the catalogue announces them and when checkModels sweeps over those it
 * holds.
 */
#include "CatalogueFixture.h"

#include "TorrentFiles.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "models/ItemModel.h"
#include "publish/FileTreeModel.h"
#include "publish/PublicationCatalogue.h"
#include "util/InfoHash.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

CatalogueFixture::CatalogueFixture(const QVariantMap &settings)
{
    QSettings config(folder.path(QStringLiteral("config.ini")), QSettings::IniFormat);
    // Written first, so that an entry of settings with the same key replaces it.
    config.setValue(QStringLiteral("AutoPublishSeconds"), 0);
    for (auto entry = settings.constBegin(); entry != settings.constEnd(); ++entry)
        config.setValue(entry.key(), entry.value());
    config.sync();
}

CatalogueFixture::~CatalogueFixture()
{
    deleteCatalogue();
}

PublicationCatalogue *CatalogueFixture::newCatalogue(bool loadNow)
{
    deleteCatalogue();
    current = std::make_unique<PublicationCatalogue>(*folder.engine(), folder.settings());
    watch(current->directoryList());
    // Connected before the load, so that a model announced while loading is tested from then on.
    QObject::connect(current.get(), &PublicationCatalogue::showModel, current.get(),
                     [this](FileTreeModel *model) { watch(model); });
    if (loadNow)
        load();
    checkModels();
    return current.get();
}

bool CatalogueFixture::load()
{
    // wait() counts only signals that arrive while it runs, so loadFinished has to come through
    // the event loop.
    QSignalSpy finished(current.get(), &PublicationCatalogue::loadFinished);
    current->loadState();
    return finished.wait(60000);
}

void CatalogueFixture::deleteCatalogue()
{
    current.reset();
}

void CatalogueFixture::restart()
{
    deleteCatalogue();
    folder.restartEngine();
}

void CatalogueFixture::checkModels()
{
    if (!current)
        return;
    watch(current->emptyModel());
    for (FileTreeModel *model : current->dirModels())
        watch(model);
}

void CatalogueFixture::watch(QAbstractItemModel *model)
{
    // One tester per model, living as long as the model.
    if (model && !model->findChild<QAbstractItemModelTester *>(QString(), Qt::FindDirectChildrenOnly))
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
}

QString CatalogueFixture::writeMedia(const QString &relative, qint64 size, quint32 seed) const
{
    const QFileInfo target(folder.path(relative));
    QDir().mkpath(target.path());
    return writeMediaFile(target.path(), target.fileName(), size, seed);
}

QStringList CatalogueFixture::rowTexts(FileTreeModel *model, const QString &mediaPath)
{
    const QModelIndex name = model->indexOfFile(mediaPath);
    if (!name.isValid())
        return {};
    QStringList texts;
    for (int column = 0; column < model->columnCount(); ++column) {
        // Keeps the parent of the found index, since row numbers count only within one folder.
        const QVariant value = model->index(name.row(), column, name.parent()).data(Qt::EditRole);
        texts.append(value.typeId() == QMetaType::QDateTime ? value.toDateTime().toString(Qt::ISODateWithMs)
                                                            : value.toString());
    }
    return texts;
}

QString hashTextOf(const QString &torrentPath)
{
    const lt::sha1_hash hash = EngineFixture::hashOfTorrent(torrentPath);
    // A torrent that does not load gives empty text here, not a string of zeros.
    return isValidHash(hash) ? hashToText(hash) : QString();
}
