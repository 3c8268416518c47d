#pragma once

#include <QList>
#include <QString>

#include <memory>

// A TLS front for tests: it terminates TLS on 127.0.0.1 and relays the plain bytes of each connection
// to a backend on 127.0.0.1 (a fixture HTTP or WebSocket server). Unlike Qt's server side, which makes
// a TLS context (and so new ticket keys) per connection, it serves every connection from one context,
// so it resumes the sessions it has issued, as a production server does. It records, per handshake,
// whether it resumed a session. Each front has keys of its own: another front on the same port
// resumes nothing of this one's.
//
// It runs on threads of its own, so it serves while the test's thread is blocked. Made with OpenSSL;
// where the tests are built without it (the Windows build), isAvailable() is false.
class ResumingTlsFront
{
public:
    static bool isAvailable();

    // Serves the certificate (PEM, the server's first) with its key, on the port (0: an ephemeral one).
    ResumingTlsFront(const QString &certificateFile, const QString &keyFile, quint16 backendPort, quint16 port = 0);
    ~ResumingTlsFront();
    ResumingTlsFront(const ResumingTlsFront &) = delete;
    ResumingTlsFront &operator=(const ResumingTlsFront &) = delete;

    bool isListening() const;
    quint16 port() const;

    // Completed handshakes in order, true for each that resumed a session.
    QList<bool> handshakes() const;
    // Handshakes that failed (the client refused the certificate, say).
    int failedHandshakes() const;
    // Waits until this many handshakes have completed or failed; false after timeoutMs.
    bool waitForHandshakes(int count, int timeoutMs = 5000) const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
