#pragma once

#include "HttpAnswerReader.h"

#include <QNetworkProxy>
#include <QObject>
#include <QUrl>

#include <functional>

class QTcpSocket;

// One HTTP/1.1 request and its answer, on a connection of its own that is closed as soon as the answer
// is in: nothing is ever sent twice, nor on a connection an earlier request used. Runs on the thread
// that made it, without blocking it. The connection goes through the proxy the system (or the
// application) names for the address; certificates are always verified. An https connection offers
// the last TLS session of its server, so the handshake may resume (TlsSessionCache).
//
// Exactly one of the two callbacks is called, once, unless the exchange is destroyed first. Delete the
// exchange later (deleteLater), never from within a callback.
class HttpExchange : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QUrl url; // http or https
        // Sent as they are, after Host; Content-Length and "Connection: close" are the exchange's own. A
        // gzip or deflate body is read whether it was asked for or not.
        HttpHeaders headers;
        QByteArray body;
    };
    using Answered = std::function<void(HttpAnswer)>;
    using Failed = std::function<void(const QString &message)>; // in the network layer's words

    HttpExchange(Request request, qint64 maxAnswerBytes, Answered answered, Failed failed, QObject *parent = nullptr);
    ~HttpExchange() override;

    void start();
    // Ends the exchange at once with this failure (a deadline, say), unless it has already ended.
    void stop(const QString &message);

private:
    QByteArray requestText() const;
    void onSocketError();
    void onReadable();
    void onClosed();
    void conclude(); // once the reader has an answer or a failure
    void failed(const QString &message);
    QString socketFailure() const;

    const Request m_request;
    const qint64 m_maxAnswerBytes;
    const Answered m_answered;
    const Failed m_failed;
    HttpAnswerReader m_reader;
    QNetworkProxy m_proxy;
    bool m_viaHttpProxy = false; // plain http to an http proxy, which gets the whole address
    QTcpSocket *m_socket = nullptr;
    bool m_ended = false;
};
