#include "AddDocumentCommand.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>
#include <QUrl>

#include <memory>

int AddDocumentCommand::run(const QStringList &arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Adds an unread document to an inbox of a running stand-in."));
    parser.addHelpOption();
    const QCommandLineOption login(QStringLiteral("login"), QStringLiteral("Login of the inbox."),
                                   QStringLiteral("login"));
    const QCommandLineOption entity(QStringLiteral("entidade"), QStringLiteral("Entity code of the inbox."),
                                    QStringLiteral("code"));
    const QCommandLineOption title(QStringLiteral("titulo"), QStringLiteral("Title of the document."),
                                   QStringLiteral("title"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Document API port of the stand-in (default 27102)."),
                                  QStringLiteral("port"), QStringLiteral("27102"));
    const QCommandLineOption authority(QStringLiteral("ca"),
                                       QStringLiteral("For a stand-in started with --tls: speak https and trust the "
                                                      "certificate authority in FILE."),
                                       QStringLiteral("FILE"));
    parser.addOptions({login, entity, title, port, authority});
    // parse() only reports a mistake, where process() would end the program itself, so the exit
    // code stays in this function's hands. It takes the first argument for the program name, which
    // is why the command name may stand there.
    if (!parser.parse(arguments)) {
        err << parser.errorText() << Qt::endl;
        return 2;
    }
    // Asked before the required options are checked, so that --help alone prints the help and
    // returns 0 instead of the usage error.
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        return 0;
    }

    bool entityOk = false;
    // A missing --entidade reads as an empty text, which toInt() rejects, so entityOk covers both
    // an absent and a malformed code. An omitted --port passes through its default.
    const int entityCode = parser.value(entity).toInt(&entityOk);
    bool portOk = false;
    const int portNumber = parser.value(port).toInt(&portOk);
    if (!parser.isSet(login) || !parser.isSet(title) || !entityOk || !portOk || portNumber <= 0 || portNumber > 65535) {
        err << "usage: brevora-standin add-document --login L --entidade N --titulo T [--port P] [--ca FILE]"
            << Qt::endl;
        return 2;
    }
    QList<QSslCertificate> authorities;
    if (parser.isSet(authority)) {
        authorities = QSslCertificate::fromPath(parser.value(authority), QSsl::Pem);
        // Must stop here: the scheme below is chosen by whether this list is empty, so a mistyped
        // --ca would otherwise go out as plain http.
        if (authorities.isEmpty()) {
            err << "no PEM certificate in " << parser.value(authority) << Qt::endl;
            return 2;
        }
    }

    QUrl url;
    url.setScheme(authorities.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(portNumber);
    url.setPath(QStringLiteral("/admin/documents"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // In milliseconds. A transfer that stalls this long is aborted, which also emits finished and
    // so ends the wait below.
    request.setTransferTimeout(10000);
    if (!authorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Adds to the default authorities instead of replacing them, and for this request only.
        tls.addCaCertificates(authorities);
        request.setSslConfiguration(tls);
    }

    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("login"), parser.value(login)},
                                                      {QStringLiteral("entidade"), entityCode},
                                                      {QStringLiteral("titulo"), parser.value(title)}})
                                .toJson(QJsonDocument::Compact);

    QNetworkAccessManager manager;
    // Straight to the loopback stand-in, whatever proxy the environment names.
    manager.setProxy(QNetworkProxy::NoProxy);
    // Declared after the manager and so destroyed before it; the manager, its parent, then has no
    // reply left to delete a second time.
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // post() only starts the exchange. The loop holds the function here until finished, which
    // comes after an error as well as after an answer.
    loop.exec();

    // Without an HTTP answer (connection refused, TLS failure, timeout) the attribute is unset and
    // converts to 0, which tells that case apart from a refusal with a status of its own.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    if (status == 0) {
        err << "no stand-in answered at " << url.toString() << ": " << reply->errorString() << Qt::endl;
        return 2;
    }
    // A body that is not JSON gives an empty object, and the refusal message then falls back to
    // the raw body text.
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    if (status != 200) {
        err << "refused (" << status
            << "): " << object.value(QLatin1String("mensagem")).toString(QString::fromUtf8(answer)) << Qt::endl;
        return 1;
    }
    out << "added document " << object.value(QLatin1String("id")).toInt() << " for "
        << object.value(QLatin1String("login")).toString() << " at entity "
        << object.value(QLatin1String("entidade")).toInt() << "; unread now "
        << object.value(QLatin1String("total")).toInt() << Qt::endl;
    return 0;
}
