#include "ResumingTlsFront.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How often the threads look up from a wait to see whether the front is going.
constexpr int PollMs = 50;

struct SslCtxFree
{
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
struct SslFree
{
    void operator()(SSL *ssl) const { SSL_free(ssl); }
};

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool readable(int fd, int timeoutMs)
{
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, timeoutMs) > 0;
}

bool sendAll(int fd, const char *data, int size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= int(sent);
    }
    return true;
}

} // namespace

struct ResumingTlsFront::State
{
    std::unique_ptr<SSL_CTX, SslCtxFree> context;
    Fd listener;
    quint16 port = 0;
    quint16 backendPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex mutex; // guards what follows
    std::vector<std::thread> connections;
    QList<bool> handshakes;
    int failed = 0;

    void acceptLoop()
    {
        while (!stopping) {
            if (!readable(listener.get(), PollMs))
                continue;
            const int client = ::accept(listener.get(), nullptr, nullptr);
            if (client < 0)
                continue;
            const std::lock_guard lock(mutex);
            connections.emplace_back([this, client] { serve(client); });
        }
    }

    // The handshake, then the bytes both ways until either side closes.
    void serve(int clientFd)
    {
        const Fd client(clientFd);
        const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
        // Never blocked for good on a client that stops talking: the front must be able to go.
        ::fcntl(client.get(), F_SETFL, ::fcntl(client.get(), F_GETFL) | O_NONBLOCK);
        SSL_set_fd(ssl.get(), client.get());
        for (;;) {
            const int result = SSL_accept(ssl.get());
            if (result == 1)
                break;
            if (!stopping && waitFor(ssl.get(), client.get(), result))
                continue;
            ERR_clear_error();
            const std::lock_guard lock(mutex);
            ++failed;
            return;
        }
        {
            const std::lock_guard lock(mutex);
            handshakes.append(SSL_session_reused(ssl.get()) == 1);
        }
        const Fd backend(::socket(AF_INET, SOCK_STREAM, 0));
        const sockaddr_in address = loopback(backendPort);
        if (::connect(backend.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return;
        char buffer[16384];
        while (!stopping) {
            if (SSL_pending(ssl.get()) == 0) {
                pollfd waiting[2] = {{client.get(), POLLIN, 0}, {backend.get(), POLLIN, 0}};
                if (::poll(waiting, 2, PollMs) <= 0)
                    continue;
                if (waiting[1].revents != 0) {
                    const ssize_t got = ::recv(backend.get(), buffer, sizeof buffer, 0);
                    if (got <= 0) {
                        SSL_shutdown(ssl.get());
                        return;
                    }
                    if (!writeAll(ssl.get(), client.get(), buffer, int(got)))
                        return;
                }
                if (waiting[0].revents == 0)
                    continue;
            }
            const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (got > 0) {
                if (!sendAll(backend.get(), buffer, got))
                    return;
                continue;
            }
            const int error = SSL_get_error(ssl.get(), got);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                return; // the client closed (or broke) the connection; the backend's goes with it
        }
    }

    // After an operation that could not finish: waits a moment for the socket, false when it failed.
    bool waitFor(SSL *ssl, int fd, int result) const
    {
        const int error = SSL_get_error(ssl, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return false;
        pollfd waiting{fd, short(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        ::poll(&waiting, 1, PollMs);
        return true;
    }

    bool writeAll(SSL *ssl, int fd, const char *data, int size) const
    {
        while (size > 0) {
            const int written = SSL_write(ssl, data, size);
            if (written > 0) {
                data += written;
                size -= written;
            } else if (stopping || !waitFor(ssl, fd, written)) {
                return false;
            }
        }
        return true;
    }
};

bool ResumingTlsFront::isAvailable()
{
    return true;
}

ResumingTlsFront::ResumingTlsFront(const QString &certificateFile, const QString &keyFile, quint16 backendPort,
                                   quint16 port)
    : m_state(std::make_unique<State>())
{
    State &state = *m_state;
    state.backendPort = backendPort;
    state.context.reset(SSL_CTX_new(TLS_server_method()));
    if (!state.context
        || SSL_CTX_use_certificate_chain_file(state.context.get(), certificateFile.toLocal8Bit().constData()) != 1
        || SSL_CTX_use_PrivateKey_file(state.context.get(), keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1) {
        ERR_clear_error();
        return;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    state.listener.reset(listener);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    state.port = ntohs(address.sin_port);
    state.acceptor = std::thread([&state] { state.acceptLoop(); });
}

ResumingTlsFront::~ResumingTlsFront()
{
    m_state->stopping = true;
    if (m_state->acceptor.joinable())
        m_state->acceptor.join();
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(m_state->mutex);
        connections.swap(m_state->connections);
    }
    for (std::thread &connection : connections)
        connection.join();
}

bool ResumingTlsFront::isListening() const
{
    return m_state->port != 0;
}

quint16 ResumingTlsFront::port() const
{
    return m_state->port;
}

QList<bool> ResumingTlsFront::handshakes() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->handshakes;
}

int ResumingTlsFront::failedHandshakes() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->failed;
}

bool ResumingTlsFront::waitForHandshakes(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            const std::lock_guard lock(m_state->mutex);
            if (m_state->handshakes.size() + m_state->failed >= count)
                return true;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}
