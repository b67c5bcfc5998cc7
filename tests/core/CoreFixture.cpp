/*
 * Builds the HTTP server, the catalogue and the core over a borrowed engine, and takes them down
 * in the reverse order. The catalogue's signals are the only path wired here by which a
 * publication reaches the server, so they are connected before the saved state is loaded. The
 * static helpers prepare the configuration beforehand and act as a plain HTTP client afterwards;
 * that client blocks its thread without running the event loop.
 */
#include "CoreFixture.h"

#include "EngineFixture.h"
#include "TestPorts.h"

#include "app/ApplicationSettings.h"
#include "core/SourceServerCore.h"
#include "engine/TorrentManager.h"
#include "httpserver/TcpServerThread.h"
#include "publish/PublicationCatalogue.h"
#include "util/InfoHash.h"

#include <QSettings>
#include <QTcpSocket>
#include <QTest>

CoreFixture::CoreFixture(EngineFixture &engine)
    : engine(engine)
    , http(std::make_unique<TcpServerThread>())
{
    ApplicationSettings &settings = engine.settings();
    TorrentManager &torrents = *engine.engine();
    publications = std::make_unique<PublicationCatalogue>(torrents, settings);
    sourceServer = std::make_unique<SourceServerCore>(settings, torrents, *publications, *http);
    // Connected before loadState(), so that whatever the load announces reaches the server too.
    // The catalogue is also the context object, so the lambdas, which use http, cannot run once it
    // is gone.
    QObject::connect(publications.get(), &PublicationCatalogue::torrentPubliced, publications.get(),
                     [this](const QString &number, const QString &torrent, const QString &movie,
                            const FileIdentity &identity) {
                         http->addPublishedFile(hashFromText(number), torrent, movie, identity);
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
    // The core was given references to the catalogue and the server, so it goes first; the server
    // goes last because the catalogue's lambdas call it.
    sourceServer.reset();
    publications.reset();
    http.reset();
}

quint16 CoreFixture::freePort()
{
    return quint16(TestPorts::take(1));
}

quint16 CoreFixture::servingPort()
{
    // A failed start also ends the wait; without the second condition it would last the full 60
    // seconds.
    const auto settled = [this] { return sourceServer->isHttpServing() || !sourceServer->httpPortProblem().isEmpty(); };
    if (!QTest::qWaitFor(settled, 60000) || !sourceServer->isHttpServing()) {
        qWarning("the HTTP service does not listen: %s", qPrintable(sourceServer->httpPortProblem()));
        return 0;
    }
    return engine.settings().httpPort();
}

// StatusLine returns at the first line end. Whole pays up to three seconds of silence after the
// last byte, so it suits cases that need the body.
QByteArray CoreFixture::fetch(quint16 port, const QByteArray &path, Answer answer)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    if (!client.waitForConnected(2000))
        return {};
    client.write("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray received;
    // The server keeps the connection open: the whole answer is what came until it fell silent.
    while ((answer == Answer::Whole || !received.contains("\r\n")) && client.waitForReadyRead(3000))
        received += client.readAll();
    return answer == Answer::Whole ? received : received.left(received.indexOf("\r\n"));
}

void CoreFixture::writeLoopbackConfig(EngineFixture &engine, quint16 httpPort, const QVariantMap &extra)
{
    QSettings config(engine.path(QStringLiteral("config.ini")), QSettings::IniFormat);
    config.setValue(QStringLiteral("port"), EngineFixture::freePortRange());
    config.setValue(QStringLiteral("httpport"), httpPort);
    config.setValue(QStringLiteral("HttpAddress"), QStringLiteral("127.0.0.1"));
    config.setValue(QStringLiteral("AutoPublishSeconds"), 0);
    // Written last, so an extra key replaces a default of the same name.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        config.setValue(it.key(), it.value());
}
