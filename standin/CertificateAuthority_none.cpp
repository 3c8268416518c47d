/*
 * Stands in for the certificate authority when libcrypto is absent: availability is reported as
 * false, and both operations fail with one shared message.
 */
#include "CertificateAuthority.h"

// A build without OpenSSL's libcrypto cannot make certificates.

namespace {

QString unavailable()
{
    return QStringLiteral("this build of the stand-in cannot make certificates (it was built without OpenSSL); "
                          "give it a certificate with --tls-cert and --tls-key");
}

} // namespace

bool CertificateAuthority::isAvailable()
{
    return false;
}

// The folder is neither read nor created, and error must point to a string.
std::optional<CertificateAuthority> CertificateAuthority::openOrCreate(const QString &, QString *error)
{
    *error = unavailable();
    return std::nullopt;
}

std::optional<CertificateAuthority::Issued> CertificateAuthority::issueServerCertificate(QString *error) const
{
    *error = unavailable();
    return std::nullopt;
}
