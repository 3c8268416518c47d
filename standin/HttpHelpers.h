#pragma once

#include <QByteArray>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>
#include <QUrlQuery>

class QHttpServer;
class QHttpServerRequest;

Q_DECLARE_LOGGING_CATEGORY(lcStandin)

// Small pieces shared by the stand-in's HTTP services.
namespace StandinHttp {

// Logs one line per request ("[service] METHOD /path -> status") and answers unknown paths 404.
void installRequestLog(QHttpServer &server, const QString &service);
// How many requests a server with the request log has answered, unknown paths included.
int requestCount(const QHttpServer &server);

QHttpServerResponse json(const QJsonObject &object,
                         QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok);
// {"mensagem": message}: the document API's way of telling the user what went wrong.
QHttpServerResponse error(const QString &message,
                          QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::BadRequest);
QHttpServerResponse html(const QString &page,
                         QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok);
// 303, so that a browser reloading the target does not post the form again.
QHttpServerResponse redirect(const QString &location);

bool isForm(const QHttpServerRequest &request);
// Fields of an application/x-www-form-urlencoded body.
QUrlQuery formFields(const QByteArray &body);

// A complete UTF-8 HTML page with the stand-in's look; bodyHtml must already be escaped.
QString page(const QString &title, const QString &bodyHtml);

} // namespace StandinHttp
