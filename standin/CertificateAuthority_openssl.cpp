/*
 * Creates a small certificate authority with libcrypto, keeps it as two PEM files and issues
 * server certificates from it. openOrCreate() either reads the pair back and checks that it
 * belongs together, or generates and writes a new one; issueServerCertificate() then signs a fresh
 * key with the authority held in the object and writes nothing to disk. Both build their
 * certificates through makeCertificate(). PEM text is the bridge between OpenSSL and Qt types.
 * Helpers report an OpenSSL failure as null, empty or false, and the two public operations turn
 * that into a message.
 */
#include "CertificateAuthority.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// The pointer's type picks the matching free function, so one deleter serves each OpenSSL type
// held in Owned. A further type needs its own overload here first.
struct OpenSslFree
{
    void operator()(X509 *p) const { X509_free(p); }
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
    void operator()(BIO *p) const { BIO_free(p); }
    void operator()(BIGNUM *p) const { BN_free(p); }
    void operator()(X509_EXTENSION *p) const { X509_EXTENSION_free(p); }
};
template<typename T>
using Owned = std::unique_ptr<T, OpenSslFree>;

constexpr long Day = 24 * 60 * 60;
constexpr int AuthorityDays = 3650;
constexpr int ServerDays = 90;

// Everything a certificate can vouch for: the stand-in listens on 127.0.0.1 only.
const char LoopbackNames[] = "IP:127.0.0.1,DNS:localhost";
const char LoopbackConstraints[] = "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost";

// Takes the oldest queued error, usually the nearest to the cause, and empties the rest of the
// queue so that it cannot turn up in a later message. With nothing queued, the plain text stands
// alone.
QString openSslError(const char *what)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QString::fromLatin1(what);
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QStringLiteral("%1 (%2)").arg(QLatin1String(what), QLatin1String(text));
}

QByteArray readBio(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the bytes are copied here before the caller frees
    // the BIO.
    return QByteArray(data, size);
}

QByteArray certificatePem(X509 *certificate)
{
    const Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    return readBio(bio.get());
}

QByteArray keyPem(EVP_PKEY *key)
{
    const Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // The null cipher leaves the key unencrypted in the PEM text, so only the permissions given to
    // the key file restrict who can read it.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return readBio(bio.get());
}

Owned<X509> readCertificate(const QByteArray &pem)
{
    // The BIO reads pem's bytes in place without copying them; pem must stay alive until the parse
    // is done. Text that does not parse gives null.
    const Owned<BIO> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return Owned<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Owned<EVP_PKEY> readKey(const QByteArray &pem)
{
    const Owned<BIO> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    return Owned<EVP_PKEY>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The context gives OpenSSL the certificates that some values are computed from: "hash" needs the
// subject's public key and "keyid:always" the issuer's key identifier. Both must be set before
// this is called. X509_add_ext() stores a copy, so the extension is still freed here.
bool addExtension(X509 *certificate, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate for subjectKey, signed by signingKey in the name of issuer (itself when null).
Owned<X509> makeCertificate(EVP_PKEY *subjectKey, const char *commonName, X509 *issuer, EVP_PKEY *signingKey,
                            int validDays, const std::vector<std::pair<int, const char *>> &extensions)
{
    Owned<X509> certificate(X509_new());
    const Owned<BIGNUM> serial(BN_new());
    // The version field counts from zero, so 2 means X.509 version 3, the one that allows
    // extensions. The 127 random bits fit in 16 bytes as a positive number and make it very
    // unlikely that two certificates of one issuer share a serial.
    if (!certificate || !serial || X509_set_version(certificate.get(), 2) != 1
        || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1
        || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())))
        return nullptr;
    // An hour of slack for clocks that differ a little.
    if (!X509_time_adj_ex(X509_getm_notBefore(certificate.get()), 0, -60 * 60, nullptr)
        || !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validDays, 0, nullptr)
        || X509_set_pubkey(certificate.get(), subjectKey) != 1)
        return nullptr;
    // This pointer belongs to the certificate: entries added to it change the subject directly,
    // and it must not be freed. For a self-signed certificate the same name is copied as the
    // issuer, so that step has to follow both entries.
    X509_NAME *name = X509_get_subject_name(certificate.get());
    const auto text = reinterpret_cast<const unsigned char *>(commonName);
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("Brevora stand-in"), -1, -1, 0)
            != 1
        || X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, text, -1, -1, 0) != 1
        || X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name) != 1)
        return nullptr;
    for (const auto &[nid, value] : extensions) {
        // A self-signed certificate acts as its own issuer here too. The public key is already in
        // place, as the key identifiers require.
        if (!addExtension(certificate.get(), issuer ? issuer : certificate.get(), nid, value))
            return nullptr;
    }
    // Signing comes last because the signature covers all the fields above; a change after it
    // would make the certificate invalid. The call returns the signature's length, or 0 on
    // failure.
    if (X509_sign(certificate.get(), signingKey, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

// The algorithm is fixed to RSA to match EVP_RSA_gen() below; another kind of key would need a
// change in both places.
QSslKey toQtKey(const QByteArray &pem)
{
    return QSslKey(pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
}

bool readFile(const QString &path, QByteArray *contents)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *contents = file.readAll();
    return true;
}

} // namespace

bool CertificateAuthority::isAvailable()
{
    return true;
}

std::optional<CertificateAuthority> CertificateAuthority::openOrCreate(const QString &folder, QString *error)
{
    const QDir dir(folder);
    const QString certificatePath = dir.absoluteFilePath(QLatin1String(CertificateFileName));
    const QString keyPath = dir.absoluteFilePath(QLatin1String(KeyFileName));

    // One file is enough to count as an existing authority. If only the key is there, reading the
    // certificate fails and the caller gets a message, instead of a new pair silently replacing
    // what a user may already trust.
    if (QFile::exists(certificatePath) || QFile::exists(keyPath)) {
        QByteArray certificateText, keyText;
        if (!readFile(certificatePath, &certificateText) || !readFile(keyPath, &keyText)) {
            *error = QStringLiteral("cannot read the test authority in %1 (remove the folder to make a new one)")
                         .arg(dir.absolutePath());
            return std::nullopt;
        }
        const Owned<X509> certificate = readCertificate(certificateText);
        const Owned<EVP_PKEY> key = readKey(keyText);
        // The last test compares the key with the certificate's public key. A key from another
        // authority would parse well, yet sign certificates that do not verify against this one.
        if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) {
            *error = QStringLiteral("the test authority in %1 is damaged (remove the folder to make a new one)")
                         .arg(dir.absolutePath());
            return std::nullopt;
        }
        return CertificateAuthority(certificatePath, QSslCertificate(certificatePem(certificate.get())), keyText);
    }

    const Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
    // A null issuer together with the authority's own key makes this self-signed. pathlen:0 lets
    // it sign server certificates but no further authorities below it.
    const Owned<X509> certificate =
        key ? makeCertificate(key.get(), "Brevora stand-in test authority", nullptr, key.get(), AuthorityDays,
                              {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                               {NID_key_usage, "critical,keyCertSign,cRLSign"},
                               {NID_name_constraints, LoopbackConstraints},
                               {NID_subject_key_identifier, "hash"}})
            : nullptr;
    const QByteArray certificateText = certificate ? certificatePem(certificate.get()) : QByteArray();
    const QByteArray keyText = key ? keyPem(key.get()) : QByteArray();
    // Key and certificate are both complete in memory before the disk is touched, so a failure up
    // to here leaves no files behind.
    if (certificateText.isEmpty() || keyText.isEmpty()) {
        *error = openSslError("cannot make the test authority");
        return std::nullopt;
    }

    if (!QDir().mkpath(dir.absolutePath())) {
        *error = QStringLiteral("cannot make the folder %1").arg(dir.absolutePath());
        return std::nullopt;
    }
    // The key first, made readable by its owner only from the start; the certificate last, whole or not
    // at all, so that a certificate file always has its key beside it.
    QFile keyFile(keyPath);
    // NewOnly refuses a file that has appeared since the check above, so two processes starting
    // together cannot overwrite each other's key. flush() brings a write error out here, while it
    // can still be reported.
    if (!keyFile.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || keyFile.write(keyText) != keyText.size() || !keyFile.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(keyPath, keyFile.errorString());
        return std::nullopt;
    }
    keyFile.close();
    QSaveFile certificateFile(certificatePath);
    if (!certificateFile.open(QIODevice::WriteOnly) || certificateFile.write(certificateText) != certificateText.size()
        || !certificateFile.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(certificatePath, certificateFile.errorString());
        return std::nullopt;
    }
    return CertificateAuthority(certificatePath, QSslCertificate(certificateText), keyText);
}

std::optional<CertificateAuthority::Issued> CertificateAuthority::issueServerCertificate(QString *error) const
{
    const Owned<X509> authority = readCertificate(m_certificate.toPem());
    // A PEM text that cannot be read gives null, which skips the signing below and ends in the
    // same error as a failure to generate the key.
    const Owned<EVP_PKEY> authorityKey = readKey(m_keyPem);
    const Owned<EVP_PKEY> key(EVP_RSA_gen(2048));
    // The alternative names must stay within the authority's name constraint, or clients would
    // reject the chain. They also carry the host check, which modern clients make against these
    // names and not the common name. "keyid:always" relies on the subject key identifier that
    // openOrCreate() puts in the authority.
    const Owned<X509> certificate =
        authority && authorityKey && key
            ? makeCertificate(key.get(), "Brevora stand-in", authority.get(), authorityKey.get(), ServerDays,
                              {{NID_basic_constraints, "critical,CA:FALSE"},
                               {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                               {NID_ext_key_usage, "serverAuth"},
                               {NID_subject_alt_name, LoopbackNames},
                               {NID_subject_key_identifier, "hash"},
                               {NID_authority_key_identifier, "keyid:always"}})
            : nullptr;
    const QByteArray certificateText = certificate ? certificatePem(certificate.get()) : QByteArray();
    const QByteArray keyText = key ? keyPem(key.get()) : QByteArray();
    if (certificateText.isEmpty() || keyText.isEmpty()) {
        *error = openSslError("cannot issue the server certificate");
        return std::nullopt;
    }
    return Issued{QSslCertificate(certificateText), toQtKey(keyText)};
}
