#pragma once

#include "Lib/WebSocket.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QTimer;
class SystemEvents;
class TUuarioLogin;

// The notification check, without a window: it owns the messaging session, turns its frames into
// checks (folding a burst into one, never one inside another), asks the document API for the
// summary, keeps the socket step's failures in Brevora.log, and tells what it read through its
// signals. It never shows anything itself.
//
// It also keeps the session from going stale: a session that comes back after an outage is followed
// by a check, and a wake from sleep drops the session (it is dead by then) and checks once the network
// answers. The session keeps one client name for as long as the login and the entity stay.
//
// The system's word on the network is a hint, never a stop: while it says there is none, the session
// keeps trying at the offline pace, and a failed check is held back without a word and tried again at
// that pace; a connection or a summary that works ends that state at once, whatever the system says.
// A check that fails just after a wake is held back too, and tried again soon.
class NotificationCheck : public QObject
{
    Q_OBJECT

public:
    // The notification summary as the program reads it.
    struct Summary
    {
        qint32 total = 0;
        QString version;
        QString urlUpdate;
        std::optional<QString> name; // absent, or not a text
    };

    // What one check read, for the user: the count, the greeting's name (the login when the summary
    // names nobody), and the version and download the summary announces.
    struct Notice
    {
        qint32 total = 0;
        QString name;
        QString version;
        QString urlUpdate;
    };
    // Where a check comes from: the 5-minute timer, or anything else (a frame, a retry, another start).
    enum class Origin { Other, Period };

    // Reads the login and the entity from `settings` at every check.
    explicit NotificationCheck(const TUuarioLogin &settings, QObject *parent = nullptr);
    ~NotificationCheck() override;

    // One check now: the summary, then the socket step. A failure of the summary leaves as an
    // exception with the text for the user, unless it is held back (offline by the system's word, or
    // just woken): then the check is tried again later and nothing leaves. Offline, the first failing
    // check of the timer once that state has lasted offlineQuiet leaves all the same, once a spell:
    // the system may be wrong, and a failing server must not go unheard for good.
    void checkNotifications(Origin origin = Origin::Other);
    // The next check connects anew (with the settings as they are then).
    void dropSocket() { FSocket.reset(); }

    TLmSocket *socket() const { return FSocket.get(); }
    // The name the session logs in under: kept while the login and the entity stay.
    const QString &clientName() const { return FClientName; }
    // A frame still waits for its check (queued, or held back by a check that runs).
    bool socketCheckPending() const { return FSocketCheckPending; }
    // A failed check waits to be tried again.
    bool holdingFailure() const { return FHeldCheck; }
    // The system says there is no network, and nothing has worked since it said so.
    bool offline() const { return FOffline; }
    SystemEvents &systemEvents() const { return *FSystem; }

    // For the tray: when a summary was last read (invalid before the first), and since when the
    // messaging session has been down, once that has lasted linkDownNotice (invalid otherwise).
    QDateTime lastSuccess() const { return FLastSuccess; }
    QDateTime linkDownSince() const;

    // Frames that come while a check runs, or within foldInterval after one ended, wait for one check
    // at the end of that interval: a flood costs at most about four requests a second, while documents
    // that come a moment apart each show at once. After a wake, the first check waits wakeSettle (or
    // for the network to come up), a failed one is tried again every wakeRetry, and failures show
    // nothing for wakeGrace. The session counts as lost for the user once it has been down for
    // linkDownNotice. Offline by the system's word, failures show nothing until that has lasted
    // offlineQuiet. The waits drawn around a mean come from Pacing. Tests change them; the program
    // keeps these.
    struct Timings
    {
        std::chrono::milliseconds foldInterval{250};
        std::chrono::milliseconds wakeSettle{2000};
        std::chrono::milliseconds wakeRetry{3000};
        std::chrono::milliseconds wakeGrace{30000};
        std::chrono::milliseconds linkDownNotice{60000};
        std::chrono::milliseconds offlineQuiet{300000};
    };
    static Timings &timingsForTests();

    // The summary for a login at an entity. An answer that is not JSON is no confirmation of
    // anything, so it fails like a refusal.
    static Summary readSummary(qint32 entidade, const QString &login);

signals:
    // A check read a summary; what the user is to see of it.
    void noticeRead(const NotificationCheck::Notice &notice);
    // A check that was held back has failed for good: emitted inside the handler of that failure, so
    // std::current_exception() is what the user is to be told.
    void heldCheckFailed();
    // What the tray says of the check changed: a summary was read, or the session came or went.
    void stateChanged();
    // The system woke from sleep; the check that fell due is taken care of here.
    void resumed();

private:
    // A frame from the messaging server: a check follows once the dispatch is over.
    void onSocketMessage();
    void ensureSocket(qint32 entidade, const QString &login);
    void queueSocketCheck();
    void writeErrorLog(const QString &message);
    bool justWoken() const;
    void holdFailure(std::chrono::milliseconds retry);
    void runHeldCheck();
    void setOffline(bool offline);
    std::chrono::milliseconds offlineRetryWait() const;
    void onLinkChange(bool up);
    void onResumed();
    void onOnlineChanged(bool online);

    const TUuarioLogin &FUsuario;
    std::unique_ptr<SystemEvents> FSystem;
    TLmSocket::Ptr FSocket; // may be dropped while its Connect waits in an event loop
    QString FClientName;    // built for FClientLogin at FClientEntidade
    QString FClientLogin;
    qint32 FClientEntidade = 0;
    bool FSocketCheckPending = false;     // a frame came after the last check began
    std::unique_ptr<QTimer> FSocketCheck; // runs while a frame's check waits to begin
    QElapsedTimer FSinceLastCheck;        // since the latest check ended
    int FChecksRunning = 0;               // checks on the stack (they nest in event loops)
    bool FHeldCheck = false;              // a failed check waits for the network, or for its retry
    std::unique_ptr<QTimer> FRetry;       // runs while a held check waits for its next attempt
    QElapsedTimer FSinceWake;             // since the latest wake (invalid before one)
    bool FOffline = false;                // see offline()
    QElapsedTimer FOfflineSince;          // since this offline spell began, or the latest wake in it
    bool FOfflineToldOnce = false;        // this spell's one failure has been let through
    QDateTime FLastSuccess;
    bool FLinkUp = false;
    QDateTime FLinkDownAt;               // when the session was last found down (invalid while up)
    std::unique_ptr<QTimer> FLinkNotice; // tells the tray once the session has been down a while
};
