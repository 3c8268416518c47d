/*
 * Builds the responses, form parsing and page frame used by the HTTP servers, and logs and counts
 * their requests. installRequestLog hooks into a server once; from then on each answer passes
 * through countRequest and logLine, whether a route matched or not. The count lives on the
 * QHttpServer itself, so these functions share no global counter and each server has its own.
 */
#include "HttpHelpers.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>

Q_LOGGING_CATEGORY(lcStandin, "brevora.standin")

namespace StandinHttp {

namespace {

QString methodName(const QHttpServerRequest &request)
{
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QStringLiteral("PATCH");
    default:
        return QStringLiteral("OTHER");
    }
}

// Names a dynamic property; the count disappears together with its server.
const char RequestCountProperty[] = "brevoraRequestCount";

void countRequest(QHttpServer &server)
{
    server.setProperty(RequestCountProperty, requestCount(server) + 1);
}

// The path stays percent-encoded, which keeps a line break in it from splitting the log line, and
// the query is left out. All values go into one arg() call because a path such as "/a%20b"
// contains "%2", which chained calls could take for a placeholder.
void logLine(const QString &service, const QHttpServerRequest &request, int status)
{
    qCInfo(lcStandin).noquote() << QStringLiteral("[%1] %2 %3 -> %4")
                                       .arg(service, methodName(request), request.url().path(QUrl::FullyEncoded),
                                            QString::number(status));
}

} // namespace

// Call it once per server: afterRequest adds a hook rather than replacing one, so a second call
// would count and log each routed request twice.
void installRequestLog(QHttpServer &server, const QString &service)
{
    // The server owns the handlers: it outlives them.
    server.afterRequest([service, &server](QHttpServerResponse &&response, const QHttpServerRequest &request) {
        countRequest(server);
        logLine(service, request, static_cast<int>(response.statusCode()));
        // The response can only be moved, and a named rvalue reference is an lvalue, so the
        // std::move is required.
        return std::move(response);
    });
    // This answer is written straight to the responder and does not go through the hook above, so
    // it is counted and logged here.
    server.setMissingHandler([service, &server](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        countRequest(server);
        logLine(service, request, 404);
        responder.write(QByteArray("Not found\n"), {{"Content-Type", "text/plain; charset=utf-8"}},
                        QHttpServerResponder::StatusCode::NotFound);
    });
}

// Before the first request the property does not exist, and the invalid QVariant converts to 0.
int requestCount(const QHttpServer &server)
{
    return server.property(RequestCountProperty).toInt();
}

QHttpServerResponse json(const QJsonObject &object, QHttpServerResponse::StatusCode status)
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"),
                               QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

QHttpServerResponse error(const QString &message, QHttpServerResponse::StatusCode status)
{
    return json(QJsonObject{{QStringLiteral("mensagem"), message}}, status);
}

QHttpServerResponse html(const QString &page, QHttpServerResponse::StatusCode status)
{
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8(), status);
}

// Status 303 makes the browser fetch the location with GET, so reloading after a form post does
// not submit the form again.
QHttpServerResponse redirect(const QString &location)
{
    QHttpServerResponse response(QHttpServerResponse::StatusCode::SeeOther);
    response.setHeader(QByteArrayLiteral("Location"), location.toUtf8());
    return response;
}

// Compares just the start because a charset may follow the type, and in lower case because media
// types ignore case. Without the header the result is false.
bool isForm(const QHttpServerRequest &request)
{
    return request.value(QByteArrayLiteral("Content-Type")).toLower().startsWith("application/x-www-form-urlencoded");
}

// Percent escapes remain for the reader of a field to decode: "A+B%2BC" becomes "A B%2BC" here and
// "A B+C" once read with QUrl::FullyDecoded.
QUrlQuery formFields(const QByteArray &body)
{
    // A '+' in a form body is a space; a literal plus arrives as %2B, so replacing first is safe.
    QByteArray plain = body;
    plain.replace('+', ' ');
    return QUrlQuery(QString::fromUtf8(plain));
}

// Escapes the title but inserts bodyHtml as it is, since that is markup; callers must escape the
// values they put into it. Both go in through one arg() call, so a "%1" within the body stays
// untouched.
QString page(const QString &title, const QString &bodyHtml)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
                          "<title>%1</title>\n<style>\n"
                          "body{font-family:sans-serif;margin:2em;color:#222}\n"
                          ".banner{padding:.6em 1em;border-radius:4px;font-weight:bold;margin-bottom:1em}\n"
                          ".prod{background:#dfefff}.dev{background:#ffe3b0}\n"
                          "table{border-collapse:collapse;margin-bottom:1.5em}\n"
                          "td,th{border:1px solid #bbb;padding:.3em .6em;text-align:left}\n"
                          ".unread{font-weight:bold}\n"
                          "form.inline{display:inline}\n"
                          "label{display:block;margin:.4em 0}\n"
                          "</style>\n</head>\n<body>\n%2</body>\n</html>\n")
        .arg(title.toHtmlEscaped(), bodyHtml);
}

} // namespace StandinHttp
