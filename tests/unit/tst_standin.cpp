// The stand-in services, exercised the way the program and the developers use them: real HTTP and
// WebSocket traffic to ephemeral ports on 127.0.0.1.

#include "StandinPorts.h"
#include "StandinServices.h"

#include <QCollator>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <memory>

namespace {

// A request that gets no HTTP answer (refused connection, timeout) is not reported as an error:
// status stays 0, so the caller's comparison with an expected status fails.
struct HttpResult
{
    int status = 0;
    QByteArray body;
    QByteArray location;

    // Anything that is not a JSON object gives an empty object, and a missing key then gives the
    // reader's default. That is why callers use toInt(-1) where an absent number must not pass for
    // 0.
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
};

// Turns Qt's asynchronous request into a blocking call by running a local event loop until the
// reply has finished. Events of this thread are still delivered meanwhile, so services living in
// the test process can answer.
HttpResult send(const QUrl &url, const QByteArray &method, const QByteArray &body = {},
                const QByteArray &contentType = "application/json")
{
    QNetworkAccessManager manager;
    // Keeps the requests on the loopback address even where the machine has a proxy configured.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    // Without this, Qt 6 would follow a 303 by itself and the caller would see the target page,
    // not the status and Location that webAppListsAndMarksDocuments checks.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // An expired timeout aborts the reply, which also emits finished, so the loop below ends even
    // if a server accepts the request and then stays silent.
    request.setTransferTimeout(10000);
    // Null and empty differ here: the default {} is null and sends no content type, while "" is an
    // empty but present body and keeps its header.
    if (!body.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // The body goes along with every method but GET. The reply is declared after its manager and
    // so is destroyed first; the manager is the reply's parent and would otherwise delete it a
    // second time.
    const std::unique_ptr<QNetworkReply> reply(method == "GET" ? manager.get(request)
                                                               : manager.sendCustomRequest(request, method, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Location")};
}

// The path is resolved against the base like a link in a page. For a base that is only host and
// port, "admin" and "/admin" lead to the same address.
HttpResult get(const QUrl &base, const QString &path)
{
    return send(base.resolved(QUrl(path)), "GET");
}

// Callers that imitate a browser form pass application/x-www-form-urlencoded; the rest go out as
// JSON.
HttpResult post(const QUrl &base, const QString &path, const QByteArray &body,
                const QByteArray &contentType = "application/json")
{
    return send(base.resolved(QUrl(path)), "POST", body, contentType);
}

// For "demo" and 2001 this gives {"login": "demo", "sac_id": 2001}. The login is put in unescaped,
// so it must hold no quote, backslash or % placeholder. The spacing matters because
// notificationSummary compares the recorded body byte for byte.
QByteArray summaryRequest(const QString &login, int entity)
{
    // The program's own form: one space after each colon and after the comma.
    return QStringLiteral("{\"login\": \"%1\", \"sac_id\": %2}").arg(login).arg(entity).toUtf8();
}

// A login envelope as the program writes it: client name is login, "_", entity, seconds, suffix.
QString loginEnvelope(const QString &login, int entity)
{
    // There is no separator between entity and seconds: "carla" and 4001 give
    // carla_40011727085600_desktop_orvianex. The seconds are fixed, so two calls with the same
    // arguments give the same text and a recorded envelope can be compared with a fresh one.
    const QString client = QStringLiteral("%1_%2%3_desktop_orvianex").arg(login).arg(entity).arg(1727085600);
    // Each placeholder occurs twice and arg() fills both places: the client name goes to text and
    // clientUsername, the entity to entCodigo and internalEntity.
    return QStringLiteral("{\"type\":\"username\",\"text\":\"%1\",\"entCodigo\":%2,\"variant\":\"info\","
                          "\"typeProcess\":\"info\",\"alias\":\"\",\"internalEntity\":%2,"
                          "\"clientUsername\":\"%1\",\"auth\":\"0f3c9a7e5b2d4c6a8e1f0b9d7c5a3e21\","
                          "\"sistema\":119}")
        .arg(client)
        .arg(entity);
}

// A messaging client that keeps every text it receives and, unless told otherwise, answers pings.
class TestClient
{
public:
    // Opening is asynchronous: the constructor returns before the connection stands, so call
    // waitConnected() before send(). The handlers capture this, so a client has to stay where it
    // was built and must not be moved.
    explicit TestClient(const QUrl &url, bool answerPings = true) : m_socket(std::make_unique<QWebSocket>())
    {
        QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(),
                         [this, answerPings](const QString &text) {
                             // Pings here are ordinary text messages, not WebSocket ping frames.
                             // They are counted apart, so the size of frames tells exactly how
                             // many other messages came in.
                             if (text == QLatin1String("ping")) {
                                 // Counted before deciding on an answer, so a silent client still
                                 // shows how many pings reached it.
                                 ++pings;
                                 if (answerPings)
                                     m_socket->sendTextMessage(QStringLiteral("pong"));
                             } else {
                                 frames.append(text);
                             }
                         });
        // Qt keeps the code of a closing handshake; a connection dropped without one is 1006.
        QObject::connect(m_socket.get(), &QWebSocket::aboutToClose, m_socket.get(), [this] { closeHandshake = true; });
        // Runs after aboutToClose when there was a closing handshake. A close with 1001 therefore
        // finds closeHandshake set and keeps 1001, while a dropped connection finds it false and
        // is recorded as 1006.
        QObject::connect(m_socket.get(), &QWebSocket::disconnected, m_socket.get(), [this] {
            closeCode =
                closeHandshake ? int(m_socket->closeCode()) : int(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
            disconnected = true;
        });
        // Opened last, once the handlers are connected, so no early message or disconnect can be
        // missed.
        m_socket->open(url);
    }

    // Processes events for up to 5 seconds and answers false if the handshake has not completed by
    // then, so the result must be checked.
    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 5000);
    }
    void send(const QString &text) { m_socket->sendTextMessage(text); }
    QAbstractSocket::SocketState state() const { return m_socket->state(); }

    // The handlers fill these fields while events are processed, so tests read them after a QTRY_
    // macro or a wait.
    QStringList frames;
    int pings = 0;
    bool closeHandshake = false;
    bool disconnected = false;
    // Stays -1 until the connection has ended, a value no close code can have.
    int closeCode = -1;

private:
    // Declared last and so destroyed first: the fields its handlers write to still exist while the
    // socket closes.
    std::unique_ptr<QWebSocket> m_socket;
};

} // namespace

class TestStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statesAreAllTwentySevenInOrder_data();
    void statesAreAllTwentySevenInOrder();
    void citiesAndEntities_data();
    void citiesAndEntities();
    void entityCodesAreUniqueAndMarkedInDevelopment();
    void notificationSummary_data();
    void notificationSummary();
    void addedDocumentRaisesTotalAndReachesOnlyItsInbox();
    void adminRejectsUnknownInbox_data();
    void adminRejectsUnknownInbox();
    void publishedVersionIsAnnounced();
    void pingsAreCountedAndSilentClientsKept();
    void closeWithCode_data();
    void closeWithCode();
    void messagingStopsAndStartsAgain();
    void documentApiOutageEndsByItself();
    void machineCheckAnswersConfiguredStatus_data();
    void machineCheckAnswersConfiguredStatus();
    void webAppListsAndMarksDocuments();
    void adminPageFormAddsDocument();
    void dataFileReplacesSeed_data();
    void dataFileReplacesSeed();
    void commandLineServesAddsAndStopsOnSigterm();

private:
    std::unique_ptr<StandinServices> m_standin;
};

// If a check fails here, QtTest skips the test functions, so they can use m_standin without
// testing it first.
void TestStandin::initTestCase()
{
    // Only the info messages of this category are turned off; its warnings still show in the test
    // output.
    QLoggingCategory::setFilterRules(QStringLiteral("brevora.standin.info=false"));
    m_standin = std::make_unique<StandinServices>();
    QVERIFY2(m_standin->isRunning(), qPrintable(m_standin->errorString()));
    const StandinPorts ports = m_standin->ports();
    const QList<quint16> all = {ports.gateway,      ports.gatewayDev, ports.documents,
                                ports.documentsDev, ports.messaging,  ports.messagingDev,
                                ports.webapp,       ports.webappDev,  ports.machineCheck};
    // A set drops duplicates, so two services reporting the same port would make it smaller than
    // the list.
    QCOMPARE(QSet<quint16>(all.begin(), all.end()).size(), all.size());
    // Port 0 asks the system to choose one. Finding it here would mean that the number really
    // bound was not reported back.
    QVERIFY(!all.contains(0));
}

void TestStandin::cleanupTestCase()
{
    // Stopped while the test's event loop still runs, so that nothing the servers left queued leaks.
    m_standin.reset();
}

void TestStandin::statesAreAllTwentySevenInOrder_data()
{
    QTest::addColumn<bool>("development");
    QTest::newRow("production") << false;
    QTest::newRow("development") << true;
}

// Checks the list as users see it: complete, without repeats, and in Portuguese alphabetical
// order.
void TestStandin::statesAreAllTwentySevenInOrder()
{
    QFETCH(bool, development);
    const HttpResult result = get(m_standin->gatewayUrl(development), QStringLiteral("api/v1/ufs/94"));
    QCOMPARE(result.status, 200);
    const QJsonArray ufs = result.object().value("data").toObject().value("ufs").toArray();
    // A wrong shape at any level of the answer gives an empty array and fails here, before first()
    // and last() below, which need at least one element.
    QCOMPARE(ufs.size(), 27);

    // Plain code-point comparison would put Pará after Paraná, because á has a higher code than a.
    // The Brazilian collation puts Pará first.
    QCollator collator{QLocale(QLocale::Portuguese, QLocale::Brazil)};
    QSet<QString> codes;
    QString previous;
    for (const QJsonValue &value : ufs) {
        const QString name = value.toObject().value("DESCRICAO").toString();
        const QString code = value.toObject().value("ENT_UF").toString();
        QVERIFY2(code.size() == 2 && code == code.toUpper(), qPrintable(code));
        // The first name only has to be non-empty, as it has no predecessor. After that the
        // comparison is strict, so a name that occurs twice fails as well.
        QVERIFY2(!previous.isEmpty() ? collator.compare(previous, name) < 0 : !name.isEmpty(),
                 qPrintable(previous + " / " + name));
        codes.insert(code);
        previous = name;
    }
    // The loop checks the form of each code only; the size of the set shows that none repeats.
    QCOMPARE(codes.size(), 27);
    // The 27 are Brazil's 26 states and the Federal District, which is easily left out of a list
    // of states.
    QVERIFY(codes.contains("DF"));
    QCOMPARE(ufs.first().toObject().value("DESCRICAO").toString(), QStringLiteral("Acre"));
    QCOMPARE(ufs.last().toObject().value("ENT_UF").toString(), QStringLiteral("TO"));
}

void TestStandin::citiesAndEntities_data()
{
    QTest::addColumn<QString>("uf");
    QTest::addColumn<int>("cityId");
    QTest::addColumn<QString>("cityName");
    QTest::addColumn<QStringList>("entityNames");
    QTest::newRow("SP capital") << "SP" << 3550308 << QString("São Paulo")
                                << QStringList{"Prefeitura Municipal de São Paulo", "Câmara Municipal de São Paulo"};
    QTest::newRow("RJ capital") << "RJ" << 3304557 << QString("Rio de Janeiro")
                                << QStringList{"Prefeitura Municipal do Rio de Janeiro",
                                               "Câmara Municipal do Rio de Janeiro"};
    // A city without entities is a valid question: the answer must be 200 with an empty list, not
    // an error.
    QTest::newRow("AC, no entities") << "AC" << 1200203 << QString("Cruzeiro do Sul") << QStringList{};
}

// Follows the two steps of a lookup: the cities of a state, then the entities of the city whose ID
// was found.
void TestStandin::citiesAndEntities()
{
    QFETCH(QString, uf);
    QFETCH(int, cityId);
    QFETCH(QString, cityName);
    QFETCH(QStringList, entityNames);

    const QUrl gateway = m_standin->gatewayUrl();
    const HttpResult cities = get(gateway, QStringLiteral("api/v1/citys/%1/94").arg(uf));
    QCOMPARE(cities.status, 200);
    bool found = false;
    for (const QJsonValue &city : cities.object().value("data").toObject().value("citys").toArray()) {
        if (city.toObject().value("ID").toInt() == cityId) {
            QCOMPARE(city.toObject().value("DESCRICAO").toString(), cityName);
            found = true;
        }
    }
    // The name is compared only when the ID turns up, so without this check a missing city would
    // pass unnoticed.
    QVERIFY(found);

    const HttpResult entities = get(gateway, QStringLiteral("api/v1/entities/%1/94").arg(cityId));
    QCOMPARE(entities.status, 200);
    QStringList names;
    for (const QJsonValue &entity : entities.object().value("data").toObject().value("entities").toArray()) {
        const QJsonObject object = entity.toObject();
        // The code must be a JSON number. Sent as text it would be read as 0 by toInt(), without
        // any error.
        QVERIFY(object.value("ENT_CODIGO").isDouble());
        QCOMPARE(object.value("BRASAO").toString(), QString());
        // With -1 as the default, a missing field or one sent as text fails; only a real 0 passes.
        QCOMPARE(object.value("IPFIXO").toInt(-1), 0);
        names.append(object.value("ENT_NOME").toString());
    }
    // Comparing whole lists checks number, spelling and order of the entities at once.
    QCOMPARE(names, entityNames);
}

void TestStandin::entityCodesAreUniqueAndMarkedInDevelopment()
{
    // Walk the whole catalogue of both environments.
    QHash<int, QString> production;
    QHash<int, QString> development;
    // Counted for production only, so that states are not counted twice.
    int statesWithCities = 0;
    for (const bool dev : {false, true}) {
        const QUrl gateway = m_standin->gatewayUrl(dev);
        // Codes are gathered apart for each environment, because the same code is expected in
        // both.
        QHash<int, QString> &names = dev ? development : production;
        for (const QJsonValue &uf :
             get(gateway, "api/v1/ufs/94").object().value("data").toObject().value("ufs").toArray()) {
            const QJsonArray cities =
                get(gateway, QStringLiteral("api/v1/citys/%1/94").arg(uf.toObject().value("ENT_UF").toString()))
                    .object()
                    .value("data")
                    .toObject()
                    .value("citys")
                    .toArray();
            if (!dev && !cities.isEmpty())
                ++statesWithCities;
            for (const QJsonValue &city : cities) {
                const QJsonArray entities =
                    get(gateway, QStringLiteral("api/v1/entities/%1/94").arg(city.toObject().value("ID").toInt()))
                        .object()
                        .value("data")
                        .toObject()
                        .value("entities")
                        .toArray();
                for (const QJsonValue &entity : entities) {
                    const int code = entity.toObject().value("ENT_CODIGO").toInt();
                    // The map lives through the whole walk, so a code must be unique across all
                    // cities and states of its environment, not just within one city.
                    QVERIFY2(!names.contains(code), qPrintable(QString::number(code)));
                    names.insert(code, entity.toObject().value("ENT_NOME").toString());
                }
            }
        }
    }
    // Makes sure the walk met a real catalogue: with no cities at all, the uniqueness check above
    // would never run.
    QVERIFY(statesWithCities >= 6);
    QVERIFY(!production.isEmpty());
    // Equal sizes here, together with the lookup of each production code below, prove that both
    // environments hold exactly the same codes.
    QCOMPARE(development.keys().size(), production.keys().size());
    for (auto it = production.cbegin(); it != production.cend(); ++it) {
        QVERIFY(!it.value().startsWith("[DEV]"));
        // A code missing in development gives an empty string, which cannot equal the prefixed
        // name, so it fails here too.
        QCOMPARE(development.value(it.key()), QStringLiteral("[DEV] ") + it.value());
    }
}

void TestStandin::notificationSummary_data()
{
    QTest::addColumn<bool>("development");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text"); // "name" on success, "mensagem" on failure

    QTest::newRow("demo, production") << false << summaryRequest("demo", 2001) << 200 << QString("Maria Demonstração");
    QTest::newRow("demo, development") << true << summaryRequest("demo", 2001) << 200
                                       << QString("Maria Demonstração (desenvolvimento)");
    // The login exists, but not at this entity. The answer has the same form as for an unknown
    // login.
    QTest::newRow("known login, other entity")
        << false << summaryRequest("ana", 12) << 400 << QString("Usuário ana não encontrado na entidade 12.");
    QTest::newRow("unknown login") << true << summaryRequest("ninguem", 1001) << 400
                                   << QString("Usuário ninguem não encontrado na entidade 1001.");
    QTest::newRow("not JSON") << false << QByteArray("login=demo") << 400
                              << QString("Requisição inválida: informe \"login\" e \"sac_id\".");
    // An entity in quotes is refused as a malformed request, not converted to a number.
    QTest::newRow("entity as text") << false << QByteArray(R"({"login": "demo", "sac_id": "2001"})") << 400
                                    << QString("Requisição inválida: informe \"login\" e \"sac_id\".");
}

// One body covers both outcomes; the expected status decides which fields are checked.
void TestStandin::notificationSummary()
{
    QFETCH(bool, development);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, text);

    const HttpResult result = post(m_standin->documentsUrl(development), "api/v1/notification", body);
    QCOMPARE(result.status, status);
    // Holds for the refused rows too: the body is kept exactly as sent, whether or not it could be
    // understood.
    QCOMPARE(m_standin->lastNotificationBody(), body);
    const QJsonObject answer = result.object();
    if (status != 200) {
        QCOMPARE(answer.value("mensagem").toString(), text);
        // A refusal must carry no total, or a reader could take it for a valid count.
        QVERIFY(!answer.contains("total"));
        return;
    }
    QCOMPARE(answer.value("name").toString(), text);
    // demo's inbox at 2001 is seeded with read documents only, and no test adds to it.
    QCOMPARE(answer.value("total").toInt(-1), 0);
    QVERIFY(answer.value("total").isDouble());
    // Relies on the version the shared services start with; publishedVersionIsAnnounced sets it
    // again when it is done.
    QCOMPARE(answer.value("version").toString(), QStringLiteral("2.0.0.0"));
    // The link leads to the web application of the environment that was asked, so the two rows for
    // demo expect different ports.
    QCOMPARE(answer.value("urlUpdate").toString(),
             m_standin->webappUrl(development).resolved(QUrl("/download/Brevora-2.0.0.0.exe")).toString());
}

// Follows an added document along both ways it becomes visible: the total a client asks for, and
// the message pushed to connected clients. Inboxes are shared by the two environments, so a
// document added in production also reaches the development client.
void TestStandin::addedDocumentRaisesTotalAndReachesOnlyItsInbox()
{
    const QUrl documents = m_standin->documentsUrl();
    // Gives -1 when the request is refused or has no total, which the check on before uses to tell
    // a known inbox from an unknown one.
    const auto total = [&documents](const QString &login, int entity) {
        return post(documents, "api/v1/notification", summaryRequest(login, entity)).object().value("total").toInt(-1);
    };
    const int before = total("carla", 4001);
    QVERIFY(before >= 0);

    // Same inbox on both environments, the same login at another entity, and another login.
    TestClient carla(m_standin->messagingUrl());
    TestClient carlaDev(m_standin->messagingUrl(true));
    TestClient carlaElsewhere(m_standin->messagingUrl());
    TestClient ana(m_standin->messagingUrl(true));
    QVERIFY(carla.waitConnected() && carlaDev.waitConnected() && carlaElsewhere.waitConnected() && ana.waitConnected());
    const int loginsBefore = m_standin->loginEnvelopes().size();
    // Frames on different connections may arrive in any order: carla's is in before the others go.
    carla.send(loginEnvelope("carla", 4001));
    QTRY_COMPARE(m_standin->loginEnvelopes().size(), loginsBefore + 1);
    carlaDev.send(loginEnvelope("carla", 4001));
    carlaElsewhere.send(loginEnvelope("carla", 7001));
    ana.send(loginEnvelope("ana", 5001));
    // All four logins must be recorded before a document is added. Otherwise a client could stay
    // without a message merely because the server did not know it yet, and the silence checked at
    // the end would prove nothing.
    QTRY_COMPARE(m_standin->loginEnvelopes().size(), loginsBefore + 4);

    // Earlier tests may have left envelopes, so the index is the count taken before. Carla's was
    // the only one sent up to the first wait, so it stands at that place.
    const LoginEnvelope recorded = m_standin->loginEnvelopes().at(loginsBefore);
    QCOMPARE(recorded.raw, loginEnvelope("carla", 4001));
    QCOMPARE(recorded.clientUsername, QStringLiteral("carla_40011727085600_desktop_orvianex"));
    QCOMPARE(recorded.entCodigo, 4001);
    // This route answers with a bare array, so the body is parsed here instead of through
    // object(), which would come out empty.
    const QJsonArray logins = QJsonDocument::fromJson(get(documents, "admin/logins").body).array();
    QCOMPARE(logins.size(), loginsBefore + 4);
    QCOMPARE(logins.at(loginsBefore).toObject().value("raw").toString(), loginEnvelope("carla", 4001));

    const HttpResult added =
        post(documents, "admin/documents",
             QJsonDocument(QJsonObject{{"login", "carla"}, {"entidade", 4001}, {"titulo", "Ofício 12/2026"}}).toJson());
    QCOMPARE(added.status, 200);
    QCOMPARE(added.object().value("total").toInt(), before + 1);
    // Asked again through the program's own route, so the total in the admin answer is not simply
    // taken at its word.
    QCOMPARE(total("carla", 4001), before + 1);
    // The message travels on another connection than the HTTP answer and may arrive after it,
    // hence the retrying comparison.
    QTRY_COMPARE(carla.frames.size(), 1);
    QTRY_COMPARE(carlaDev.frames.size(), 1);
    const QJsonObject frame = QJsonDocument::fromJson(carla.frames.first().toUtf8()).object();
    QVERIFY(frame.value("message").toString().contains("Ofício 12/2026"));

    // The in-process way does the same.
    QVERIFY(m_standin->addDocument("carla", 4001, "Memorando 1/2026"));
    QCOMPARE(total("carla", 4001), before + 2);
    QTRY_COMPARE(carla.frames.size(), 2);

    // The others would have had their frames by now: they travel in the same turn of the server.
    QTest::qWait(200);
    QCOMPARE(carlaElsewhere.frames, QStringList());
    QCOMPARE(ana.frames, QStringList());
    // Same login, other entity: neither of the two documents may be counted here.
    QCOMPARE(total("carla", 7001), 0);
}

void TestStandin::adminRejectsUnknownInbox_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("unknown login") << QByteArray(R"({"login":"ninguem","entidade":1001,"titulo":"X"})")
                                   << QString("Usuário ninguem não encontrado.");
    QTest::newRow("other entity") << QByteArray(R"({"login":"demo","entidade":5001,"titulo":"X"})")
                                  << QString("Usuário demo não encontrado na entidade 5001.");
    // The title holds two spaces: blank counts as missing.
    QTest::newRow("no title") << QByteArray(R"({"login":"demo","entidade":1001,"titulo":"  "})")
                              << QString("Informe o título do documento.");
}

// Sends the same input both ways. The HTTP route must explain the refusal, the direct call must
// answer false.
void TestStandin::adminRejectsUnknownInbox()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, mensagem);
    const HttpResult result = post(m_standin->documentsUrl(true), "admin/documents", body);
    QCOMPARE(result.status, 400);
    QCOMPARE(result.object().value("mensagem").toString(), mensagem);
    const QJsonObject login = QJsonDocument::fromJson(body).object();
    QVERIFY(!m_standin->addDocument(login.value("login").toString(), login.value("entidade").toInt(),
                                    login.value("titulo").toString()));
}

// Changes version and link on the shared services, then returns to the version they started with.
void TestStandin::publishedVersionIsAnnounced()
{
    const QUrl documents = m_standin->documentsUrl();
    const auto summary = [&documents] {
        return post(documents, "api/v1/notification", summaryRequest("demo", 1001)).object();
    };
    const HttpResult set =
        post(documents, "admin/version", R"({"version":"2.1.0.0","urlUpdate":"http://127.0.0.1:1/Brevora.exe"})");
    QCOMPARE(set.status, 200);
    QCOMPARE(summary().value("version").toString(), QStringLiteral("2.1.0.0"));
    QCOMPARE(summary().value("urlUpdate").toString(), QStringLiteral("http://127.0.0.1:1/Brevora.exe"));

    // Only the version is given, yet the link set above must go as well: it is built anew from the
    // version and the web application's address.
    m_standin->setPublishedVersion("2.0.0.0");
    QCOMPARE(summary().value("version").toString(), QStringLiteral("2.0.0.0"));
    QCOMPARE(summary().value("urlUpdate").toString(),
             m_standin->webappUrl().toString() + "/download/Brevora-2.0.0.0.exe");
}

void TestStandin::pingsAreCountedAndSilentClientsKept()
{
    // Services of its own, so the connection and pong counters start at zero and the short
    // interval does not disturb other tests.
    StandinServices standin;
    QVERIFY(standin.isRunning());
    TestClient answering(standin.messagingUrl());
    TestClient silent(standin.messagingUrl(true), false);
    QVERIFY(answering.waitConnected() && silent.waitConnected());
    // A client can see itself connected before the server has counted it, so the count is waited
    // for.
    QTRY_COMPARE(standin.messagingConnectionCount(), 2);
    QCOMPARE(standin.pongCount(), 0);

    // At 50 ms, several rounds fit well within the time the QTRY_ macros wait.
    standin.setPingInterval(50);
    QTRY_VERIFY(standin.pongCount() >= 3);
    QTRY_VERIFY(standin.missedPongCount() >= 2);
    QVERIFY(answering.pings >= 3);
    QVERIFY(silent.pings >= 3);
    // Every pong answered a ping; the silent client never sent one.
    QVERIFY(standin.pongCount() <= answering.pings);
    // Unanswered pings are counted but have no consequence: the silent client keeps its
    // connection.
    QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(standin.messagingConnectionCount(), 2);
}

void TestStandin::closeWithCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("throughAdmin");
    QTest::newRow("1000 in-process") << 1000 << false;
    QTest::newRow("1001 admin route") << 1001 << true;
    QTest::newRow("4000 in-process") << 4000 << false;
    // 1006 can never travel in a close frame. Here it is accepted and means dropping the
    // connection without a handshake, which the client then records as 1006.
    QTest::newRow("1006 admin route") << 1006 << true;
    QTest::newRow("1005 refused") << 1005 << true;
    QTest::newRow("999 refused") << 999 << false;
}

void TestStandin::closeWithCode()
{
    QFETCH(int, code);
    QFETCH(bool, throughAdmin);
    // Closing affects every connection of the services, so a private set makes the expected count
    // exactly 2.
    StandinServices standin;
    QVERIFY(standin.isRunning());
    TestClient production(standin.messagingUrl());
    TestClient development(standin.messagingUrl(true));
    QVERIFY(production.waitConnected() && development.waitConnected());
    // Without this wait a connection not yet registered would be missing from the number closed.
    QTRY_COMPARE(standin.messagingConnectionCount(), 2);

    // Codes that no close frame may carry are refused and leave the connections open.
    const bool sendable = code >= 1000 && code != 1005;
    // The request goes to the production address, yet both clients must be closed: the command
    // covers both environments.
    if (throughAdmin) {
        const HttpResult result =
            post(standin.documentsUrl(), "admin/close", QStringLiteral("{\"code\":%1}").arg(code).toUtf8());
        QCOMPARE(result.status, sendable ? 200 : 400);
        if (sendable)
            QCOMPARE(result.object().value("closed").toInt(), 2);
    } else {
        QCOMPARE(standin.closeConnections(code), sendable ? 2 : 0);
    }
    if (!sendable) {
        // A close sent by mistake would need a moment to arrive; checking at once would miss it.
        QTest::qWait(100);
        QCOMPARE(standin.messagingConnectionCount(), 2);
        QVERIFY(!production.disconnected && !development.disconnected);
        return;
    }
    QTRY_VERIFY(production.disconnected && development.disconnected);
    QCOMPARE(production.closeCode, code);
    QCOMPARE(development.closeCode, code);
    // The server must also forget the closed connections, not only the clients notice the end.
    QTRY_COMPARE(standin.messagingConnectionCount(), 0);
}

// A messaging server that goes down drops its connections and refuses new ones; started again it
// listens on the same port, as a restarted server would.
void TestStandin::messagingStopsAndStartsAgain()
{
    StandinServices standin;
    QVERIFY(standin.isRunning());
    TestClient before(standin.messagingUrl());
    QVERIFY(before.waitConnected());
    QTRY_COMPARE(standin.messagingConnectionCount(), 1);

    QCOMPARE(post(standin.documentsUrl(), "admin/messaging", R"({"running":false})").status, 200);
    QTRY_VERIFY(before.disconnected);
    TestClient refused(standin.messagingUrl());
    QTest::qWait(300);
    QCOMPARE(refused.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(get(standin.documentsUrl(), "admin").body.contains("Mensageria: desligada"));
    QCOMPARE(post(standin.documentsUrl(), "admin/messaging", R"({"running":"sim"})").status, 400);

    QCOMPARE(post(standin.documentsUrl(), "admin/messaging", R"({"running":true})").status, 200);
    TestClient after(standin.messagingUrl());
    QVERIFY(after.waitConnected());
    QCOMPARE(standin.sendToAll(QStringLiteral("novo")), 1);
    QTRY_COMPARE(after.frames, QStringList{QStringLiteral("novo")});
}

// The summary route answers 503 with a message for the seconds asked, then as before.
void TestStandin::documentApiOutageEndsByItself()
{
    StandinServices standin;
    QVERIFY(standin.isRunning());
    const QByteArray summary = R"({"login":"demo","sac_id":1001})";
    QCOMPARE(post(standin.documentsUrl(), "admin/outage", R"({"seconds":1})").status, 200);
    const HttpResult down = post(standin.documentsUrl(), "api/v1/notification", summary);
    QCOMPARE(down.status, 503);
    QCOMPARE(down.object().value("mensagem").toString(), QStringLiteral("Serviço temporariamente indisponível."));
    QCOMPARE(post(standin.documentsUrl(true), "api/v1/notification", summary).status, 200); // its own
    QTRY_COMPARE_WITH_TIMEOUT(post(standin.documentsUrl(), "api/v1/notification", summary).status, 200, 3000);
    QCOMPARE(post(standin.documentsUrl(), "admin/outage", R"({"seconds":-1})").status, 400);
}

void TestStandin::machineCheckAnswersConfiguredStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("development machine") << 200;
    QTest::newRow("created is not enough") << 201;
    QTest::newRow("no content") << 204;
    QTest::newRow("unknown machine") << 404;
    QTest::newRow("server error") << 500;
}

// The service only hands back the status it was given; what a status means is for the program to
// judge.
void TestStandin::machineCheckAnswersConfiguredStatus()
{
    QFETCH(int, status);
    const int requestsBefore = m_standin->machineCheckRequestCount();
    m_standin->setMachineCheckStatus(status);
    // The status is part of the host name, PC404 for 404, so every row sends a different body and
    // one left over from the row before cannot pass the comparison.
    const QByteArray body = QStringLiteral("{\"hostname\":\"PC%1\", \"volume\":\"0000ABCD\"}").arg(status).toUtf8();
    const HttpResult result = send(m_standin->machineCheckUrl(), "POST", body);
    QCOMPARE(result.status, status);
    QCOMPARE(m_standin->lastMachineCheckBody(), body);
    QCOMPARE(m_standin->machineCheckRequestCount(), requestsBefore + 1);
    // Back to 200 for whoever uses the shared services next.
    m_standin->setMachineCheckStatus(200);
}

void TestStandin::webAppListsAndMarksDocuments()
{
    const QUrl documents = m_standin->documentsUrl();
    const auto total = [&documents] {
        return post(documents, "api/v1/notification", summaryRequest("joao.silva", 3002))
            .object()
            .value("total")
            .toInt(-1);
    };
    const int before = total();
    // The title holds a tag and an entity that looks escaped already. Correct escaping turns <
    // into &lt; and the & of &amp; into &amp;amp;, so the browser shows the title exactly as
    // entered.
    QVERIFY(m_standin->addDocument("joao.silva", 3002, "Requerimento <b>&amp; 77/2026"));
    QCOMPARE(total(), before + 1);

    const HttpResult production = get(m_standin->webappUrl(), "/");
    const HttpResult development = get(m_standin->webappUrl(true), "/");
    QCOMPARE(production.status, 200);
    QCOMPARE(development.status, 200);
    const QString page = QString::fromUtf8(production.body);
    // The notice is the visible difference between the two pages, so it has to be in one and
    // missing from the other.
    QVERIFY(QString::fromUtf8(development.body).contains("Ambiente de desenvolvimento"));
    QVERIFY(!page.contains("Ambiente de desenvolvimento"));
    QVERIFY(page.contains("João da Silva"));
    // Titles come from outside: they are shown as text, never as markup.
    QVERIFY(page.contains("Requerimento &lt;b&gt;&amp;amp; 77/2026"));
    QVERIFY(!page.contains("<b>&amp;"));

    // The form of the new document's row posts to /documentos/<id>/lido.
    const qsizetype row = page.indexOf("Requerimento &lt;b&gt;");
    // Searching from the title onwards finds the first form after it, not that of an earlier
    // document.
    const qsizetype actionAt = page.indexOf("action=\"/documentos/", row);
    QVERIFY(row > 0 && actionAt > row);
    // The first slash after the attribute's start begins the path and the next quote ends it:
    // action="/documentos/7/lido" gives /documentos/7/lido.
    const qsizetype pathStart = page.indexOf('/', actionAt);
    const QString path = page.mid(pathStart, page.indexOf('"', pathStart) - pathStart);
    // Read from the production page but posted to development: both web applications work on the
    // same documents.
    const HttpResult marked = post(m_standin->webappUrl(true), path, "", "application/x-www-form-urlencoded");
    // 303 makes a browser load the list with GET, so reloading the page does not post the form
    // again.
    QCOMPARE(marked.status, 303);
    QCOMPARE(marked.location, QByteArray("/"));
    QCOMPARE(total(), before);
    QCOMPARE(post(m_standin->webappUrl(), "/documentos/999999/lido", "").status, 404);

    const HttpResult download = get(m_standin->webappUrl(), "/download/Brevora-2.0.0.0.exe");
    QCOMPARE(download.status, 200);
    QVERIFY(QString::fromUtf8(download.body).contains("Brevora-2.0.0.0.exe"));
}

// The same route as with JSON, now fed as a browser form: the content type decides how the body is
// read, and the answer is a page.
void TestStandin::adminPageFormAddsDocument()
{
    const QUrl documents = m_standin->documentsUrl(true);
    const HttpResult page = get(documents, "admin");
    QCOMPARE(page.status, 200);
    // Ties the page to the routes: the form must point to the address the test posts to below.
    QVERIFY(page.body.contains("action=\"/admin/documents\""));
    QVERIFY(page.body.contains("action=\"/admin/version\""));

    const auto total = [&documents] {
        return post(documents, "api/v1/notification", summaryRequest("ana", 5001)).object().value("total").toInt(-1);
    };
    const int before = total();
    // What a browser sends for the form: spaces as '+', the rest percent-encoded.
    const HttpResult added =
        post(documents, "admin/documents", "login=ana&entidade=5001&titulo=Of%C3%ADcio+99%2F2026+%2B+anexo",
             "application/x-www-form-urlencoded");
    QCOMPARE(added.status, 200);
    // In the body %C3%AD is í in UTF-8, %2F a slash and %2B a real plus. The plus signs must
    // become spaces before the percent codes are decoded, or the real one would turn into a space
    // too.
    QVERIFY(QString::fromUtf8(added.body).contains("Ofício 99/2026 + anexo"));
    QCOMPARE(total(), before + 1);

    const HttpResult refused =
        post(documents, "admin/documents", "login=ana&entidade=1&titulo=X", "application/x-www-form-urlencoded");
    QCOMPARE(refused.status, 400);
    QVERIFY(QString::fromUtf8(refused.body).contains("Usuário ana não encontrado na entidade 1."));
    // The refused form must leave the inbox as it was.
    QCOMPARE(total(), before + 1);
}

void TestStandin::dataFileReplacesSeed_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("starts");
    QTest::newRow("one login") << QByteArray(R"({"publishedVersion":"2.5.0.0","logins":[{"login":"teste","name":"Teste",
        "inboxes":[{"entidade":1002,"documents":[{"titulo":"A","lido":false},{"titulo":"B","lido":true}]}]}]})")
                               << true;
    // One entity missing from the catalogue is enough to keep the services from starting; the
    // entry is not skipped.
    QTest::newRow("unknown entity") << QByteArray(R"({"logins":[{"login":"teste","inboxes":[{"entidade":123}]}]})")
                                    << false;
    QTest::newRow("not JSON") << QByteArray("logins: teste") << false;
}

void TestStandin::dataFileReplacesSeed()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, starts);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("data.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
    // Closing writes out the buffered data, so the services below read a complete file.
    file.close();

    // Ports chosen by the system keep these services clear of the shared ones, which are still
    // running.
    StandinOptions options = StandinServices::ephemeralOptions();
    options.dataFile = file.fileName();
    StandinServices standin(options);
    QCOMPARE(standin.isRunning(), starts);
    if (!starts) {
        // Services that do not start must say why.
        QVERIFY(!standin.errorString().isEmpty());
        return;
    }
    const QJsonObject summary =
        post(standin.documentsUrl(), "api/v1/notification", summaryRequest("teste", 1002)).object();
    // Of the two documents in the file, A is unread and B is read, so only one counts.
    QCOMPARE(summary.value("total").toInt(), 1);
    QCOMPARE(summary.value("name").toString(), QStringLiteral("Teste"));
    QCOMPARE(summary.value("version").toString(), QStringLiteral("2.5.0.0"));
    // The file takes the place of the built-in data and is not merged with it: demo is unknown
    // here.
    QCOMPARE(post(standin.documentsUrl(), "api/v1/notification", summaryRequest("demo", 1001)).status, 400);
}

// Runs the services as a separate program, so options, ports file, exit codes and signal handling
// are tested as a developer meets them at the command line.
void TestStandin::commandLineServesAddsAndStopsOnSigterm()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString portsFile = dir.filePath("ports.json");
    // If a check fails on the way, the destructor of QProcess kills the server, so none is left
    // running.
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    server.start(BREVORA_STANDIN_EXE, {"--ephemeral", "--ports-file", portsFile, "--published-version", "3.0.0.0"});
    QVERIFY(server.waitForStarted());
    // The system picks the ports, so this file is the only way to learn them, and its appearance
    // shows that the server has got that far.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(portsFile), 10000);
    QFile file(portsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const StandinPorts ports = StandinPorts::fromJson(QJsonDocument::fromJson(file.readAll()).object());
    // A port that is missing from the file would be read as 0.
    QVERIFY(ports.documents != 0 && ports.webapp != 0 && ports.machineCheck != 0);

    const QUrl documents(QStringLiteral("http://127.0.0.1:%1/").arg(ports.documents));
    // Despite its name this gives the whole summary, because the version is needed as well as the
    // total.
    const auto total = [&documents] {
        return post(documents, "api/v1/notification", summaryRequest("demo", 1001)).object();
    };
    const QJsonObject before = total();
    QCOMPARE(before.value("version").toString(), QStringLiteral("3.0.0.0"));

    // Runs the program a second time as a short command that talks to the server through its port.
    // Waiting here blocks this thread, which does no harm as the server is another process. A
    // command that does not end gives -1, distinct from the exit codes 0 and 1 expected below.
    const auto addDocument = [&ports](int entity) {
        QProcess command;
        command.start(BREVORA_STANDIN_EXE, {"add-document", "--login", "demo", "--entidade", QString::number(entity),
                                            "--titulo", "Ofício 12/2026", "--port", QString::number(ports.documents)});
        return command.waitForFinished(10000) ? command.exitCode() : -1;
    };
    QCOMPARE(addDocument(1001), 0);
    QCOMPARE(total().value("total").toInt(), before.value("total").toInt() + 1);
    // demo has no inbox at 5001, so the command must report the refusal through its exit code.
    QCOMPARE(addDocument(5001), 1);

#ifdef Q_OS_WIN
    // QSKIP returns from the function, so the server has to be ended before it.
    server.kill();
    server.waitForFinished(5000);
    QSKIP("stopping on SIGTERM exists only outside Windows (terminate() sends none there)");
#endif
    server.terminate();
    QVERIFY(server.waitForFinished(5000));
    // A process that dies from the signal itself is reported as CrashExit. NormalExit with code 0
    // shows that the server caught SIGTERM and shut down in order.
    QCOMPARE(server.exitStatus(), QProcess::NormalExit);
    QCOMPARE(server.exitCode(), 0);
}

// Creates a QCoreApplication, which gives sockets and timers their event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestStandin)
#include "tst_standin.moc"
