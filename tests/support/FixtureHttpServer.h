#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QThread>

#include <map>
#include <optional>

// A scripted HTTP/1.1 server for tests, on 127.0.0.1 at an ephemeral port. It runs on a thread of its
// own, so it answers while the test's thread is blocked in a synchronous request. Each path gets the
// answer set for it (unknown paths get 404); every request is recorded before it is answered.
// Requests carry their body by Content-Length; an answer closes the connection unless it says to keep
// it open.
class FixtureHttpServer
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Answer
    {
        enum class Kind {
            Respond,     // send the status, headers and body
            Hang,        // read the request and never answer
            Close,       // read the request and close the connection without a byte
            Drip,        // send the head at once, then the body one byte every dripEveryMs
            CutShort,    // send the head (announcing more body than there is) and the body, then drop the line
            Endless,     // send the head (no length) and then the body over and over, as fast as it is read
            EndlessHead, // send the status line and then the body, a header line, over and over
            Raw,         // send the body as it stands, head and all, then close the connection
        };
        Kind kind = Kind::Respond;
        int status = 200;
        QByteArray body;
        Headers headers;
        int delayMs = 0;     // wait this long before answering
        int dripEveryMs = 0; // Drip: the pause before each byte of the body
        // Respond: 0 closes the connection after the answer; otherwise the answer offers to keep it and
        // the server keeps it open this long (whatever the client asked), then closes it.
        int keepOpenMs = 0;
        QByteArray prefix; // Endless: what goes before the first chunk
    };

    struct Request
    {
        QByteArray method;
        QByteArray target; // as sent: path and query
        QByteArray path;
        Headers headers;
        QByteArray body;
        bool reused = false; // came on a connection that had carried an earlier request

        QByteArray header(const QByteArray &name) const; // the first of that name (any case), or empty
        int headerCount(const QByteArray &name) const;
    };

    struct TlsIdentity
    {
        QSslCertificate certificate;
        QSslKey key;
    };
    // A self-signed certificate for 127.0.0.1 and localhost, with its key. A client trusts it only when
    // a test adds the certificate to its CA list.
    static TlsIdentity loopbackIdentity();

    FixtureHttpServer();                                     // http
    explicit FixtureHttpServer(quint16 port);                // http on a given port (0 when taken)
    explicit FixtureHttpServer(const TlsIdentity &identity); // https
    ~FixtureHttpServer();
    FixtureHttpServer(const FixtureHttpServer &) = delete;
    FixtureHttpServer &operator=(const FixtureHttpServer &) = delete;

    quint16 port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/")) const; // scheme, host, port and path

    void setAnswer(const QString &path, const Answer &answer);
    void answer(const QString &path, int status, const QByteArray &body = {}, const Headers &headers = {});
    void redirect(const QString &path, int status, const QString &location);
    void hang(const QString &path);
    void closeWithoutAnswer(const QString &path);
    void drip(const QString &path, const QByteArray &body, int everyMs);
    void cutShort(const QString &path, const QByteArray &body);
    // The body starts with prefix, then chunk over and over.
    void endless(const QString &path, const QByteArray &chunk, const Headers &headers = {},
                 const QByteArray &prefix = {});
    void endlessHead(const QString &path, const QByteArray &headerLine);
    void raw(const QString &path, const QByteArray &text);

    QList<Request> requests() const;
    int requestCount() const;
    void clearRequests();

private:
    class Core;
    friend class Core;

    void start(quint16 port = 0);
    Answer answerFor(const QByteArray &path) const;
    void record(const Request &request);

    mutable QMutex m_mutex;
    std::map<QByteArray, Answer> m_answers;
    QList<Request> m_requests;

    const std::optional<TlsIdentity> m_tls;
    QThread m_thread;
    Core *m_core = nullptr; // lives on m_thread, deleted there when it finishes
    quint16 m_port = 0;
};

// A loopback port on which nothing listens: connecting to it is refused.
quint16 closedLoopbackPort();
