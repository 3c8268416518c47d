#include "DocumentApiServer.h"

#include "Catalogue.h"
#include "DocumentStore.h"
#include "HttpHelpers.h"
#include "MessagingServer.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// The admin routes take JSON from scripts and form fields from the admin page alike.
class RequestFields
{
public:
    // A form counts as valid from the start, since m_valid defaults to true; just the JSON branch
    // can clear it. A JSON body that is no object leaves m_object empty, so the getters then
    // report every field as missing.
    explicit RequestFields(const QHttpServerRequest &request) : m_form(StandinHttp::isForm(request))
    {
        if (m_form) {
            m_fields = StandinHttp::formFields(request.body());
        } else {
            const QJsonDocument document = QJsonDocument::fromJson(request.body());
            m_valid = document.isObject();
            m_object = document.object();
        }
    }

    bool isForm() const { return m_form; }
    bool isValid() const { return m_valid; }

    // A missing field comes back as an empty string in both formats, and so does a JSON value of
    // another type: {"login": 5} reads as "". Callers therefore need just one isEmpty() test.
    QString string(const char *key) const
    {
        if (m_form)
            return m_fields.queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
        return m_object.value(QLatin1String(key)).toString();
    }

    // Forms carry numbers as text and JSON carries them as numbers, so "1001" is accepted from a
    // form field but not as a JSON string. The optional tells an absent or malformed number from a
    // real 0.
    std::optional<int> integer(const char *key) const
    {
        if (m_form) {
            bool ok = false;
            const int value = string(key).trimmed().toInt(&ok);
            return ok ? std::optional<int>(value) : std::nullopt;
        }
        return jsonInteger(m_object.value(QLatin1String(key)));
    }

    std::optional<bool> boolean(const char *key) const
    {
        if (m_form) {
            const QString text = string(key).trimmed();
            if (text == QLatin1String("true"))
                return true;
            if (text == QLatin1String("false"))
                return false;
            return std::nullopt;
        }
        const QJsonValue value = m_object.value(QLatin1String(key));
        return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
    }

    static std::optional<int> jsonInteger(const QJsonValue &value)
    {
        if (!value.isDouble())
            return std::nullopt;
        // JSON numbers arrive as doubles. 1001.0 passes, 1001.5 fails because trunc gives 1001,
        // and 3000000000 fails because it exceeds 2147483647. The range test must come before the
        // cast, since converting an out-of-range double to int is undefined behaviour.
        const double number = value.toDouble();
        if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
            || number > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(number);
    }

private:
    bool m_form = false;
    bool m_valid = true;
    QUrlQuery m_fields;
    QJsonObject m_object;
};

QString notFoundMessage(const QString &login, int entity)
{
    return QStringLiteral("Usuário %1 não encontrado na entidade %2.").arg(login).arg(entity);
}

} // namespace

DocumentApiServer::DocumentApiServer(StandinEnvironment environment, DocumentStore *store, Hooks hooks, QObject *parent)
    : QObject(parent), m_environment(environment), m_store(store), m_hooks(std::move(hooks)),
      m_server(new QHttpServer(this))
{
    StandinHttp::installRequestLog(*m_server, QStringLiteral("documents ") + environmentTag(environment));

    m_server->route(QStringLiteral("/api/v1/notification"), QHttpServerRequest::Method::Post,
                    [this](const QHttpServerRequest &request) { return notification(request); });
    m_server->route(QStringLiteral("/admin"), QHttpServerRequest::Method::Get,
                    [this] { return StandinHttp::html(adminPage(QString())); });
    m_server->route(QStringLiteral("/admin/documents"), QHttpServerRequest::Method::Post,
                    [this](const QHttpServerRequest &request) { return addDocument(request); });
    m_server->route(QStringLiteral("/admin/version"), QHttpServerRequest::Method::Post,
                    [this](const QHttpServerRequest &request) { return setVersion(request); });
    m_server->route(QStringLiteral("/admin/close"), QHttpServerRequest::Method::Post,
                    [this](const QHttpServerRequest &request) { return closeConnections(request); });
    m_server->route(QStringLiteral("/admin/messaging"), QHttpServerRequest::Method::Post,
                    [this](const QHttpServerRequest &request) { return setMessaging(request); });
    m_server->route(QStringLiteral("/admin/outage"), QHttpServerRequest::Method::Post,
                    [this](const QHttpServerRequest &request) { return setOutage(request); });
    m_server->route(QStringLiteral("/admin/logins"), QHttpServerRequest::Method::Get, [this] {
        const QJsonArray envelopes = m_hooks.loginEnvelopes ? m_hooks.loginEnvelopes() : QJsonArray();
        return QHttpServerResponse(QByteArrayLiteral("application/json"),
                                   QJsonDocument(envelopes).toJson(QJsonDocument::Compact));
    });
}

DocumentApiServer::~DocumentApiServer() = default;

// Port 0 lets the system choose a free port, so use the returned value rather than the argument.
quint16 DocumentApiServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

QString DocumentApiServer::updateUrl() const
{
    if (!m_store->publishedUrl().isEmpty())
        return m_store->publishedUrl();
    return QStringLiteral("%1://127.0.0.1:%2/download/Brevora-%3.exe")
        .arg(m_webAppHttps ? QStringLiteral("https") : QStringLiteral("http"), QString::number(m_webAppPort),
             m_store->publishedVersion());
}

QHttpServerResponse DocumentApiServer::notification(const QHttpServerRequest &request)
{
    if (m_hooks.notificationRequested)
        m_hooks.notificationRequested(request.body());

    if (!m_outage.hasExpired())
        return StandinHttp::error(QStringLiteral("Serviço temporariamente indisponível."),
                                  QHttpServerResponse::StatusCode::ServiceUnavailable);

    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    const QJsonObject body = document.object();
    const QJsonValue login = body.value(QLatin1String("login"));
    const std::optional<int> entity = RequestFields::jsonInteger(body.value(QLatin1String("sac_id")));
    if (!document.isObject() || !login.isString() || !entity)
        return StandinHttp::error(QStringLiteral("Requisição inválida: informe \"login\" e \"sac_id\"."));

    // One message for an unknown login and for a login of another entity: the answer should not
    // tell which logins exist.
    const DocumentStore::Inbox *inbox = m_store->inbox(login.toString(), *entity);
    if (!inbox)
        return StandinHttp::error(notFoundMessage(login.toString(), *entity));

    QString name = m_store->account(inbox->login)->name;
    if (m_environment == StandinEnvironment::Development)
        name += QStringLiteral(" (desenvolvimento)");
    return StandinHttp::json(QJsonObject{
        {QStringLiteral("total"), inbox->unreadCount()},
        {QStringLiteral("version"), m_store->publishedVersion()},
        {QStringLiteral("urlUpdate"), updateUrl()},
        {QStringLiteral("name"), name},
    });
}

QHttpServerResponse DocumentApiServer::addDocument(const QHttpServerRequest &request)
{
    const RequestFields fields(request);
    // Sends a failure back in the caller's own format: the browser gets the admin page again with
    // the message on top, a script gets a JSON error.
    const auto fail = [&fields, this](const QString &message) {
        return fields.isForm() ? StandinHttp::html(adminPage(message), QHttpServerResponse::StatusCode::BadRequest)
                               : StandinHttp::error(message);
    };
    if (!fields.isValid())
        return fail(QStringLiteral("Requisição inválida: o corpo não é um objeto JSON."));

    const QString login = fields.string("login");
    const std::optional<int> entity = fields.integer("entidade");
    const QString title = fields.string("titulo").trimmed();
    // Tests whether a number was given, not its value; an entity of 0 goes on to the inbox lookup.
    // The login is compared exactly as sent, while the title is trimmed so that blanks alone count
    // as empty.
    if (login.isEmpty() || !entity)
        return fail(QStringLiteral("Informe \"login\" e \"entidade\"."));
    if (title.isEmpty())
        return fail(QStringLiteral("Informe o título do documento."));
    // Unlike notification, this route tells an unknown login from a login without an inbox at that
    // entity, which helps whoever fills in the form.
    if (!m_store->account(login))
        return fail(QStringLiteral("Usuário %1 não encontrado.").arg(login));
    if (!m_store->inbox(login, *entity))
        return fail(notFoundMessage(login, *entity));

    // The optional holds a value because the inbox was found just above. The count is read after
    // the insertion, so the total includes the new document.
    const int id = *m_store->addDocument(login, *entity, title);
    const int total = m_store->inbox(login, *entity)->unreadCount();
    if (fields.isForm())
        return StandinHttp::html(
            adminPage(QStringLiteral("Documento \"%1\" adicionado para %2 na entidade %3 (%4 não lido(s)).")
                          .arg(title, login, QString::number(*entity), QString::number(total))));
    return StandinHttp::json(QJsonObject{{QStringLiteral("id"), id},
                                         {QStringLiteral("login"), login},
                                         {QStringLiteral("entidade"), *entity},
                                         {QStringLiteral("titulo"), title},
                                         {QStringLiteral("total"), total}});
}

QHttpServerResponse DocumentApiServer::setVersion(const QHttpServerRequest &request)
{
    const RequestFields fields(request);
    const QString version = fields.string("version").trimmed();
    if (!fields.isValid() || version.isEmpty()) {
        const QString message = QStringLiteral("Informe a versão publicada em \"version\".");
        return fields.isForm() ? StandinHttp::html(adminPage(message), QHttpServerResponse::StatusCode::BadRequest)
                               : StandinHttp::error(message);
    }
    m_store->setPublished(version, fields.string("urlUpdate").trimmed());
    if (fields.isForm())
        return StandinHttp::html(adminPage(QStringLiteral("Versão publicada: %1.").arg(version)));
    // Reports the address clients will now receive, which differs from the posted one when that
    // was empty.
    return StandinHttp::json(
        QJsonObject{{QStringLiteral("version"), version}, {QStringLiteral("urlUpdate"), updateUrl()}});
}

// Answers in JSON even to a form post; the admin page has no form for this route.
QHttpServerResponse DocumentApiServer::closeConnections(const QHttpServerRequest &request)
{
    const RequestFields fields(request);
    const std::optional<int> code = fields.integer("code");
    // MessagingServer decides which codes can be sent, so an unsuitable one is refused before it
    // reaches any connection.
    if (!fields.isValid() || !code || !MessagingServer::canClose(*code))
        return StandinHttp::error(
            QStringLiteral("Informe em \"code\" um código de fechamento entre 1000 e 4999 (exceto 1005 e 1015)."));
    // Without a hook there is nothing to close, and the answer reports 0.
    const int closed = m_hooks.closeConnections ? m_hooks.closeConnections(*code) : 0;
    return StandinHttp::json(QJsonObject{{QStringLiteral("closed"), closed}});
}

QHttpServerResponse DocumentApiServer::setMessaging(const QHttpServerRequest &request)
{
    const RequestFields fields(request);
    const std::optional<bool> running = fields.boolean("running");
    const auto answer = [&](const QString &message, bool ok) {
        if (fields.isForm())
            return StandinHttp::html(adminPage(message), ok ? QHttpServerResponse::StatusCode::Ok
                                                            : QHttpServerResponse::StatusCode::BadRequest);
        return ok ? StandinHttp::json(QJsonObject{{QStringLiteral("running"), *running}}) : StandinHttp::error(message);
    };
    if (!fields.isValid() || !running)
        return answer(QStringLiteral("Informe \"running\": true ou false."), false);
    if (!m_hooks.setMessagingRunning || !m_hooks.setMessagingRunning(*running))
        return answer(QStringLiteral("O servidor de mensageria não voltou a escutar nas suas portas."), false);
    return answer(*running ? QStringLiteral("Mensageria ligada.") : QStringLiteral("Mensageria desligada."), true);
}

QHttpServerResponse DocumentApiServer::setOutage(const QHttpServerRequest &request)
{
    const RequestFields fields(request);
    const std::optional<int> seconds = fields.integer("seconds");
    if (!fields.isValid() || !seconds || *seconds < 0 || *seconds > 3600) {
        const QString message = QStringLiteral("Informe em \"seconds\" de 0 a 3600 segundos.");
        return fields.isForm() ? StandinHttp::html(adminPage(message), QHttpServerResponse::StatusCode::BadRequest)
                               : StandinHttp::error(message);
    }
    m_outage.setRemainingTime(std::chrono::seconds(*seconds));
    if (fields.isForm())
        return StandinHttp::html(adminPage(
            *seconds ? QStringLiteral("A API de documentos responde 503 pelos próximos %1 segundos.").arg(*seconds)
                     : QStringLiteral("A API de documentos voltou a responder.")));
    return StandinHttp::json(QJsonObject{{QStringLiteral("seconds"), *seconds}});
}

QString DocumentApiServer::adminPage(const QString &message) const
{
    const bool development = m_environment == StandinEnvironment::Development;
    QString body = development ? QStringLiteral("<div class=\"banner dev\">Ambiente de desenvolvimento</div>\n")
                               : QStringLiteral("<div class=\"banner prod\">Ambiente de produção</div>\n");
    body += QStringLiteral("<h1>Administração do stand-in</h1>\n");
    if (!message.isEmpty())
        body += QStringLiteral("<p><strong>%1</strong></p>\n").arg(message.toHtmlEscaped());

    body += QStringLiteral("<h2>Caixas de entrada</h2>\n<table>\n"
                           "<tr><th>Login</th><th>Nome</th><th>Entidade</th><th>Não lidos</th></tr>\n");
    for (const DocumentStore::Inbox &inbox : m_store->inboxes()) {
        const auto entity = Catalogue::entity(inbox.entity);
        body += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3 (%4)</td><td>%5</td></tr>\n")
                    .arg(inbox.login.toHtmlEscaped(), m_store->account(inbox.login)->name.toHtmlEscaped(),
                         (entity ? entity->name : QStringLiteral("?")).toHtmlEscaped(), QString::number(inbox.entity),
                         QString::number(inbox.unreadCount()));
    }
    body += QStringLiteral("</table>\n");

    body += QStringLiteral("<h2>Novo documento</h2>\n"
                           "<form method=\"post\" action=\"/admin/documents\">\n"
                           "<label>Login <input name=\"login\" required></label>\n"
                           "<label>Código da entidade <input name=\"entidade\" type=\"number\" required></label>\n"
                           "<label>Título <input name=\"titulo\" size=\"50\" required></label>\n"
                           "<button type=\"submit\">Adicionar documento</button>\n</form>\n");
    body += QStringLiteral("<h2>Versão publicada</h2>\n<p>Atual: %1 &mdash; %2</p>\n"
                           "<form method=\"post\" action=\"/admin/version\">\n"
                           "<label>Versão <input name=\"version\" required value=\"%1\"></label>\n"
                           "<label>Endereço do download (vazio: página do stand-in) "
                           "<input name=\"urlUpdate\" size=\"60\"></label>\n"
                           "<button type=\"submit\">Publicar</button>\n</form>\n")
                .arg(m_store->publishedVersion().toHtmlEscaped(), updateUrl().toHtmlEscaped());
    const bool messaging = m_hooks.messagingRunning && m_hooks.messagingRunning();
    body += QStringLiteral("<h2>Falhas</h2>\n<p>Mensageria: %1</p>\n"
                           "<form method=\"post\" action=\"/admin/messaging\">\n"
                           "<input type=\"hidden\" name=\"running\" value=\"%2\">\n"
                           "<button type=\"submit\">%3</button>\n</form>\n"
                           "<form method=\"post\" action=\"/admin/outage\">\n"
                           "<label>API de documentos fora do ar por <input name=\"seconds\" type=\"number\" min=\"0\" "
                           "max=\"3600\" value=\"30\" required> segundos</label>\n"
                           "<button type=\"submit\">Simular queda</button>\n</form>\n")
                .arg(messaging ? QStringLiteral("ligada") : QStringLiteral("desligada"),
                     messaging ? QStringLiteral("false") : QStringLiteral("true"),
                     messaging ? QStringLiteral("Desligar a mensageria") : QStringLiteral("Ligar a mensageria"));
    return StandinHttp::page(QStringLiteral("Administração do stand-in"), body);
}
