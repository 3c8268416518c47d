/*
 * Keeps accounts, inboxes and documents in plain lists and finds them by linear search. An account
 * must exist before its inbox, and the inbox before its documents; addInbox and addDocument refuse
 * anything out of that order. Both loaders clear the lists and then go through these same methods,
 * so loading unread documents emits documentAdded just as a later addition does. Document ids come
 * from one counter that clear() leaves alone, so an id is not handed out again after a reload.
 */
#include "DocumentStore.h"

#include "Catalogue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

// Counted afresh on each call, so markRead has no counter to keep in step. The default inbox of
// "demo" at 1001 holds four documents, three of them read, and gives 1.
int DocumentStore::Inbox::unreadCount() const
{
    return static_cast<int>(
        std::count_if(documents.cbegin(), documents.cend(), [](const Document &document) { return !document.read; }));
}

DocumentStore::DocumentStore(QObject *parent) : QObject(parent)
{}

// Replaces the lists but keeps the published version and address. A listener connected beforehand
// receives four documentAdded signals, one for each unread seed. A first load uses ids 1 to 15, a
// second one starts at 16.
void DocumentStore::loadDefaults()
{
    clear();
    struct Seed
    {
        const char *login;
        int entity;
        const char *title;
        bool read;
    };
    // Accounts come first because addInbox returns false for a login it does not know, and the
    // documents would then be dropped.
    addAccount(QStringLiteral("demo"), QStringLiteral("Maria Demonstração"));
    addAccount(QStringLiteral("ana"), QStringLiteral("Ana Beatriz Souza"));
    addAccount(QStringLiteral("joao.silva"), QStringLiteral("João da Silva"));
    addAccount(QStringLiteral("carla"), QStringLiteral("Carla Menezes"));
    const Seed seeds[] = {
        {"demo", 1001, "Ofício 3/2026 - Solicitação de informações", true},
        {"demo", 1001, "Memorando 15/2026 - Escala de férias", true},
        {"demo", 1001, "Processo 2026/0042 - Licença de obras", true},
        {"demo", 1001, "Ofício 7/2026 - Convite para audiência pública", false},
        {"demo", 2001, "Requerimento 11/2026 - Certidão negativa de débitos", true},
        {"demo", 2001, "Circular 2/2026 - Horário de expediente", true},
        {"ana", 5001, "Ofício 1/2026 - Prestação de contas", true},
        {"ana", 5001, "Despacho 4/2026 - Arquivamento", true},
        {"ana", 5001, "Processo 2026/0107 - Pedido de alvará", false},
        {"joao.silva", 3002, "Requerimento 5/2026 - Cópia de ata", true},
        {"joao.silva", 3002, "Memorando 9/2026 - Reunião de comissão", true},
        {"carla", 4001, "Ofício 21/2026 - Convênio de saúde", true},
        {"carla", 4001, "Processo 2026/0311 - Reajuste contratual", false},
        {"carla", 4001, "Memorando 30/2026 - Inventário patrimonial", false},
        {"carla", 7001, "Circular 8/2026 - Ponto facultativo", true},
    };
    // Several seeds share an inbox. addInbox leaves an existing one as it is, so the six "demo"
    // rows end up in two inboxes.
    for (const Seed &seed : seeds) {
        const QString login = QString::fromUtf8(seed.login);
        addInbox(login, seed.entity);
        addDocument(login, seed.entity, QString::fromUtf8(seed.title), seed.read);
    }
}

// Writes to error without testing it, so callers must pass a valid pointer; the same holds for
// loadJson.
bool DocumentStore::loadFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return loadJson(file.readAll(), error);
}

bool DocumentStore::loadJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // Two failures end here: text that does not parse, and valid JSON of another shape. "[]"
    // parses without an error and so needs its own message.
    if (!document.isObject()) {
        *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("the data is not a JSON object");
        return false;
    }
    const QJsonObject root = document.object();
    // Check everything first so that a bad file leaves the current data untouched.
    for (const QJsonValue &loginValue : root.value(QLatin1String("logins")).toArray()) {
        const QJsonObject login = loginValue.toObject();
        // toString() yields an empty string for a missing or non-text value, so this one test
        // covers those cases too.
        if (login.value(QLatin1String("login")).toString().isEmpty()) {
            *error = QStringLiteral("a login without \"login\"");
            return false;
        }
        for (const QJsonValue &inboxValue : login.value(QLatin1String("inboxes")).toArray()) {
            // A missing or non-numeric "entidade" reads as 0 and must pass the same catalogue
            // lookup as a real code.
            const int entity = inboxValue.toObject().value(QLatin1String("entidade")).toInt();
            if (!Catalogue::entity(entity)) {
                *error = QStringLiteral("unknown entity code %1").arg(entity);
                return false;
            }
        }
    }

    clear();
    // A key absent from the file keeps the current value, since clear() does not touch these two
    // fields. An empty "urlUpdate" that is present does replace the address.
    setPublished(root.value(QLatin1String("publishedVersion")).toString(m_publishedVersion),
                 root.value(QLatin1String("urlUpdate")).toString(m_publishedUrl));
    for (const QJsonValue &loginValue : root.value(QLatin1String("logins")).toArray()) {
        const QJsonObject account = loginValue.toObject();
        const QString login = account.value(QLatin1String("login")).toString();
        // The login stands in for a missing name. If a login is listed twice, the later name wins
        // and the inboxes of both entries are kept, merged by entity.
        addAccount(login, account.value(QLatin1String("name")).toString(login));
        for (const QJsonValue &inboxValue : account.value(QLatin1String("inboxes")).toArray()) {
            const QJsonObject inbox = inboxValue.toObject();
            const int entity = inbox.value(QLatin1String("entidade")).toInt();
            addInbox(login, entity);
            for (const QJsonValue &documentValue : inbox.value(QLatin1String("documents")).toArray()) {
                const QJsonObject entry = documentValue.toObject();
                // A document without "lido" counts as unread and is announced. Directly connected
                // listeners run at this point, while later entries of the file are still to be
                // added.
                addDocument(login, entity, entry.value(QLatin1String("titulo")).toString(),
                            entry.value(QLatin1String("lido")).toBool());
            }
        }
    }
    return true;
}

// Invalidates every pointer obtained from inbox().
void DocumentStore::clear()
{
    m_accounts.clear();
    m_inboxes.clear();
}

// Keeps logins unique: adding a known login just renames it and leaves its inboxes alone.
void DocumentStore::addAccount(const QString &login, const QString &name)
{
    for (Account &existing : m_accounts) {
        if (existing.login == login) {
            existing.name = name;
            return;
        }
    }
    m_accounts.append({login, name});
}

// Calling it again for the same pair returns true and adds nothing, so true means the inbox
// exists, not that it is new.
bool DocumentStore::addInbox(const QString &login, int entity)
{
    if (!account(login))
        return false;
    if (!findInbox(login, entity))
        m_inboxes.append({login, entity, {}});
    return true;
}

std::optional<DocumentStore::Account> DocumentStore::account(const QString &login) const
{
    for (const Account &account : m_accounts) {
        if (account.login == login)
            return account;
    }
    return std::nullopt;
}

// The pointer leads into m_inboxes. Use it at once and do not keep it across addInbox or clear(),
// which can move or remove the entries.
const DocumentStore::Inbox *DocumentStore::inbox(const QString &login, int entity) const
{
    for (const Inbox &inbox : m_inboxes) {
        if (inbox.login == login && inbox.entity == entity)
            return &inbox;
    }
    return nullptr;
}

DocumentStore::Inbox *DocumentStore::findInbox(const QString &login, int entity)
{
    return const_cast<Inbox *>(std::as_const(*this).inbox(login, entity));
}

QList<DocumentStore::Account> DocumentStore::accounts() const
{
    return m_accounts;
}

QList<DocumentStore::Inbox> DocumentStore::inboxes() const
{
    return m_inboxes;
}

std::optional<int> DocumentStore::addDocument(const QString &login, int entity, const QString &title, bool read)
{
    Inbox *target = findInbox(login, entity);
    if (!target)
        return std::nullopt;
    // Taken only after the inbox was found, so a refused document uses up no id.
    const int id = m_nextId++;
    target->documents.append({id, title, read, QDateTime::currentDateTime()});
    // Emitted after the append, so a directly connected listener that asks for the unread count
    // already sees this document included.
    if (!read)
        emit documentAdded(login, entity, title);
    return id;
}

// Ids are unique across all inboxes, so the search stops at the first match. Marking a document
// that is already read also returns true, and no signal is sent.
bool DocumentStore::markRead(int documentId)
{
    for (Inbox &inbox : m_inboxes) {
        for (Document &document : inbox.documents) {
            if (document.id == documentId) {
                document.read = true;
                return true;
            }
        }
    }
    return false;
}

void DocumentStore::setPublished(const QString &version, const QString &url)
{
    m_publishedVersion = version;
    m_publishedUrl = url;
}
