#pragma once

#include "Lib/WebSocket.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;
class TUuarioLogin;

// The notification check, without a window: it owns the messaging session, turns its frames into
// checks (folding a burst into one, never one inside another), asks the document API for the
// summary, keeps the socket step's failures in Brevora.log, and hands what it read to the one
// presenter installed on it. It never shows anything itself.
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
    using Presenter = std::function<void(const Notice &)>;

    // Reads the login and the entity from `settings` at every check.
    explicit NotificationCheck(const TUuarioLogin &settings, QObject *parent = nullptr);
    ~NotificationCheck() override;

    // Called with every summary read; what it raises leaves the check like a failed request.
    void setPresenter(Presenter presenter) { FPresenter = std::move(presenter); }

    // One check now: the summary, then the socket step. A failure of the summary leaves as an
    // exception with the text for the user.
    void checkNotifications();
    // A frame from the messaging server: a check follows once the dispatch is over.
    void onSocketMessage();
    // The next check connects anew (with the settings as they are then).
    void dropSocket() { FSocket.reset(); }

    TLmSocket *socket() const { return FSocket.get(); }
    // A frame still waits for its check (queued, or held back by a check that runs).
    bool socketCheckPending() const { return FSocketCheckPending; }

    // Frames that come while a check runs, or within foldInterval after one ended, wait for one check
    // at the end of that interval. Tests shorten it; the program keeps this.
    struct Timings
    {
        std::chrono::milliseconds foldInterval{1000};
    };
    static Timings &timingsForTests();

    // The summary for a login at an entity. An answer that is not JSON is no confirmation of
    // anything, so it fails like a refusal.
    static Summary readSummary(qint32 entidade, const QString &login);

private:
    void ensureSocket(qint32 entidade, const QString &login);
    void queueSocketCheck();
    void writeErrorLog(const QString &message);

    const TUuarioLogin &FUsuario;
    Presenter FPresenter;
    TLmSocket::Ptr FSocket;               // may be dropped while its Connect waits in an event loop
    bool FSocketCheckPending = false;     // a frame came after the last check began
    std::unique_ptr<QTimer> FSocketCheck; // runs while a frame's check waits to begin
    QElapsedTimer FSinceLastCheck;        // since the latest check ended
    int FChecksRunning = 0;               // checks on the stack (they nest in event loops)
};
