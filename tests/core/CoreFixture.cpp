#include "CoreFixture.h"

#include "EngineFixture.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "publish/PublicationCatalogue.h"
#include "util/InfoHash.h"

CoreFixture::CoreFixture(EngineFixture &engine)
    : engine(engine)
    , http(std::make_unique<TcpServerThread>())
{
    ApplicationSettings &settings = engine.settings();
    TorrentManager &torrents = *engine.engine();
    publications = std::make_unique<PublicationCatalogue>(torrents, settings);
    sourceServer = std::make_unique<SourceServerCore>(settings, torrents, *publications, *http);
    QObject::connect(publications.get(), &PublicationCatalogue::torrentPubliced, publications.get(),
                     [this](const QString &number, const QString &torrent, const QString &movie) {
                         http->addPublishedFile(hashFromText(number), torrent, movie);
                     });
    QObject::connect(publications.get(), &PublicationCatalogue::torrentWithdrawn, publications.get(),
                     [this](const lt::sha1_hash &hash) { http->removePublishedFile(hash); });
    torrents.startSession({settings.port(), settings.port() + 10});
    sourceServer->startHttpService();
    publications->loadState();
}

CoreFixture::~CoreFixture()
{
    publications->saveState();
    engine.engine()->stopSession();
    sourceServer->stopHttpService();
    sourceServer.reset();
    publications.reset();
    http.reset();
}
