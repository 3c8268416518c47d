#pragma once

#include <cstdint>
#include <string>

// One HTTP/1.1 POST to 127.0.0.1, sent at once and answered later: the caller keeps watching the
// display while the answer is on its way, so no event waits behind a blocking read.
class HttpPost
{
public:
    HttpPost(uint16_t port, const std::string &path, const std::string &jsonBody);
    ~HttpPost();
    HttpPost(const HttpPost &) = delete;
    HttpPost &operator=(const HttpPost &) = delete;

    bool isSent() const { return m_fd >= 0 || m_done; }
    int64_t sentUs() const { return m_sentUs; }
    int fd() const { return m_fd; }
    // Reads what has arrived; answers whether the exchange is over.
    bool readAvailable();
    bool isDone() const { return m_done; }
    int status() const { return m_status; }
    const std::string &error() const { return m_error; }

private:
    void finish();

    int m_fd = -1;
    int64_t m_sentUs = 0;
    std::string m_answer;
    bool m_done = false;
    int m_status = 0;
    std::string m_error;
};

// Whether something listens on 127.0.0.1:port.
bool portAnswers(uint16_t port);
