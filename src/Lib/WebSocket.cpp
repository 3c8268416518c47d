#include "Lib/WebSocket.h"

#include "AppError.h"
#include "BuildSettings.h"
#include "Environment.h"
#include "Pacing.h"
#include "Trim.h"

#include <QScopeGuard>
#include <QTimer>

#include <array>
#include <thread>

namespace {

bool isBlank(const QString &AText)
{
    return trimControl(AText).isEmpty();
}

QString errorText(const std::exception &AError)
{
    if (const auto *appError = dynamic_cast<const AppError *>(&AError))
        return appError->message();
    return QString::fromUtf8(AError.what());
}

// Member names of TtypeMessage in ordinal order; incoming "type" texts are looked up here.
constexpr std::array<const char *, 6> TypeMessageNames{"tmUnknow", "tmPublic", "tmPrivate",
                                                       "tmGroup",  "tmUser",   "tmGetall"};

// What the envelope says for each enumerator, in ordinal order; nullptr where it says nothing.
constexpr std::array<const char *, 6> EnvelopeTypeNames{nullptr,     "public_msg", "private_msg",
                                                        "group_msg", "username",   "getAll"};
constexpr std::array<const char *, 5> VariantNames{nullptr, "info", "success", "warning", "danger"};
// Every process is a "typeProcess" but the file sending, which has a member of its own.
struct ProcessMember
{
    const char *key;
    const char *value;
};
constexpr std::array<ProcessMember, 7> ProcessMembers{{{"typeProcess", "info"},
                                                       {"typeProcess", "login"},
                                                       {"typeProcess", "file"},
                                                       {"typeProcess", "info"},
                                                       {"typeProcess", "callReport"},
                                                       {"typeProcess", "callBack"},
                                                       {"processo", "ENVIO"}}};

static_assert(EnvelopeTypeNames.size() == std::size_t(TtypeMessage::tmGetall) + 1);
static_assert(VariantNames.size() == std::size_t(TtypeInfoVariantMessage::tivDanger) + 1);
static_assert(ProcessMembers.size() == std::size_t(TtypeProcesso::tpEnvio) + 1);

// The entry of `table` for an enumerator; an empty one for a value outside the enumeration.
template<typename Entry, std::size_t Size, typename Enum>
Entry tableEntry(const std::array<Entry, Size> &table, Enum value)
{
    const auto index = static_cast<std::size_t>(value);
    return index < Size ? table[index] : Entry{};
}

// True only for ASCII letters differing in case: QString's case folding would also match other letters.
bool sameIgnoringAsciiCase(const QString &ALeft, const char *ARight)
{
    const QLatin1String right(ARight);
    if (ALeft.size() != right.size())
        return false;
    for (qsizetype i = 0; i < ALeft.size(); ++i) {
        char16_t a = ALeft.at(i).unicode();
        char16_t b = static_cast<unsigned char>(right.at(i).toLatin1());
        if (a >= u'A' && a <= u'Z')
            a = a - u'A' + u'a';
        if (b >= u'A' && b <= u'Z')
            b = b - u'A' + u'a';
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

void defaultSendParams(TSendParams &Aparams)
{
    Aparams.InternalEntity = 0;
    Aparams.codSystem = -1;
    Aparams.typeMessage = TtypeMessage::tmPrivate;
    Aparams.sendTo.clear();
    Aparams.body.clear();
    Aparams.TypeProcesso = TtypeProcesso::tpInfo;
    Aparams.VariantType = TtypeInfoVariantMessage::tivInfo;
    Aparams.Owns = false;
    Aparams.armazena = false;
    Aparams.prefixUser.clear();
}

TLmSocket::Ptr TLmSocket::create(qint32 ACodigoSac, qint32 ACodSistema, qint32 AEntidade, const QString &AUser,
                                 qint32 AinternalEntity)
{
    return Ptr(new TLmSocket(ACodigoSac, ACodSistema, AEntidade, AUser, AinternalEntity));
}

void TLmSocket::Releaser::operator()(TLmSocket *session) const noexcept
{
    // Nothing reaches the owner any more and nothing starts anew; the session itself goes as
    // DeferredRelease says.
    session->FDestroying = true;
    session->detachOwner();
    session->FRelease.release([session] { std::unique_ptr<TLmSocket> self(session); });
}

TLmSocket::TLmSocket(qint32 ACodigoSac, qint32 ACodSistema, qint32 AEntidade, const QString &AUser,
                     qint32 AinternalEntity)
    : FCodigoSac(ACodigoSac), FCodSistema(ACodSistema), Fentidade(AEntidade), Fuser(AUser),
      FinternalEntity(AinternalEntity)
{
    FTimer = std::make_unique<QTimer>();
    FTimer->setSingleShot(true); // every wait is drawn anew
    // A coarse timer rounds its wait to the system clock's beat, which lines up the copies that share
    // one clock (a terminal server's sessions) however their waits were drawn.
    FTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] { onReconnectTimer(); });
    startReconnectWait();
    makeSocket();
}

TLmSocket::~TLmSocket()
{
    FDestroying = true;
    WebSocketComponent::Ptr socket = std::move(FWebSocket);
    if (socket) {
        detachHandlers(*socket);
        try {
            if (Fconnected)
                socket->Disconnect();
        } catch (const std::exception &) {
            // Going away regardless.
        }
        socket.reset();
    }
    FReceiveMessage.clear();
    FTimer.reset();
}

void TLmSocket::detachOwner()
{
    FReceiveMessage.clear();
    FonReceiveMessage = nullptr;
    FonLoginfo = nullptr;
    FonErrorConnect = nullptr;
    FonLinkChange = nullptr;
    FTimer->stop();
}

WebSocketComponent *TLmSocket::WebSocket() const
{
    return FWebSocket.get();
}

TLmSocket::Timings &TLmSocket::timingsForTests()
{
    static Timings values;
    return values;
}

const TLmSocket::Timings &TLmSocket::timings()
{
    return timingsForTests();
}

bool TLmSocket::reconnectTicking() const
{
    return FTimer->isActive();
}

bool TLmSocket::isMaquinaLumora()
{
    return ::isMaquinaLumora();
}

void TLmSocket::detachHandlers(WebSocketComponent &ASocket)
{
    ASocket.OnDataIn = nullptr;
    ASocket.OnDisconnected = nullptr;
    ASocket.OnError = nullptr;
    ASocket.OnConnected = nullptr;
    ASocket.OnLog = nullptr;
}

void TLmSocket::makeSocket()
{
    WebSocketComponent::Ptr old = std::move(FWebSocket);
    if (old) {
        try {
            old->Interrupt();
        } catch (const std::exception &error) {
            logInfo(QStringLiteral("[TLmSocket.makeSocket]") + errorText(error));
        }
    }

    // The new component is made before the old one is let go, so it never takes the old one's place in
    // memory: a handler that compares the sender of its messages can tell the two connections apart.
    WebSocketComponent::Ptr socket = WebSocketComponent::create();
    socket->Reset();
    socket->OnDataIn = [this](QObject *Sender, int DataFormat, const QString &Text, const QByteArray &TextB, bool EOM) {
        onDataIn(Sender, DataFormat, Text, TextB, EOM);
    };
    socket->OnDisconnected = [this](QObject *Sender, int StatusCode, const QString &Description) {
        onDisconnected(Sender, StatusCode, Description);
    };
    socket->OnError = [this](QObject *Sender, int ErrorCode, const QString &Description) {
        onError(Sender, ErrorCode, Description);
    };
    socket->setTimeout(ComponentTimeout);
    socket->setHandshakeTimeout(timings().handshake);
    socket->setLivenessCheck(timings().quiet, timings().pongWait);
    socket->OnConnected = [this](QObject *Sender, int StatusCode, const QString &Description) {
        onConnected(Sender, StatusCode, Description);
    };
    socket->OnLog = [this](QObject *Sender, int LogLevel, const QString &Message, const QString &LogType) {
        onLog(Sender, LogLevel, Message, LogType);
    };

    if (old) {
        try {
            // The component goes once nothing of it is on the stack any more (it may be inside one of
            // its own events right now).
            old.reset();
        } catch (const std::exception &error) {
            logInfo(QStringLiteral("[TLmSocket.makeSocket]") + errorText(error));
        }
    }
    FWebSocket = std::move(socket);
}

bool TLmSocket::Connect()
{
    const DeferredRelease::Scope busy(FRelease);
    // Marks a Connect on the stack: its component waits in a local event loop, where a reconnect tick
    // must not replace it.
    ++FConnectDepth;
    const auto leave = qScopeGuard([this] { --FConnectDepth; });

    TSendParams params;
    Fconnected = false;
    // A Connect that leaves the session down, by a throw too, leaves the reconnect ticks running.
    const auto keepTrying = qScopeGuard([this] {
        if (!Fconnected) {
            keepReconnecting(true);
            reportLink(false);
        }
    });
    try {
        FUrl = Environment::address(Environment::Service::Messaging);
        WebSocketComponent *const socket = FWebSocket.get();
        if (!socket)
            throw AppError(QStringLiteral("No websocket component."));
        socket->Connect(FUrl);

        defaultSendParams(params);
        params.codSystem = FCodSistema;
        params.InternalEntity = FinternalEntity;
        params.typeMessage = TtypeMessage::tmUser;
        SendMessage(params);
    } catch (const ConnectError &error) {
        handleConnectError(error.message(), error.namesHost());
    } catch (const std::exception &error) {
        handleConnectError(errorText(error));
    }
    return Fconnected;
}

void TLmSocket::handleConnectError(const QString &AMessage, bool ANamesHost)
{
    if (AMessage.contains(QLatin1String("the websocket is already connected"), Qt::CaseInsensitive)) {
        // The live connection stays; only the flag cleared at the start of Connect has to be put back.
        Fconnected = true;
        return;
    }
    // The network layer's own words are in Portuguese: a failure that concerns the host says so
    // itself, besides the English word.
    if (ANamesHost || AMessage.contains(QLatin1String("host"), Qt::CaseInsensitive))
        throw AppError(QStringLiteral("Falha de conexão com o Socket de mensageria: ") + AMessage);
    if (FonErrorConnect)
        FonErrorConnect(AMessage, QString(), QString());
    else
        logInfo(QStringLiteral("TLmSocket.Connect=> ") + AMessage);
}

void TLmSocket::SendMessage(const TSendParams &Aparams)
{
    const DeferredRelease::Scope busy(FRelease);
    const TSendParams params = Aparams;
    // The shared counter is reset by every successful send, the login of a nested Connect included, so
    // it alone does not bound the retries of this one message: the local count does. A send made from
    // inside a Connect (the login) does not start another Connect, so the nesting stays one level deep.
    int attempts = 0;
    for (;;) {
        try {
            const JsonValue envelope = composeEnvelope(params);
            if (!Fconnected && FConnectDepth == 0)
                Connect();
            WebSocketComponent *const socket = FWebSocket.get();
            if (!socket)
                throw AppError(QStringLiteral("No websocket component."));
            socket->SendText(toWireJson(envelope));
            FcountSend = 0;
            return;
        } catch (const std::exception &error) {
            logInfo(QStringLiteral("TLmSocket.SendMessage[error(%1)]=>%2").arg(FcountSend).arg(errorText(error)));
            if (FDestroying)
                return;
            if (const std::chrono::milliseconds pause = timings().retryPause; pause.count() > 0)
                std::this_thread::sleep_for(pause); // blocks like Sleep: no events run meanwhile
            ++attempts;
            const int count = ++FcountSend;
            if (count >= RetryLimit || attempts >= RetryLimit)
                return;
        }
    }
}

std::optional<JsonValue> TLmSocket::toJSONValue(const QString &ABody) const
{
    try {
        if (std::optional<JsonValue> parsed = parseJson(ABody))
            return parsed;
        return JsonValue::fromString(ABody);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

JsonValue TLmSocket::composeEnvelope(const TSendParams &Aparams) const
{
    JsonValue envelope = JsonValue::object();
    const auto text = [](const QString &AValue) { return JsonValue::fromString(AValue); };

    const TtypeMessage type = Aparams.typeMessage;
    if (const char *name = tableEntry(EnvelopeTypeNames, type))
        envelope.add(QStringLiteral("type"), text(QLatin1String(name)));
    if (type == TtypeMessage::tmPrivate) {
        envelope.add(QStringLiteral("username"), text(trimControl(Aparams.prefixUser) + Aparams.sendTo));
        envelope.add(QStringLiteral("clientId"), text(QStringLiteral("0c")));
    } else if (type == TtypeMessage::tmUser) {
        envelope.add(QStringLiteral("text"), text(Fuser));
    }
    // A group message names its entity even when none is set; the addressed ones only a real one.
    if (type == TtypeMessage::tmGroup
        || ((type == TtypeMessage::tmPrivate || type == TtypeMessage::tmUser) && Fentidade > 0))
        envelope.add(QStringLiteral("entCodigo"), JsonValue::fromInt(Fentidade));

    if (const char *variant = tableEntry(VariantNames, Aparams.VariantType))
        envelope.add(QStringLiteral("variant"), text(QLatin1String(variant)));

    const ProcessMember process = tableEntry(ProcessMembers, Aparams.TypeProcesso);
    if (process.key)
        envelope.add(QLatin1String(process.key), text(QLatin1String(process.value)));

    envelope.add(QStringLiteral("alias"), text(Aparams.alias));
    if (Aparams.InternalEntity > 0)
        envelope.add(QStringLiteral("internalEntity"), JsonValue::fromInt(Aparams.InternalEntity));
    if (!isBlank(Aparams.protocol))
        envelope.add(QStringLiteral("protocol"), text(Aparams.protocol));
    if (!isBlank(Aparams.path))
        envelope.add(QStringLiteral("path"), text(Aparams.path));
    envelope.add(QStringLiteral("clientUsername"), text(Fuser));
    envelope.add(QStringLiteral("auth"), text(BuildSettings::socketAuthToken()));
    if (Aparams.codSystem > 0)
        envelope.add(QStringLiteral("sistema"), JsonValue::fromInt(Aparams.codSystem));
    else if (Aparams.codSystem < 0)
        envelope.add(QStringLiteral("sistema"), JsonValue::fromInt(FCodigoSac));
    if (!isBlank(Aparams.body)) {
        if (std::optional<JsonValue> message = toJSONValue(Aparams.body)) {
            envelope.add(Aparams.TypeProcesso == TtypeProcesso::tpEnvio ? QStringLiteral("fileNames")
                                                                        : QStringLiteral("message"),
                         std::move(*message));
        }
    }
    if (Aparams.armazena)
        envelope.add(QStringLiteral("armazena"), JsonValue::fromBool(true));
    return envelope;
}

void TLmSocket::addReceiveMessage(const QString &AKey, const TonReceiveMessage &AReceiveMessage)
{
    FReceiveMessage.insert(AKey, AReceiveMessage);
}

void TLmSocket::removeReceiveMessage(const QString &AKey)
{
    FReceiveMessage.remove(AKey);
}

void TLmSocket::onDataIn(QObject *Sender, int DataFormat, const QString &Text, const QByteArray &TextB, bool EOM)
{
    Q_UNUSED(DataFormat)
    Q_UNUSED(TextB)
    Q_UNUSED(EOM)
    const DeferredRelease::Scope busy(FRelease);
    QObject *const component = Sender ? Sender : WebSocket();

    if (Text == QLatin1String("ping")) {
        try {
            if (WebSocketComponent *const socket = FWebSocket.get())
                socket->SendText(QStringLiteral("pong"));
        } catch (const std::exception &) {
            // A lost pong is answered by the server's next ping.
        }
        return;
    }

    const std::optional<JsonValue> parsed = parseJson(Text);
    TtypeMessage type = TtypeMessage::tmUnknow;
    QString message = Text;
    if (parsed) {
        if (!parsed->isObject())
            throw ConversionError(QStringLiteral("Invalid class typecast: the message is JSON but not an object"));
        const QString typeName = parsed->tryString(u"type").value_or(QStringLiteral("tmUnknow"));
        type = TtypeMessage(255);
        for (std::size_t i = 0; i < TypeMessageNames.size(); ++i) {
            if (sameIgnoringAsciiCase(typeName, TypeMessageNames[i])) {
                type = static_cast<TtypeMessage>(i);
                break;
            }
        }
        message = toWireJson(*parsed);
    }

    // Keys are taken up front, so a handler that changes the registry cannot upset the walk.
    const QList<QString> keys = FReceiveMessage.keys();
    for (const QString &key : keys) {
        const auto found = FReceiveMessage.constFind(key);
        if (found == FReceiveMessage.constEnd())
            continue;
        FonReceiveMessage = found.value();
        if (!FonReceiveMessage)
            continue;
        const TonReceiveMessage handler = FonReceiveMessage;
        handler(component, key, type, message); // an error stops this message's remaining handlers
    }
}

void TLmSocket::onConnected(QObject *Sender, qint32 StatusCode, const QString &Description)
{
    Q_UNUSED(Sender)
    Q_UNUSED(StatusCode)
    Q_UNUSED(Description)
    Fconnected = true;
    keepReconnecting(false);
    reportLink(true);
}

void TLmSocket::onDisconnected(QObject *Sender, qint32 StatusCode, const QString &Description)
{
    Q_UNUSED(Sender)
    Fconnected = false;
    keepReconnecting(true);
    logInfo(QStringLiteral("StatusCode: %1 Description: %2").arg(StatusCode).arg(Description));
    reportLink(false);
}

void TLmSocket::onError(QObject *Sender, qint32 ErrorCode, const QString &Description)
{
    Q_UNUSED(Sender)
    Q_UNUSED(ErrorCode)
    if (FonLoginfo)
        FonLoginfo(Description);
}

void TLmSocket::onLog(QObject *Sender, qint32 LogLevel, const QString &Message, const QString &LogType)
{
    Q_UNUSED(Sender)
    Q_UNUSED(LogLevel)
    Q_UNUSED(LogType)
    if (FonLoginfo)
        FonLoginfo(Message);
}

void TLmSocket::logInfo(const QString &AInfo) const
{
    if (FonLoginfo)
        FonLoginfo(AInfo);
}

void TLmSocket::keepReconnecting(bool on)
{
    // The waits run only while the session is down, so a connected program has no wake-ups of its own.
    // A released session waits for nothing any more.
    if (!on || FRelease.pending() || FDestroying)
        FTimer->stop();
    else if (!FTimer->isActive())
        startReconnectWait();
}

void TLmSocket::startReconnectWait()
{
    Pacing &pacing = Pacing::shared();
    FTimer->start(pacing.timerInterval(FOfflinePace ? pacing.offlineReconnectWait() : pacing.reconnectWait()));
}

void TLmSocket::setOfflinePace(bool AOffline)
{
    if (AOffline == FOfflinePace)
        return;
    FOfflinePace = AOffline;
    if (FTimer->isActive())
        startReconnectWait();
}

void TLmSocket::reportLink(bool AUp)
{
    // The owner may drop the session from inside this call: nothing of it is touched afterwards.
    if (const TonLinkChange handler = FonLinkChange)
        handler(AUp);
}

void TLmSocket::onReconnectTimer()
{
    if (Fconnected)
        return;
    // A Connect waiting in its local event loop is what delivered this tick: replacing the component
    // now would free it under that Connect, which starts the next wait itself if it fails.
    if (FConnectDepth > 0)
        return;
    const DeferredRelease::Scope busy(FRelease);
    try {
        logInfo(QStringLiteral("[reconnect]"));
        if (FWebSocket)
            detachHandlers(*FWebSocket);
        makeSocket();
        Connect();
    } catch (const std::exception &error) {
        logInfo(QStringLiteral("[reconnect = 01]") + errorText(error));
    } catch (...) {
        logInfo(QStringLiteral("[reconnect = 01]unknown error"));
    }
    keepReconnecting(!Fconnected);
}
