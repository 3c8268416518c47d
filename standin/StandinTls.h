#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

// What the stand-in serves TLS with: a certificate chain (the server's own first) and its key, and,
// when known, the file of the authority a client has to trust.
struct StandinTls
{
    QList<QSslCertificate> chain;
    QSslKey key;
    QString authorityPath; // empty when the certificate came from files of the user's own

    // A certificate for 127.0.0.1 and localhost from the stand-in's test authority in folder, which is
    // made there on first use.
    static std::optional<StandinTls> fromTestAuthority(const QString &folder, QString *error);
    // A chain (PEM, the server's certificate first) and its private key (PEM, RSA or EC) from files.
    static std::optional<StandinTls> fromFiles(const QString &certificateFile, const QString &keyFile, QString *error);
    // Where the test authority is kept unless the command line names another folder.
    static QString defaultAuthorityFolder();

    QSslConfiguration serverConfiguration() const;
};
