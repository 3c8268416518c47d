/*
 * Sends one HTTP POST to a local port over its own socket and gathers the answer piece by piece.
 * The constructor connects, stamps m_sentUs and writes the whole request; the caller then repeats
 * readAvailable() until it answers true. finish() closes the socket and works out the status,
 * except after a failed connect, where the constructor sets m_done itself. portAnswers() makes the
 * same connection but sends nothing.
 */
#include "Http.h"

#include "XWatch.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int connectLoopback(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    // Otherwise a small segment could be held back until earlier data is acknowledged, which would
    // lengthen the time counted from m_sentUs.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

bool portAnswers(uint16_t port)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

HttpPost::HttpPost(uint16_t port, const std::string &path, const std::string &jsonBody)
{
    m_fd = connectLoopback(port);
    if (m_fd < 0) {
        m_error = std::string("connect: ") + std::strerror(errno);
        m_done = true;
        return;
    }
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                + "\r\nContent-Type: application/json\r\nContent-Length: "
                                + std::to_string(jsonBody.size()) + "\r\nConnection: close\r\n\r\n" + jsonBody;
    m_sentUs = nowUs();
    size_t written = 0;
    // write() may take only part of the request, so the loop goes on from the first unsent byte.
    while (written < request.size()) {
        const ssize_t n = write(m_fd, request.data() + written, request.size() - written);
        if (n <= 0) {
            m_error = std::string("write: ") + std::strerror(errno);
            finish();
            return;
        }
        written += size_t(n);
    }
    // Not before the write loop, which would take EAGAIN for a failure.
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
}

HttpPost::~HttpPost()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool HttpPost::readAvailable()
{
    if (m_done)
        return true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            m_answer.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        finish(); // end of the answer, or a failure
        return true;
    }
    // The server may keep the connection open: the answer is complete once Content-Length is in.
    const size_t headerEnd = m_answer.find("\r\n\r\n");
    if (headerEnd != std::string::npos) {
        const std::string headers = m_answer.substr(0, headerEnd);
        std::string lower = headers;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // Header names ignore case, so the lower-case copy is searched; offsets are the same in
        // both. 15 is the length of "content-length:" and 4 that of the blank line's "\r\n\r\n":
        // with headerEnd at 80 and a length of 20, the answer is complete at 104 bytes.
        const size_t length = lower.find("content-length:");
        if (length != std::string::npos
            && m_answer.size() - headerEnd - 4 >= size_t(std::strtoul(headers.c_str() + length + 15, nullptr, 10)))
            finish();
    }
    return m_done;
}

void HttpPost::finish()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_done = true;
    // "HTTP/1.1 200 OK"
    if (m_answer.compare(0, 5, "HTTP/") == 0) {
        const size_t space = m_answer.find(' ');
        if (space != std::string::npos)
            m_status = std::atoi(m_answer.c_str() + space + 1);
    }
    // An error noted earlier, such as a failed write, is kept.
    if (!m_status && m_error.empty())
        m_error = "no answer";
}
