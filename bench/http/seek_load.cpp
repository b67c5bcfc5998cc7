// Load of players that seek, for the benchmark:
//   seek_load --port P --path PATH --size FILE_SIZE --clients N --seconds S
//             [--range BYTES] [--abort-max BYTES] [--rate PER_SECOND]
// Without --rate: N clients, each asking for a random range of --range bytes (default 4 MiB),
// reading a random 0..--abort-max bytes of its body (default 2 MiB) and then resetting the
// connection (as a player that seeks away does), over and over for S seconds.
// With --rate: that many such connections per second (at most N at once), each reset as soon
// as the first bytes of its answer arrive: a storm of aborted connections.
// Prints "RESULT requests body_bytes microseconds errors".
// An error is a refused or failed connection, an answer that is not 206, or an answer that
// ends (or is reset by the server) before the client has read what it meant to.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options
{
    int port = 0;
    std::string path;
    long long size = 0;
    int clients = 200;
    double seconds = 60;
    long long range = 4LL << 20;
    long long abortMax = 2LL << 20;
    int rate = 0;
};

enum class Phase { Idle, Connecting, Reading };

struct Client
{
    int fd = -1;
    Phase phase = Phase::Idle;
    std::string header;
    bool headerDone = false;
    long long body = 0;
    long long target = 0;
};

using Clock = std::chrono::steady_clock;

Options options;
std::mt19937_64 random64(12345);
int epoll = -1;
long long requests = 0, bodyBytes = 0, errors = 0;
sockaddr_in address{};

void resetAndClose(Client &client)
{
    const linger abort{1, 0};
    setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(client.fd);
    client.fd = -1;
    client.phase = Phase::Idle;
}

void fail(Client &client)
{
    ++errors;
    close(client.fd);
    client.fd = -1;
    client.phase = Phase::Idle;
}

void start(Client &client, std::size_t index)
{
    client = Client();
    client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (client.fd < 0) {
        ++errors;
        return;
    }
    if (connect(client.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        fail(client);
        return;
    }
    client.phase = Phase::Connecting;
    client.target = options.rate > 0 ? 1 : std::uniform_int_distribution<long long>(0, options.abortMax)(random64);
    epoll_event event{};
    event.events = EPOLLOUT | EPOLLIN;
    event.data.u64 = index;
    epoll_ctl(epoll, EPOLL_CTL_ADD, client.fd, &event);
}

void sendRequest(Client &client)
{
    const long long first = std::uniform_int_distribution<long long>(0, options.size - options.range)(random64);
    const std::string request = "GET " + options.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(first)
        + "-" + std::to_string(first + options.range - 1) + "\r\n\r\n";
    if (send(client.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        fail(client);
        return;
    }
    ++requests;
    client.phase = Phase::Reading;
}

// Reads what is there, and resets the connection once the client has read its share.
void readSome(Client &client)
{
    static char buffer[256 * 1024];
    for (;;) {
        long long wanted = sizeof buffer;
        if (client.headerDone)
            wanted = std::min<long long>(wanted, client.target - client.body);
        if (client.headerDone && wanted <= 0) {
            resetAndClose(client);
            return;
        }
        const ssize_t n = recv(client.fd, buffer, size_t(wanted), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            fail(client);
            return;
        }
        if (!client.headerDone) {
            client.header.append(buffer, size_t(n));
            const std::size_t end = client.header.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            if (client.header.compare(0, 13, "HTTP/1.1 206 ") != 0) {
                fail(client);
                return;
            }
            client.headerDone = true;
            client.body = (long long)(client.header.size() - end - 4);
            bodyBytes += client.body;
            // The storm aborts as soon as the answer has begun.
            if (options.rate > 0)
                client.target = 0;
        } else {
            client.body += n;
            bodyBytes += n;
        }
        if (client.body >= client.target) {
            resetAndClose(client);
            return;
        }
    }
}

bool parse(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--port")
            options.port = std::atoi(value);
        else if (name == "--path")
            options.path = value;
        else if (name == "--size")
            options.size = std::atoll(value);
        else if (name == "--clients")
            options.clients = std::atoi(value);
        else if (name == "--seconds")
            options.seconds = std::atof(value);
        else if (name == "--range")
            options.range = std::atoll(value);
        else if (name == "--abort-max")
            options.abortMax = std::atoll(value);
        else if (name == "--rate")
            options.rate = std::atoi(value);
        else
            return false;
    }
    return options.port > 0 && !options.path.empty() && options.size >= options.range && options.clients > 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!parse(argc, argv)) {
        std::fprintf(stderr, "usage: seek_load --port P --path PATH --size FILE_SIZE --clients N --seconds S "
                             "[--range BYTES] [--abort-max BYTES] [--rate PER_SECOND]\n");
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(options.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    epoll = epoll_create1(EPOLL_CLOEXEC);

    std::vector<Client> clients(std::size_t(options.clients));
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
    long long started = 0;
    std::vector<epoll_event> events(1024);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        // Start connections: all slots in the seeking load, at the rate in the storm.
        const long long due = options.rate > 0
            ? (long long)(std::chrono::duration<double>(now - begin).count() * options.rate) + 1
            : (long long)1 << 62;
        for (std::size_t i = 0; i < clients.size() && started < due; ++i) {
            if (clients[i].phase == Phase::Idle) {
                start(clients[i], i);
                ++started;
            }
        }
        const int n = epoll_wait(epoll, events.data(), int(events.size()), 1);
        for (int e = 0; e < n; ++e) {
            Client &client = clients[events[e].data.u64];
            if (client.fd < 0)
                continue;
            if (client.phase == Phase::Connecting) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error != 0) {
                    fail(client);
                    continue;
                }
                if (!(events[e].events & EPOLLOUT))
                    continue;
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.u64 = events[e].data.u64;
                epoll_ctl(epoll, EPOLL_CTL_MOD, client.fd, &event);
                sendRequest(client);
                if (client.fd < 0)
                    continue;
            }
            if (client.phase == Phase::Reading)
                readSome(client);
        }
    }
    const long long micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begin).count();
    for (Client &client : clients) {
        if (client.fd >= 0)
            resetAndClose(client);
    }
    std::printf("RESULT %lld %lld %lld %lld\n", requests, bodyBytes, micros, errors);
    return 0;
}
