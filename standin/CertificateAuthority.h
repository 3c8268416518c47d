#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

// The stand-in's test certificate authority, kept in a folder of its own: its certificate
// (brevora-standin-ca.pem, to be trusted for a demonstration) and its key (brevora-standin-ca.key,
// readable by its owner only). It is made on first use and read back afterwards, so that a user trusts
// it once. It may only vouch for 127.0.0.1 and localhost (a name constraint), so that trusting it
// cannot make any other site look genuine. It issues the server certificate the stand-in serves.
//
// Qt cannot make certificates: this is done with OpenSSL's libcrypto. A build without it cannot issue
// (isAvailable() is false) and serves TLS only from certificate files given on the command line.
class CertificateAuthority
{
public:
    static constexpr char CertificateFileName[] = "brevora-standin-ca.pem";
    static constexpr char KeyFileName[] = "brevora-standin-ca.key";

    struct Issued
    {
        QSslCertificate certificate;
        QSslKey key;
    };

    static bool isAvailable();

    // Reads the authority from the folder, or makes it there when the folder holds none. Nothing and
    // a message when it can do neither.
    static std::optional<CertificateAuthority> openOrCreate(const QString &folder, QString *error);

    QString certificatePath() const { return m_certificatePath; }
    QSslCertificate certificate() const { return m_certificate; }

    // A new key and a certificate for 127.0.0.1 and localhost, valid from an hour ago for 90 days.
    std::optional<Issued> issueServerCertificate(QString *error) const;

private:
    CertificateAuthority(QString certificatePath, QSslCertificate certificate, QByteArray keyPem)
        : m_certificatePath(std::move(certificatePath)), m_certificate(std::move(certificate)),
          m_keyPem(std::move(keyPem))
    {}

    QString m_certificatePath;
    QSslCertificate m_certificate;
    QByteArray m_keyPem;
};
