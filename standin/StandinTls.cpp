/*
 * Builds the certificate chain and private key that the servers present, either issued by a local
 * test authority or read from PEM files, and turns them into a QSslConfiguration. Both factories
 * return an empty optional on failure. The file one writes its reason through error without
 * checking the pointer, so it must not be null.
 */
#include "StandinTls.h"

#include "CertificateAuthority.h"

#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QStandardPaths>

std::optional<StandinTls> StandinTls::fromTestAuthority(const QString &folder, QString *error)
{
    const std::optional<CertificateAuthority> authority = CertificateAuthority::openOrCreate(folder, error);
    if (!authority)
        return std::nullopt;
    const std::optional<CertificateAuthority::Issued> issued = authority->issueServerCertificate(error);
    if (!issued)
        return std::nullopt;
    return StandinTls{{issued->certificate}, issued->key, authority->certificatePath()};
}

std::optional<StandinTls> StandinTls::fromFiles(const QString &certificateFile, const QString &keyFile, QString *error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(certificateFile);
        return std::nullopt;
    }
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(keyFile, file.errorString());
        return std::nullopt;
    }
    const QByteArray pem = file.readAll();
    // QSslKey has to be told the algorithm, so both are tried: an EC key gives a null RSA key on
    // the first pass and is accepted on the second. No passphrase is passed.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        const QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        // The empty authorityPath makes main() name the certificate file instead of an authority
        // to trust.
        if (!key.isNull())
            return StandinTls{chain, key, QString()};
    }
    *error = QStringLiteral("no unencrypted PEM private key (RSA or EC) in %1").arg(keyFile);
    return std::nullopt;
}

QString StandinTls::defaultAuthorityFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("tls"));
}

QSslConfiguration StandinTls::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    return configuration;
}
