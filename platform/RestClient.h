#pragma once

#include "Json.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Extra request headers, name and value. A header named here replaces the client's default of the
// same name (names compare without regard to case).
using RestHeaders = QList<QPair<QByteArray, QByteArray>>;

struct RestResponse
{
    int statusCode = 0;
    QString content;               // the body, decoded as UTF-8
    std::optional<JsonValue> json; // the body parsed; empty when the body is empty or not JSON
};

// The synchronous REST client every remote request goes through. Each call sends exactly one attempt
// on a connection of its own (closed as soon as the answer is in), through the proxy the system names,
// follows redirects (never from https to http), verifies TLS certificates, and gives up when the whole
// call (every hop, from connecting to the last byte) has taken the time-out, however busy the server
// keeps the line. An answer larger than a few MB (head and body as they arrive, the body decompressed)
// fails the call as soon as it passes that bound. An HTTP status never raises by itself; a transport
// failure (no connection, name not resolved, time-out, TLS, a broken answer) raises AppError with the
// network layer's message, the time-out with Qt's text for a socket time-out.
// The caller is blocked meanwhile and its event loop does not run: the calls run on one network thread,
// kept from the first call until the application object goes, and calls from several threads take
// turns.
class RestClient
{
public:
    RestClient() = delete;

    static constexpr int DefaultTimeoutMs = 30000;

    static RestResponse get(const QString &url, const RestHeaders &headers = {});
    // The body goes out as "application/json" unless the headers name another Content-Type.
    static RestResponse post(const QString &url, const QByteArray &body, const RestHeaders &headers = {});

    // For tests only, so that a time-out costs milliseconds; 0 restores the default.
    static void setTimeoutForTests(int milliseconds);
    static int timeoutMs();
};
