#pragma once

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

    SourceServerCore &core() const { return *sourceServer; }
    PublicationCatalogue &catalogue() const { return *publications; }
    TcpServerThread &server() const { return *http; }

private:
    EngineFixture &engine;
    std::unique_ptr<TcpServerThread> http;
    std::unique_ptr<PublicationCatalogue> publications;
    std::unique_ptr<SourceServerCore> sourceServer;
};
