#pragma once

#include "DeferredRelease.h"
#include "Json.h"
#include "WebSocketComponent.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The member names are part of the protocol: incoming "type" texts are matched against them.
enum class TtypeMessage : quint8 { tmUnknow, tmPublic, tmPrivate, tmGroup, tmUser, tmGetall };
enum class TtypeProcesso : quint8 { tpNone, tpLogin, tpFile, tpInfo, tpCallReport, tpCallBack, tpEnvio };
enum class TtypeInfoVariantMessage : quint8 { tivNone, tivInfo, tivSucess, tivWarning, tivDanger };

// One outgoing message, before it becomes an envelope. A plain value: copied wherever it is passed.
struct TSendParams
{
    qint32 codSystem = 0;
    qint32 InternalEntity = 0;
    TtypeMessage typeMessage = TtypeMessage::tmUnknow;
    QString sendTo;
    QString body;
    TtypeProcesso TypeProcesso = TtypeProcesso::tpNone;
    TtypeInfoVariantMessage VariantType = TtypeInfoVariantMessage::tivNone;
    bool Owns = false;
    QString protocol;
    QString path;
    bool armazena = false;
    QString alias;
    QString prefixUser;
};

// Fills in the usual values; protocol, path and alias are left as they are.
void defaultSendParams(TSendParams &Aparams);

// A receive handler: the component object, the key it was registered under, the message type found in
// the text (255 names no member) and the message text.
using TonReceiveMessage = std::function<void(QObject *ASender, const QString &AKeyValue, TtypeMessage ATtypeMessage,
                                             const QString &Amessage)>;
using TonLoginfo = std::function<void(const QString &AInfo)>;
using TonErrorConnect = std::function<void(const QString &AMessage, const QString &AInfo1, const QString &AInfo2)>;
// Told whenever the session is found up (open) or down (lost, or an attempt to open it failed).
using TonLinkChange = std::function<void(bool AUp)>;

// The one WebSocket connection to the messaging server: connects and logs in, sends envelopes with a
// bounded retry, reconnects while not connected, and hands incoming text to the registered handlers.
//
// Release: Connect and SendMessage wait in local event loops, where anything else may run, the owner's
// decision to drop the session included. An owner that holds it through TLmSocket::Ptr may drop it
// anywhere: the deleter detaches the owner's handlers at once, and the object itself goes as
// DeferredRelease says.
class TLmSocket
{
public:
    struct Releaser
    {
        void operator()(TLmSocket *session) const noexcept;
    };
    using Ptr = std::unique_ptr<TLmSocket, Releaser>;
    static Ptr create(qint32 ACodigoSac, qint32 ACodSistema, qint32 AEntidade, const QString &AUser,
                      qint32 AinternalEntity);

    TLmSocket(qint32 ACodigoSac, qint32 ACodSistema, qint32 AEntidade, const QString &AUser, qint32 AinternalEntity);
    // Directly only when nothing of the session is on the stack; Ptr's deleter otherwise.
    virtual ~TLmSocket();
    TLmSocket(const TLmSocket &) = delete;
    TLmSocket &operator=(const TLmSocket &) = delete;

    bool Connect();
    void SendMessage(const TSendParams &Aparams);
    void addReceiveMessage(const QString &AKey, const TonReceiveMessage &AReceiveMessage);
    void removeReceiveMessage(const QString &AKey);
    void onConnected(QObject *Sender, qint32 StatusCode, const QString &Description);
    static bool isMaquinaLumora();

    // The envelope SendMessage writes for Aparams, member by member.
    JsonValue composeEnvelope(const TSendParams &Aparams) const;

    QHash<QString, TonReceiveMessage> &onReceiveMessages() { return FReceiveMessage; }
    WebSocketComponent *WebSocket() const;
    void setOnLoginfo(TonLoginfo AValue) { FonLoginfo = std::move(AValue); }
    void setOnConnectError(TonErrorConnect AValue) { FonErrorConnect = std::move(AValue); }
    qint32 timeout() const { return Ftimeout; }
    void setTimeout(qint32 AValue) { Ftimeout = AValue; }
    bool connected() const { return Fconnected; }

    void setOnLinkChange(TonLinkChange AValue) { FonLinkChange = std::move(AValue); }

    // A reconnect attempt waits (only while the session is down).
    bool reconnectTicking() const;
    // While the system says there is no network, the session still tries, at the slower offline pace:
    // the system's word may be wrong (an interface its network service does not manage reads as down).
    // The wait now running is drawn anew at the new pace.
    void setOfflinePace(bool AOffline);
    bool offlinePace() const { return FOfflinePace; }

    // Every wait before a reconnect attempt, the first after a drop or a failed attempt included, is
    // drawn anew from Pacing, so that sessions dropped together do not come back together.
    // The other waits: retryPause between send attempts; and the bounds every new component gets:
    // opening a connection may take handshake at most, and an open one that has been quiet for quiet is
    // pinged and dropped when no pong comes within pongWait. Tests shorten them; the program keeps these.
    struct Timings
    {
        std::chrono::milliseconds retryPause{3000};
        std::chrono::milliseconds handshake{10000};
        std::chrono::milliseconds quiet{60000};
        std::chrono::milliseconds pongWait{15000};
    };
    static Timings &timingsForTests();

private:
    static constexpr int RetryLimit = 10;
    static constexpr int ComponentTimeout = 100;

    static const Timings &timings();

    void makeSocket();
    void logInfo(const QString &AInfo) const;
    std::optional<JsonValue> toJSONValue(const QString &ABody) const;
    void onDataIn(QObject *Sender, int DataFormat, const QString &Text, const QByteArray &TextB, bool EOM);
    void onDisconnected(QObject *Sender, qint32 StatusCode, const QString &Description);
    void onError(QObject *Sender, qint32 ErrorCode, const QString &Description);
    void onLog(QObject *Sender, qint32 LogLevel, const QString &Message, const QString &LogType);
    void onReconnectTimer();
    void keepReconnecting(bool on);
    void startReconnectWait();
    void handleConnectError(const QString &AMessage, bool ANamesHost = false);
    void reportLink(bool AUp);
    void detachOwner();
    static void detachHandlers(WebSocketComponent &ASocket);

    qint32 FCodigoSac;
    qint32 FCodSistema;
    qint32 Fentidade;
    QString Fuser;
    QString FUrl;
    WebSocketComponent::Ptr FWebSocket;
    TonReceiveMessage FonReceiveMessage;
    TonLoginfo FonLoginfo;
    qint32 FcountSend = 0;
    QHash<QString, TonReceiveMessage> FReceiveMessage;
    TonErrorConnect FonErrorConnect;
    TonLinkChange FonLinkChange;
    qint32 Ftimeout = 0;
    bool Fconnected = false;
    std::unique_ptr<QTimer> FTimer;
    qint32 FinternalEntity;

    // Our own bookkeeping.
    int FConnectDepth = 0;    // Connect calls now on the stack
    DeferredRelease FRelease; // calls of this session now on the stack
    bool FDestroying = false;
    bool FOfflinePace = false;
};
