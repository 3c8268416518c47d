#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The inboxes behind the document API and the web application, in memory: one per login and
// entity code. Not thread-safe; it lives on the stand-in's thread.
class DocumentStore : public QObject
{
    Q_OBJECT

public:
    struct Document
    {
        int id = 0;
        QString title;
        bool read = false;
        QDateTime created;
    };
    struct Inbox
    {
        QString login;
        int entity = 0;
        QList<Document> documents;

        int unreadCount() const;
    };
    struct Account
    {
        QString login;
        QString name;
    };

    explicit DocumentStore(QObject *parent = nullptr);

    // The built-in demo data: see the stand-in's README section for the list.
    void loadDefaults();
    // Replaces every login and document with those of a JSON file; false and a message when the
    // file cannot be read or names an entity the gateway does not know.
    bool loadFile(const QString &path, QString *error);
    bool loadJson(const QByteArray &json, QString *error);
    void clear();

    void addAccount(const QString &login, const QString &name);
    // Creates the login's (empty) inbox at an entity; false for an unknown login.
    bool addInbox(const QString &login, int entity);

    std::optional<Account> account(const QString &login) const;
    const Inbox *inbox(const QString &login, int entity) const;
    QList<Account> accounts() const;
    QList<Inbox> inboxes() const;

    // Adds a document to an existing inbox and returns its id; nothing for an unknown inbox.
    // An unread document announces itself through documentAdded.
    std::optional<int> addDocument(const QString &login, int entity, const QString &title, bool read = false);
    // False when no document has that id.
    bool markRead(int documentId);

    void setPublished(const QString &version, const QString &url);
    QString publishedVersion() const { return m_publishedVersion; }
    // Empty: the environment's own download page.
    QString publishedUrl() const { return m_publishedUrl; }

signals:
    void documentAdded(const QString &login, int entity, const QString &title);

private:
    Inbox *findInbox(const QString &login, int entity);

    QList<Account> m_accounts;
    QList<Inbox> m_inboxes;
    int m_nextId = 1;
    QString m_publishedVersion = QStringLiteral("2.0.0.0");
    QString m_publishedUrl;
};
