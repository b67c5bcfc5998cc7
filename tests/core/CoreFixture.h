#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <memory>

class EngineFixture;
class PublicationCatalogue;
class SourceServerCore;
class TcpServerThread;

// The program's parts below its faces, built over an EngineFixture's engine and settings as
// the program builds them: the HTTP server, the catalogue (which hands every publication to
// the server) and the core. The constructor starts what the program starts: the engine's
// listening on the settings' port range, the HTTP service and the catalogue's load. The
// destructor saves the catalogue and stops everything in the program's order.
class CoreFixture
{
public:
    explicit CoreFixture(EngineFixture &engine);
    ~CoreFixture();

    // A port nothing listens on now and no other test will (TestPorts).
    static quint16 freePort();
    // Writes the engine folder's config.ini for parts on loopback only: the engine's ports
    // from a free range, the HTTP service on 127.0.0.1:httpPort, no timed publishing, then
    // the extra keys. Call it before the engine's settings are first used.
    static void writeLoopbackConfig(EngineFixture &engine, quint16 httpPort, const QVariantMap &extra = {});
    // Waits for the HTTP service the constructor started: the port it serves on, 0 (with a
    // warning that names the problem) when it does not listen.
    quint16 servingPort();
    // One GET of path on a fresh connection to 127.0.0.1:port: the whole answer, or only its
    // status line; empty when nothing answers there.
    enum class Answer { Whole, StatusLine };
    static QByteArray fetch(quint16 port, const QByteArray &path, Answer answer = Answer::Whole);

    SourceServerCore &core() const { return *sourceServer; }
    PublicationCatalogue &catalogue() const { return *publications; }
    TcpServerThread &server() const { return *http; }

private:
    EngineFixture &engine;
    std::unique_ptr<TcpServerThread> http;
    std::unique_ptr<PublicationCatalogue> publications;
    std::unique_ptr<SourceServerCore> sourceServer;
};
