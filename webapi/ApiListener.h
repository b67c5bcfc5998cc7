#pragma once

#include "webapi/ApiGate.h"
#include "webapi/ApiRoutes.h"
#include "webapi/EventHub.h"

#include <QString>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ApiConnection;

// The remote-control listener on its event loop: accepts connections (at most
// maxConnections at once; more wait in the system's backlog), and holds what they share:
// the gate, the events' clients, the security policy of the answers, and the way to the
// core. Created and bound on the owner's thread before the loop runs; from then on used on
// the loop's thread only, reached by posting.
class ApiListener : public std::enable_shared_from_this<ApiListener>
{
public:
    static constexpr int maxConnections = 64;
    // Hands a job to the core's thread; done runs on this loop with the answer, unless the
    // listener has been stopped by then.
    using AskCore = std::function<void(CoreJob job, std::function<void(ApiResponse)> done)>;

    ApiListener(boost::asio::io_context &loop, AskCore askCore);

    // Opens, binds and listens; why not, for the operator, or an empty text.
    QString listen(const QString &address, quint16 port);
    // The port listened on.
    quint16 port() const { return boundPort; }
    // Starts accepting.
    void start();
    // Closes the listening socket, every connection and every events client.
    void stop();

    ApiGate &gate() { return requestGate; }
    const std::shared_ptr<EventHub> &events() const { return hub; }
    // The Content-Security-Policy every answer carries.
    const std::string &securityPolicy() const { return policy; }
    void setSecurityPolicy(std::string text) { policy = std::move(text); }
    // The first event every events client gets.
    const std::shared_ptr<const std::string> &helloEvent() const { return hello; }
    void setHelloEvent(std::string text) { hello = std::make_shared<const std::string>(std::move(text)); }

    void askCore(CoreJob job, std::function<void(ApiResponse)> done) const { ask(std::move(job), std::move(done)); }
    // Called by each connection as it ends.
    void connectionClosed();

private:
    void accept();

    boost::asio::ip::tcp::acceptor acceptor;
    AskCore ask;
    ApiGate requestGate;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::string policy;
    std::shared_ptr<const std::string> hello = std::make_shared<const std::string>();
    std::vector<std::weak_ptr<ApiConnection>> connections;
    quint16 boundPort = 0;
    bool accepting = false;
    bool stopped = false;
};
