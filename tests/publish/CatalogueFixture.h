#pragma once

#include "../engine/EngineFixture.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <libtorrent/sha1_hash.hpp>

#include <memory>

class FileTreeModel;
class PublicationCatalogue;
class QAbstractItemModel;

// A temporary program folder (EngineFixture: media suffixes "mkv" and "mp4", a hermetic
// engine) with the catalogue's settings, media folders inside it, and a catalogue whose every
// model runs under QAbstractItemModelTester. Folder watching is off unless a test turns it on.
class CatalogueFixture
{
public:
    // settings: extra keys of config.ini, written before the settings store is created.
    explicit CatalogueFixture(const QVariantMap &settings = {});
    ~CatalogueFixture();

    EngineFixture &engineFolder() { return folder; }
    QString path(const QString &relative) const { return folder.path(relative); }
    QString statePath() const { return folder.metadataPath(QStringLiteral("model.state")); }

    // A catalogue on the fixture's engine and settings; its load has run to its end already
    // (there is nothing to load unless the test wrote model.state) unless loadNow is false.
    PublicationCatalogue *newCatalogue(bool loadNow = true);
    // Starts the catalogue's load and waits for its end; false when it did not end within a
    // minute.
    bool load();
    void deleteCatalogue();
    // Deletes the catalogue, then the engine and settings store, and starts them again.
    void restart();
    PublicationCatalogue *catalogue() const { return current.get(); }

    // Puts every model of the catalogue not checked yet under a tester.
    void checkModels();

    // A media file of size bytes of reproducible content, folders made as needed.
    QString writeMedia(const QString &relative, qint64 size, quint32 seed = 1) const;

    // The row of a media file in the directory's model: its five column texts.
    static QStringList rowTexts(FileTreeModel *model, const QString &mediaPath);

private:
    void watch(QAbstractItemModel *model);

    EngineFixture folder;
    std::unique_ptr<PublicationCatalogue> current;
};

// The info-hash of a .torrent as 40 upper-case hexadecimal digits; empty when it does not load.
QString hashTextOf(const QString &torrentPath);
