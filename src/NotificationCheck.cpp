#include "NotificationCheck.h"

#include "AppError.h"
#include "AppPaths.h"
#include "Pacing.h"
#include "RegularFile.h"
#include "SystemEvents.h"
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
    : QObject(parent), FUsuario(settings), FSystem(SystemEvents::create()), FSocketCheck(std::make_unique<QTimer>()),
      FRetry(std::make_unique<QTimer>()), FLinkNotice(std::make_unique<QTimer>())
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
    FRetry->setSingleShot(true);
    FRetry->setTimerType(Qt::PreciseTimer); // its offline waits are drawn: keep them apart
    connect(FRetry.get(), &QTimer::timeout, this, [this] { runHeldCheck(); });
    FLinkNotice->setSingleShot(true);
    connect(FLinkNotice.get(), &QTimer::timeout, this, &NotificationCheck::stateChanged);
    connect(FSystem.get(), &SystemEvents::resumed, this, &NotificationCheck::onResumed);
    connect(FSystem.get(), &SystemEvents::onlineChanged, this, &NotificationCheck::onOnlineChanged);
    if (!FSystem->online())
        setOffline(true);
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

void NotificationCheck::checkNotifications(Origin origin)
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
        FLastSuccess = QDateTime::currentDateTime();
        FHeldCheck = false;
        FRetry->stop();
        setOffline(false); // the document API answered: there is a network, whatever the system says
        emit stateChanged();
        emit noticeRead(Notice{summary.total, summary.name.value_or(login), summary.version, summary.urlUpdate});
    } catch (...) {
        summaryFailure = std::current_exception();
    }
    try {
        ensureSocket(entidade, login);
    } catch (...) {
        if (!summaryFailure)
            throw;
    }
    if (!summaryFailure)
        return;
    if (FOffline) {
        // Without a network by the system's word a failure says nothing the user does not know: it is
        // tried again at the offline pace, and at once when the network is back. But the system may be
        // wrong: once the spell has lasted a while, the timer's check lets one failure through.
        holdFailure(offlineRetryWait());
        if (origin == Origin::Period && !FOfflineToldOnce
            && std::chrono::milliseconds(FOfflineSince.elapsed()) >= timingsForTests().offlineQuiet) {
            FOfflineToldOnce = true;
            std::rethrow_exception(summaryFailure);
        }
        return;
    }
    if (justWoken()) {
        // While the network comes back after a wake: tried again soon.
        holdFailure(timingsForTests().wakeRetry);
        return;
    }
    if (origin == Origin::Period) {
        // The timer's box tells the user of this one: a held check would only tell again.
        FHeldCheck = false;
        FRetry->stop();
    }
    std::rethrow_exception(summaryFailure);
}

bool NotificationCheck::justWoken() const
{
    return FSinceWake.isValid() && std::chrono::milliseconds(FSinceWake.elapsed()) < timingsForTests().wakeGrace;
}

void NotificationCheck::holdFailure(std::chrono::milliseconds retry)
{
    FHeldCheck = true;
    if (!FRetry->isActive())
        FRetry->start(retry);
}

std::chrono::milliseconds NotificationCheck::offlineRetryWait() const
{
    Pacing &pacing = Pacing::shared();
    return pacing.timerInterval(pacing.offlineReconnectWait());
}

void NotificationCheck::setOffline(bool offline)
{
    if (FSocket)
        FSocket->setOfflinePace(offline);
    if (offline == FOffline)
        return;
    FOffline = offline;
    if (offline) {
        FOfflineSince.start();
        FOfflineToldOnce = false;
    }
}

void NotificationCheck::runHeldCheck()
{
    if (!FHeldCheck)
        return;
    if (FChecksRunning > 0) {
        FRetry->start(timingsForTests().wakeRetry); // after the one that runs now
        return;
    }
    FHeldCheck = false;
    try {
        checkNotifications();
    } catch (...) {
        // The network is up and the wait is over: this failure is the user's to see.
        emit heldCheckFailed();
    }
}

QDateTime NotificationCheck::linkDownSince() const
{
    return FLinkDownAt.isValid() && !FLinkNotice->isActive() ? FLinkDownAt : QDateTime();
}

void NotificationCheck::onLinkChange(bool up)
{
    const bool alreadyKnown = up ? FLinkUp : FLinkDownAt.isValid();
    if (alreadyKnown)
        return;
    FLinkUp = up;
    if (up) {
        FLinkDownAt = QDateTime();
        FLinkNotice->stop();
        // A connection that works outranks the system's word on the network.
        const bool wasOffline = FOffline;
        setOffline(false);
        // Back after an outage: whatever came while it was down is read now, a held check first. A
        // session that a check opened needs none: that check has just read the summary.
        if (FChecksRunning == 0) {
            if (wasOffline && FHeldCheck) {
                FRetry->start(0);
            } else {
                FSocketCheckPending = true;
                queueSocketCheck();
            }
        }
    } else {
        if (!FLinkDownAt.isValid())
            FLinkDownAt = QDateTime::currentDateTime();
        if (!FLinkNotice->isActive())
            FLinkNotice->start(timingsForTests().linkDownNotice);
    }
    emit stateChanged();
}

void NotificationCheck::onResumed()
{
    FSinceWake.start();
    // The user was away while it slept: an offline spell counts from now.
    if (FOffline)
        FOfflineSince.start();
    // No connection survives a sleep, whatever it still says: the session goes now, and the check
    // after the wake opens a new one.
    if (FSocket) {
        FSocket.reset();
        onLinkChange(false);
    }
    // The check that fell due while the machine slept, once the network answers: at once when the
    // system says it is back, a moment after the wake, or at the offline pace while it says otherwise.
    FHeldCheck = true;
    FRetry->start(FOffline ? offlineRetryWait() : timingsForTests().wakeSettle);
    emit resumed();
}

void NotificationCheck::onOnlineChanged(bool online)
{
    setOffline(!online);
    if (!online)
        return;
    // Back on a network: a held check runs now, otherwise a check reconnects the session and reads
    // what came meanwhile.
    if (FHeldCheck) {
        FRetry->start(0);
        return;
    }
    FSocketCheckPending = true;
    queueSocketCheck();
}

void NotificationCheck::ensureSocket(qint32 entidade, const QString &login)
{
    try {
        if (!FSocket) {
            // Every session of the same choice logs in under the same name: the server knows a client
            // by it, across wakes and reconnects alike.
            if (FClientName.isEmpty() || login != FClientLogin || entidade != FClientEntidade) {
                FClientName = login + QLatin1Char('_') + QString::number(entidade)
                              + QString::number(localTimeAsUtcSeconds()) + QStringLiteral("_desktop_orvianex");
                FClientLogin = login;
                FClientEntidade = entidade;
            }
            FSocket = TLmSocket::create(entidade, CodigoSistema, entidade, FClientName, entidade);
            FSocket->setOfflinePace(FOffline);
            FSocket->setOnLinkChange([this](bool up) { onLinkChange(up); });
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
