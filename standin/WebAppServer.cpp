/*
 * Serves the inboxes of a DocumentStore as HTML pages, built afresh for each request, so a change
 * in the store shows on the next load. Marking a document read is a POST that changes the store
 * and redirects to the inbox page. The environment changes the banner, the prefix of entity names
 * and the tag in the request log, not the routes.
 */
#include "WebAppServer.h"

#include "Catalogue.h"
#include "DocumentStore.h"
#include "HttpHelpers.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QLocale>

// The store is borrowed: the inbox and read-marking routes use it through m_store when a request
// arrives, so it must not be null and must outlive the serving.
WebAppServer::WebAppServer(StandinEnvironment environment, DocumentStore *store, QObject *parent)
    : QObject(parent), m_environment(environment), m_store(store), m_server(new QHttpServer(this))
{
    StandinHttp::installRequestLog(*m_server, QStringLiteral("webapp ") + environmentTag(environment));

    m_server->route(QStringLiteral("/"), QHttpServerRequest::Method::Get,
                    [this] { return StandinHttp::html(inboxPage()); });

    // The path segment is converted to the handler's int parameter, so /documentos/abc/lido does
    // not match this route at all. The page below is for a number that markRead() turns down.
    m_server->route(QStringLiteral("/documentos/<arg>/lido"), QHttpServerRequest::Method::Post, [this](int documentId) {
        if (!m_store->markRead(documentId))
            return StandinHttp::html(StandinHttp::page(QStringLiteral("Documento não encontrado"),
                                                       banner()
                                                           + QStringLiteral("<p>Documento não encontrado. "
                                                                            "<a href=\"/\">Voltar</a></p>\n")),
                                     QHttpServerResponse::StatusCode::NotFound);
        return StandinHttp::redirect(QStringLiteral("/"));
    });

    // The name is one path segment, since a QString placeholder stops at a slash. It comes from
    // the request and is shown in the page, hence the escaping; no file is looked up.
    m_server->route(QStringLiteral("/download/<arg>"), QHttpServerRequest::Method::Get, [this](const QString &file) {
        const QString body = banner()
                             + QStringLiteral("<h1>Download do Brevora</h1>\n"
                                              "<p>Esta é a página de download do stand-in: o arquivo "
                                              "<code>%1</code> não existe aqui, nenhum instalador é servido.</p>\n"
                                              "<p><a href=\"/\">Voltar à caixa de entrada</a></p>\n")
                                   .arg(file.toHtmlEscaped());
        return StandinHttp::html(StandinHttp::page(QStringLiteral("Download do Brevora"), body));
    });
}

WebAppServer::~WebAppServer() = default;

// Port 0 lets the system choose, and the return value is then the only place where the caller
// learns the real port.
quint16 WebAppServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

QString WebAppServer::banner() const
{
    return m_environment == StandinEnvironment::Development
               ? QStringLiteral("<div class=\"banner dev\">Ambiente de desenvolvimento</div>\n")
               : QStringLiteral("<div class=\"banner prod\">Ambiente de produção</div>\n");
}

QString WebAppServer::inboxPage() const
{
    // A fixed locale keeps the dates the same whatever the machine's own settings are.
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    const QString entityPrefix =
        m_environment == StandinEnvironment::Development ? QStringLiteral("[DEV] ") : QString();
    QString body = banner() + QStringLiteral("<h1>Protocolo de documentos &mdash; caixas de entrada</h1>\n");
    const QList<DocumentStore::Inbox> inboxes = m_store->inboxes();
    if (inboxes.isEmpty())
        body += QStringLiteral("<p>Nenhuma caixa de entrada.</p>\n");
    for (const DocumentStore::Inbox &inbox : inboxes) {
        // Either lookup may find nothing. The login then takes the place of the account name, and
        // a fixed text that of the entity name, so the inbox is still listed.
        const auto entity = Catalogue::entity(inbox.entity);
        const auto account = m_store->account(inbox.login);
        // One arg() call with several strings fills the markers in a single pass, so a name that
        // itself contains "%2" is left as it is. Chained calls would replace it.
        body +=
            QStringLiteral("<h2>%1 <small>(login %2)</small></h2>\n<p>%3 &mdash; código %4 &mdash; "
                           "%5 documento(s) não lido(s)</p>\n")
                .arg((account ? account->name : inbox.login).toHtmlEscaped(), inbox.login.toHtmlEscaped(),
                     (entityPrefix + (entity ? entity->name : QStringLiteral("Entidade desconhecida"))).toHtmlEscaped(),
                     QString::number(inbox.entity), QString::number(inbox.unreadCount()));
        if (inbox.documents.isEmpty()) {
            body += QStringLiteral("<p>Nenhum documento.</p>\n");
            continue;
        }
        body += QStringLiteral("<table>\n<tr><th>Documento</th><th>Recebido em</th><th>Situação</th><th></th></tr>\n");
        for (const DocumentStore::Document &document : inbox.documents) {
            // For an unread document 7 the button posts to /documentos/7/lido, the route set up in
            // the constructor. A read document gets an empty last cell.
            const QString action =
                document.read ? QString()
                              : QStringLiteral("<form class=\"inline\" method=\"post\" action=\"/documentos/%1/lido\">"
                                               "<button type=\"submit\">Marcar como lido</button></form>")
                                    .arg(document.id);
            // The title is escaped but action is not, because it is markup built just above from a
            // number alone.
            body += QStringLiteral("<tr class=\"%1\"><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>\n")
                        .arg(document.read ? QStringLiteral("read") : QStringLiteral("unread"),
                             document.title.toHtmlEscaped(),
                             brazil.toString(document.created, QStringLiteral("dd/MM/yyyy HH:mm")),
                             document.read ? QStringLiteral("Lido") : QStringLiteral("Não lido"), action);
        }
        body += QStringLiteral("</table>\n");
    }
    return StandinHttp::page(QStringLiteral("Protocolo de documentos"), body);
}
