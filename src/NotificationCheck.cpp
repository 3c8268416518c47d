#include "NotificationCheck.h"

#include "AppError.h"
#include "AppPaths.h"
#include "RegularFile.h"
#include "UuarioLogin.h"
#include "controllers/gw.h"

#include <QDateTime>
#include <QDir>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

namespace {

constexpr qint32 CodigoSistema = 119;

// Seconds since 1970 of the local wall-clock time read as if it were UTC, as the messaging server
// expects in client names.
qint64 localTimeAsUtcSeconds()
{
    const QDateTime local = QDateTime::currentDateTime();
    return QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch();
}

// A member of the summary read as text. One of another kind ("name": 123) counts as absent.
std::optional<QString> summaryText(const JsonValue &summary, QStringView key)
{
    const JsonValue *value = summary.find(key);
    if (value && value->isString())
        return value->text();
    return std::nullopt;
}

} // namespace

NotificationCheck::NotificationCheck(const TUuarioLogin &settings, QObject *parent)
    : QObject(parent), FUsuario(settings), FSocketCheck(std::make_unique<QTimer>())
{
    FSocketCheck->setSingleShot(true);
    connect(FSocketCheck.get(), &QTimer::timeout, this, [this] {
        if (!FSocketCheckPending || FChecksRunning > 0)
            return;
        try {
            checkNotifications();
        } catch (...) {
            // As on every socket path: the messaging client shows nothing of a failed check.
        }
    });
}

NotificationCheck::~NotificationCheck() = default;

NotificationCheck::Timings &NotificationCheck::timingsForTests()
{
    static Timings values;
    return values;
}

void NotificationCheck::onSocketMessage()
{
    // A burst of frames makes a few checks, not one blocking request per frame: the check runs once the
    // dispatch is over, and every frame that comes before it begins, while another check runs or soon
    // after one, folds into it. The last frame of a burst always has a check after it.
    FSocketCheckPending = true;
    queueSocketCheck();
}

void NotificationCheck::queueSocketCheck()
{
    if (!FSocketCheckPending || FSocketCheck->isActive() || FChecksRunning > 0)
        return;
    // The first frame after a quiet spell is checked at once; one close after a check waits out the
    // rest of the fold interval, gathering those that follow it.
    std::chrono::milliseconds wait{0};
    if (FSinceLastCheck.isValid())
        wait = std::max(std::chrono::milliseconds(0),
                        timingsForTests().foldInterval - std::chrono::milliseconds(FSinceLastCheck.elapsed()));
    FSocketCheck->start(wait);
}

void NotificationCheck::checkNotifications()
{
    FSocketCheckPending = false; // this check answers every frame so far
    ++FChecksRunning;
    const auto leave = qScopeGuard([this] {
        if (--FChecksRunning == 0) {
            FSinceLastCheck.start();
            queueSocketCheck();
        }
    });

    const qint32 entidade = FUsuario.entidade();
    const QString login = FUsuario.Login();
    if (entidade <= 0 || login.isEmpty())
        return;

    // The summary goes first and the socket step after it, whatever became of the summary: a messaging
    // server that is slow to open the connection must never hold the notification up.
    std::exception_ptr summaryFailure;
    try {
        const Summary summary = readSummary(entidade, login);
        if (FPresenter)
            FPresenter(Notice{summary.total, summary.name.value_or(login), summary.version, summary.urlUpdate});
    } catch (...) {
        summaryFailure = std::current_exception();
    }
    try {
        ensureSocket(entidade, login);
    } catch (...) {
        if (!summaryFailure)
            throw;
    }
    if (summaryFailure)
        std::rethrow_exception(summaryFailure);
}

void NotificationCheck::ensureSocket(qint32 entidade, const QString &login)
{
    try {
        const QString clientName = login + QLatin1Char('_') + QString::number(entidade)
                                   + QString::number(localTimeAsUtcSeconds()) + QStringLiteral("_desktop_orvianex");
        if (!FSocket) {
            FSocket = TLmSocket::create(entidade, CodigoSistema, entidade, clientName, entidade);
            FSocket->addReceiveMessage(QStringLiteral("all"), [this](QObject *, const QString &, TtypeMessage,
                                                                     const QString &) { onSocketMessage(); });
        }
        // Connect waits in an event loop of its own, where a click on ENTRAR may drop the client.
        if (!FSocket->connected())
            FSocket->Connect();
    } catch (const AppError &e) {
        writeErrorLog(e.message());
    } catch (const std::exception &e) {
        writeErrorLog(QString::fromLocal8Bit(e.what()));
    }
}

NotificationCheck::Summary NotificationCheck::readSummary(qint32 entidade, const QString &login)
{
    const std::unique_ptr<JsonValue> answer = TGwController::getNotification(entidade, login);
    if (!answer)
        throw AppError(TGwController::CommunicationFailure);
    Summary summary;
    summary.total = answer->tryInt32(u"total").value_or(0);
    summary.version = summaryText(*answer, u"version").value_or(QString());
    summary.urlUpdate = summaryText(*answer, u"urlUpdate").value_or(QString());
    summary.name = summaryText(*answer, u"name");
    return summary;
}

void NotificationCheck::writeErrorLog(const QString &message)
{
    const QString path = QDir(settingsFolder()).filePath(QStringLiteral("Brevora.log"));
    RegularFile file(path); // a FIFO or a device in its place must not hold the program up
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(message.toUtf8()) < 0)
        throw AppError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}
