/*
 * Runs the gateway client against loopback HTTP fixtures and checks both the requests it sends and
 * what it makes of the answers. Tests that use the network build a Network, which points the
 * shared endpoint table at its fixtures. They then script an answer, call isMaquinaLumora() or a
 * TGwController method, and compare the result or error with the request the fixture recorded. The
 * marker file and the machine-check answer together decide whether the production or the
 * development fixture is contacted, so a test must set both up before its call.
 */
#include "AppError.h"
#include "BuildSettings.h"
#include "CaughtError.h"
#include "FixtureHttpServer.h"
#include "Json.h"
#include "Models/City.h"
#include "Models/entities.h"
#include "Models/uf.h"
#include "RestClient.h"
#include "TestSeams.h"
#include "controllers/gw.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Expected when an answer arrives but its status is refused and its body offers no usable message.
// A connection that fails outright keeps its own text instead, as the two transport failure tests
// show.
const QString CommunicationFailure = QStringLiteral("falha de comunicação.");

// Tells a ConversionError from every other ending by its type, since errorOf() hands the tests
// only a text. A call that returns normally and one that throws something else both give false, so
// a failed check does not say which of the two happened.
template<typename Call>
bool raisesConversionError(Call call)
{
    // The specific handler has to stand before the catch-all, because handlers are tried in order.
    try {
        call();
    } catch (const ConversionError &) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// Two states in a fixed order, SP and then BA; the tests rely on both the count and the order.
const QByteArray UfsAnswer =
    R"({"data":{"ufs":[{"DESCRICAO":"São Paulo","ENT_UF":"SP"},{"DESCRICAO":"Bahia","ENT_UF":"BA"}]}})";

// Every remote role on loopback fixtures, and a marker file that the test creates and removes.
class Network
{
public:
    // One server for each role, so a request count shows which address was used as well as how
    // many requests were sent. As members declared before m_endpoints, the servers and the folder
    // outlive it.
    FixtureHttpServer gateway, gatewayDev, documents, documentsDev, machineCheck;
    QTemporaryDir folder;

    // The whole table is replaced in one assignment. The messaging and web application addresses
    // have no fixture behind them, because the tests here make no calls to those roles.
    Network()
    {
        TEndpoints table;
        table.GatewayUrl = gateway.url("/");
        table.GatewayUrlDev = gatewayDev.url("/");
        table.DocumentsUrl = documents.url("/");
        table.DocumentsUrlDev = documentsDev.url("/");
        table.MessagingUrl = QStringLiteral("ws://127.0.0.1:1");
        table.MessagingUrlDev = QStringLiteral("ws://127.0.0.1:2");
        table.WebAppUrl = QStringLiteral("http://127.0.0.1:3");
        table.WebAppUrlDev = QStringLiteral("http://127.0.0.1:4/");
        table.MachineCheckUrl = machineCheck.url("/checkMaquina");
        // Only the path is set here. No file exists yet, so a new Network starts out as an
        // ordinary machine and uses the production fixtures until createMarker() is called.
        table.MarkerFile = folder.filePath(QStringLiteral("LM.INI"));
        endpointsForTests() = table;
    }

    QString marker() const { return endpointsForTests().MarkerFile; }
    // An empty file is enough, as nothing is written to it. The helper returns void because
    // QVERIFY leaves the function with a plain return; on a failed open, that ends the helper and
    // not the test that called it.
    void createMarker() const
    {
        QFile file(marker());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    void removeMarker() const { QFile::remove(marker()); }
    // May be called again within a test to change the answer between two probes. It has no effect
    // on the outcome while the marker is absent, since the probe then sends nothing.
    void machineCheckAnswers(int status) { machineCheck.answer("/checkMaquina", status, "{}"); }

private:
    // Constructed before the constructor body overwrites the table, and destroyed before the
    // servers whose addresses the table holds. Keep it the last member, or that order changes.
    ScopedEndpoints m_endpoints;
};

// The elements go in as they are, so the caller supplies braces and separating commas: "{}" gives
// one city without members, and an empty string would give an empty array.
QString citysAnswer(const QString &elements)
{
    return QStringLiteral(R"({"data":{"citys":[%1]}})").arg(elements);
}

} // namespace

// Qt Test calls the private slots as tests, and runs a slot once for each row of the _data slot of
// the same name. A Network is local to its test, so scripted answers and request counts start
// afresh for each row.
class TestGateway : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test and each data row, even a failed one, so the short
    // timeouts of the slow-service tests do not carry over to the next one.
    void cleanup() { RestClient::setTimeoutForTests(0); }

    // --- endpoint table and probe ---

    void builtInTableIsTheBuildSettings()
    {
        const TEndpoints table = TEndpoints::builtIn();
        QCOMPARE(table.GatewayUrl, BuildSettings::gatewayUrl());
        QCOMPARE(table.GatewayUrlDev, BuildSettings::gatewayUrlDev());
        QCOMPARE(table.DocumentsUrl, BuildSettings::documentsUrl());
        QCOMPARE(table.DocumentsUrlDev, BuildSettings::documentsUrlDev());
        QCOMPARE(table.MessagingUrl, BuildSettings::messagingUrl());
        QCOMPARE(table.MessagingUrlDev, BuildSettings::messagingUrlDev());
        QCOMPARE(table.WebAppUrl, BuildSettings::webAppUrl());
        QCOMPARE(table.WebAppUrlDev, BuildSettings::webAppUrlDev());
        QCOMPARE(table.MachineCheckUrl, BuildSettings::machineCheckUrl());
        QCOMPARE(table.MarkerFile, BuildSettings::markerFile());
        // No Network exists in this test, so the table in use has to be the built-in one. Two
        // fields stand for the rest here.
        QCOMPARE(endpointsForTests().GatewayUrl, table.GatewayUrl);
        QCOMPARE(endpointsForTests().MarkerFile, table.MarkerFile);
    }

    void probeStatus_data()
    {
        // Only exactly 200 marks a development machine. Other success statuses such as 201 and 204
        // do not, unlike the catalogue, which also accepts 201.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("development");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("201") << 201 << false;
        QTest::newRow("204") << 204 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void probeStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, development);
        Network net;
        net.createMarker();
        net.machineCheckAnswers(status);
        QCOMPARE(isMaquinaLumora(), development);
        // One request whatever the status: a refused probe is not repeated.
        QCOMPARE(net.machineCheck.requestCount(), 1);
    }

    void probeServiceUnreachable()
    {
        // The marker exists, so the probe does get as far as connecting. The refused connection
        // must come back as false and not as an exception, since nothing here catches one.
        Network net;
        net.createMarker();
        endpointsForTests().MachineCheckUrl =
            QStringLiteral("http://127.0.0.1:%1/checkMaquina").arg(closedLoopbackPort());
        QCOMPARE(isMaquinaLumora(), false);
    }

    void probeServiceTooSlow()
    {
        Network net;
        net.createMarker();
        net.machineCheck.hang("/checkMaquina");
        // Time enough for the request to reach the fixture on a loaded machine (under Wine, 300 ms was not).
        RestClient::setTimeoutForTests(2000);
        QCOMPARE(isMaquinaLumora(), false);
        // The fixture may register the request only after the client has given up, so the count is
        // polled. Without it the test would also pass if the probe had never sent anything.
        QTRY_COMPARE(net.machineCheck.requestCount(), 1);
    }

    void probeServiceDripping()
    {
        Network net;
        net.createMarker();
        // The 160 bytes at 50 ms each take 8000 ms, while the limit set below is 1000 ms. Bytes
        // keep arriving, so a limit on silence between them would never expire; only one on the
        // whole exchange stops the probe in time. The 6000 ms bound leaves room for a slow machine
        // and is still short of the full 8 seconds.
        net.machineCheck.drip("/checkMaquina", QByteArray(160, 'x'), 50); // a byte every 50 ms, 8 s in all
        RestClient::setTimeoutForTests(1000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(isMaquinaLumora(), false);
        // Cut off long before the server would have finished.
        QVERIFY2(clock.elapsed() < 6000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(net.machineCheck.requestCount(), 1);
    }

    void probeWithoutMarkerSendsNothing()
    {
        // The service would say yes, so the missing marker is the only possible cause of the false
        // result. The count shows that the marker is looked at before anything goes out.
        Network net;
        net.machineCheckAnswers(200);
        QCOMPARE(isMaquinaLumora(), false);
        QCOMPARE(net.machineCheck.requestCount(), 0);
    }

    void probeDirectoryIsNoMarker()
    {
        Network net;
        net.machineCheckAnswers(200);
        // Makes a directory at the marker's own path. The path then exists, but only a file
        // counts, and again no request may be sent.
        QVERIFY(QDir().mkpath(net.marker()));
        QCOMPARE(isMaquinaLumora(), false);
        QCOMPARE(net.machineCheck.requestCount(), 0);
    }

    void probeRequest()
    {
        Network net;
        net.createMarker();
        net.machineCheckAnswers(200);
        QVERIFY(isMaquinaLumora());
        const auto request = net.machineCheck.requests().value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/checkMaquina"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Counted as well as compared, so that a second Accept header sent beside the expected one
        // would be noticed.
        QCOMPARE(request.headerCount("Accept"), 1);
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));

        // Matches the body as text, so the order of the members and the single space after the
        // comma are part of what is checked. The serial is either eight upper-case hexadecimal
        // digits or empty, which lets the test run where no serial can be read.
        const QRegularExpression shape(
            QStringLiteral("^\\{\"hostname\":\"([^\"\\\\]*)\", \"volume\":\"((?:[0-9A-F]{8})?)\"\\}$"));
        const QRegularExpressionMatch match = shape.match(QString::fromUtf8(request.body));
        QVERIFY2(match.hasMatch(), request.body.constData());
        QCOMPARE(match.captured(1), getHostName());
        QCOMPARE(match.captured(2), getVolumeSerial(QStringLiteral("C")));
    }

    void hostNameAndSerialShape()
    {
        // The machine's real values are unknown here, so only their form is checked: a name of at
        // most 15 characters without dots or outer blanks, and a serial that may be empty.
        const QString name = getHostName();
        QVERIFY(name.size() <= 15);
        QVERIFY(!name.contains(QLatin1Char('.')));
        QCOMPARE(name, name.trimmed());
        const QString serial = getVolumeSerial(QStringLiteral("C"));
        QVERIFY2(QRegularExpression(QStringLiteral("^([0-9A-F]{8})?$")).match(serial).hasMatch(), qPrintable(serial));
    }

    void volumeSerialFormat_data()
    {
        // Always eight digits with leading zeros: 0xABCD becomes 0000ABCD, and zero becomes eight
        // zeros rather than an empty text. The rows with the top bit set would show a value
        // wrongly treated as signed.
        QTest::addColumn<quint32>("serial");
        QTest::addColumn<QString>("text");
        QTest::newRow("padded") << quint32(0xABCD) << QStringLiteral("0000ABCD");
        QTest::newRow("zero") << quint32(0) << QStringLiteral("00000000");
        QTest::newRow("top bit") << quint32(0x80000000u) << QStringLiteral("80000000");
        QTest::newRow("all bits") << quint32(0xFFFFFFFFu) << QStringLiteral("FFFFFFFF");
        QTest::newRow("lower-case digits become upper") << quint32(0x1a2b3c4d) << QStringLiteral("1A2B3C4D");
    }
    void volumeSerialFormat()
    {
        QFETCH(quint32, serial);
        QFETCH(QString, text);
        QCOMPARE(formatVolumeSerial(serial), text);
    }

    void addressesFollowTheProbeEveryTime()
    {
        // Each address lookup probes anew and nothing is remembered. The count goes 0 without a
        // marker, 2 after two lookups with it, 3 after the 404 and 4 after the return to 200. It
        // stays at 4 once the marker is gone, although the service still answers 200.
        Network net;
        net.machineCheckAnswers(200);
        QCOMPARE(TGwController::GetURLGW(), net.gateway.url("/"));
        QCOMPARE(TGwController::GetURLWS(), net.documents.url("/"));
        QCOMPARE(net.machineCheck.requestCount(), 0);

        net.createMarker();
        QCOMPARE(TGwController::GetURLGW(), net.gatewayDev.url("/"));
        QCOMPARE(TGwController::GetURLWS(), net.documentsDev.url("/"));
        QCOMPARE(net.machineCheck.requestCount(), 2);

        net.machineCheckAnswers(404);
        QCOMPARE(TGwController::GetURLGW(), net.gateway.url("/"));

        net.machineCheckAnswers(200);
        QCOMPARE(TGwController::GetURLWS(), net.documentsDev.url("/"));
        net.removeMarker();
        QCOMPARE(TGwController::GetURLGW(), net.gateway.url("/"));
        QCOMPARE(TGwController::GetURLWS(), net.documents.url("/"));
        QCOMPARE(net.machineCheck.requestCount(), 4);
    }

    // --- catalogue ---

    void catalogueStatus_data()
    {
        // The catalogue accepts 200 and 201 and no other status listed here. The same valid body
        // is sent in all rows, so only the status can decide; 202 fails even though it carries a
        // readable list.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("201") << 201 << true;
        QTest::newRow("202") << 202 << false;
        QTest::newRow("204") << 204 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("500") << 500 << false;
    }
    void catalogueStatus()
    {
        QFETCH(int, status);
        QFETCH(bool, succeeds);
        Network net;
        net.gateway.answer("/api/v1/ufs/94", status, UfsAnswer);
        std::unique_ptr<TUFModelList> list;
        const QString error = errorOf([&] { list = TGwController::getUFs(); });
        if (succeeds) {
            QCOMPARE(error, QStringLiteral("<no error>"));
            QCOMPARE(list->ufs().size(), size_t(2));
        } else {
            QCOMPARE(error, CommunicationFailure);
            // The assignment inside the lambda never happens when the call throws, so the pointer
            // keeps its initial null.
            QVERIFY(!list);
        }
        const auto request = net.gateway.requests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, QByteArray("/api/v1/ufs/94"));
        QCOMPARE(request.body, QByteArray());
    }

    void catalogueReadsStates()
    {
        Network net;
        net.gateway.answer("/api/v1/ufs/94", 200, UfsAnswer);
        const auto list = TGwController::getUFs();
        const auto ufs = list->ufs();
        QCOMPARE(ufs.size(), size_t(2));
        QCOMPARE(ufs[0]->Descricao(), QStringLiteral("São Paulo"));
        QCOMPARE(ufs[0]->Sigla(), QStringLiteral("SP"));
        QCOMPARE(ufs[1]->Descricao(), QStringLiteral("Bahia"));
        QCOMPARE(ufs[1]->Sigla(), QStringLiteral("BA"));
        QCOMPARE(list->ufs(), ufs); // the same model objects on every read
    }

    void catalogueAnswerNotJsonFails_data()
    {
        // An accepted status with a body that cannot be parsed has an error text of its own,
        // different from the one for a refused status. getNotification() treats the same kind of
        // answer otherwise and returns null.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html>ok</html>");
    }
    void catalogueAnswerNotJsonFails()
    {
        QFETCH(QByteArray, body);
        Network net;
        net.gateway.answer("/api/v1/ufs/94", 200, body);
        QCOMPARE(errorOf([] { TGwController::getUFs(); }), QStringLiteral("resposta inválida do servidor."));
    }

    void catalogueArrayPath_data()
    {
        // Valid JSON without an array at data.ufs counts as an empty list and not as an error,
        // whether a step of the path is missing or is of another kind. Compare the missing keys
        // below, which do raise an error once an element exists.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no data") << QByteArray(R"({"ufs":[{"DESCRICAO":"x","ENT_UF":"y"}]})");
        QTest::newRow("data without ufs") << QByteArray(R"({"data":{"citys":[]}})");
        QTest::newRow("ufs as object") << QByteArray(R"({"data":{"ufs":{"DESCRICAO":"x","ENT_UF":"y"}}})");
        QTest::newRow("ufs as text") << QByteArray(R"({"data":{"ufs":"SP"}})");
        QTest::newRow("empty array") << QByteArray(R"({"data":{"ufs":[]}})");
        QTest::newRow("data as array") << QByteArray(R"({"data":[{"ufs":[]}]})");
        QTest::newRow("top-level array") << QByteArray(R"([{"DESCRICAO":"x","ENT_UF":"y"}])");
    }
    void catalogueArrayPath()
    {
        QFETCH(QByteArray, body);
        Network net;
        net.gateway.answer("/api/v1/ufs/94", 200, body);
        const auto list = TGwController::getUFs();
        QVERIFY(list);
        QVERIFY(list->ufs().empty());
    }

    void catalogueMissingKeyFails_data()
    {
        // The error names the first missing key in reading order: DESCRICAO before ENT_UF for a
        // state, and ENT_CODIGO before ENT_NOME for an entity. One bad element rejects the whole
        // answer, even after two good ones.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("city without ID after good ones")
            << "citys" << citysAnswer(R"({"DESCRICAO":"A","ID":1},{"DESCRICAO":"B","ID":2},{"DESCRICAO":"C"})").toUtf8()
            << "Value 'ID' not found";
        QTest::newRow("state without keys")
            << "ufs" << QByteArray(R"({"data":{"ufs":[{"X":1}]}})") << "Value 'DESCRICAO' not found";
        QTest::newRow("state without ENT_UF")
            << "ufs" << QByteArray(R"({"data":{"ufs":[{"DESCRICAO":"x"}]}})") << "Value 'ENT_UF' not found";
        QTest::newRow("city without keys") << "citys" << citysAnswer("{}").toUtf8() << "Value 'DESCRICAO' not found";
        QTest::newRow("entity without keys")
            << "entities" << QByteArray(R"({"data":{"entities":[{"ENT_UF":"SP"}]}})") << "Value 'ENT_CODIGO' not found";
        QTest::newRow("entity without ENT_NOME")
            << "entities" << QByteArray(R"({"data":{"entities":[{"ENT_CODIGO":3}]}})") << "Value 'ENT_NOME' not found";
    }
    void catalogueMissingKeyFails()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        Network net;
        TUFModel uf;
        uf.setSigla(QStringLiteral("SP"));
        TCityModel city;
        city.setId(5);
        // The same body waits at all three paths; the row's operation decides which one is
        // requested. The 5 and SP in the paths come from the models filled in above.
        net.gateway.answer("/api/v1/ufs/94", 200, body);
        net.gateway.answer("/api/v1/citys/SP/94", 200, body);
        net.gateway.answer("/api/v1/entities/5/94", 200, body);
        // Set only if a call returns, so it stays false when the exception leaves the lambda. That
        // shows no partial list was handed out.
        bool returned = false;
        const QString error = errorOf([&] {
            if (operation == "ufs")
                returned = bool(TGwController::getUFs());
            else if (operation == "citys")
                returned = bool(TGwController::getCitys(uf));
            else
                returned = bool(TGwController::getEntities(city));
        });
        QCOMPARE(error, message);
        QVERIFY(!returned);
    }

    void catalogueWrongKindFails_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ID as object") << citysAnswer(R"({"DESCRICAO":"A","ID":{"n":1}})").toUtf8();
        QTest::newRow("ID as array") << citysAnswer(R"({"DESCRICAO":"A","ID":[1]})").toUtf8();
        // This number is 2 to the power of 32. Cut down to 32 bits it would turn into 0 and pass
        // for a real ID, so it has to be refused instead.
        QTest::newRow("ID beyond 32 bits") << citysAnswer(R"({"DESCRICAO":"A","ID":4294967296})").toUtf8();
        QTest::newRow("DESCRICAO as object") << citysAnswer(R"({"DESCRICAO":{"t":"A"},"ID":1})").toUtf8();
    }
    void catalogueWrongKindFails()
    {
        QFETCH(QByteArray, body);
        Network net;
        TUFModel uf;
        uf.setSigla(QStringLiteral("SP"));
        net.gateway.answer("/api/v1/citys/SP/94", 200, body);
        QVERIFY(raisesConversionError([&] { TGwController::getCitys(uf); }));
    }

    void catalogueReadsCitiesInOrderWithDuplicates()
    {
        Network net;
        TUFModel uf;
        uf.setSigla(QStringLiteral("BA"));
        // The elements differ on purpose: one has an extra member, one has its members in reverse
        // order and a negative ID, and the last repeats the first. Elements are neither sorted nor
        // merged, so three cities come back.
        net.gateway.answer("/api/v1/citys/BA/94", 201,
                           citysAnswer(R"({"DESCRICAO":"Salvador","ID":7,"UF":"BA"},)"
                                       R"({"ID":-3,"DESCRICAO":"Ilhéus"},{"DESCRICAO":"Salvador","ID":7})")
                               .toUtf8());
        const auto list = TGwController::getCitys(uf);
        const auto citys = list->Citys();
        QCOMPARE(citys.size(), size_t(3));
        QCOMPARE(citys[0]->Descricao(), QStringLiteral("Salvador"));
        QCOMPARE(citys[0]->id(), 7);
        QCOMPARE(citys[1]->Descricao(), QStringLiteral("Ilhéus"));
        QCOMPARE(citys[1]->id(), -3);
        QCOMPARE(citys[2]->Descricao(), QStringLiteral("Salvador"));
        QCOMPARE(citys[2]->id(), 7);
        // Equal content, but two separate model objects.
        QVERIFY(citys[0] != citys[2]);
        QCOMPARE(net.gateway.requests().value(0).target, QByteArray("/api/v1/citys/BA/94"));
    }

    void catalogueEntitiesIgnoreExtraMembers()
    {
        Network net;
        TCityModel city;
        city.setId(42);
        net.gateway.answer("/api/v1/entities/42/94", 200,
                           R"({"data":{"entities":[{"SERVIDOR":"srv","ENT_NOME":"Prefeitura","BRASAO":"b.png",)"
                           R"("IPFIXO":1,"ENT_CODIGO":12}]},"extra":[1,2]})");
        const auto list = TGwController::getEntities(city);
        const auto entities = list->Entities();
        QCOMPARE(entities.size(), size_t(1));
        QCOMPARE(entities[0]->Nome(), QStringLiteral("Prefeitura"));
        QCOMPARE(entities[0]->CodigoEntidadeSAC(), 12);
        // SERVIDOR, BRASAO and IPFIXO are present in the answer and still leave these at their
        // defaults: the catalogue takes only the code and the name from an entity.
        QCOMPARE(entities[0]->Servidor(), QString());
        QCOMPARE(entities[0]->Brasao(), QString());
        QCOMPARE(entities[0]->Ipfixo(), 0);
    }

    void catalogueEntityPaths_data()
    {
        // The ID is written into the path as a plain decimal number. Zero and negative values are
        // sent like any other and not turned away beforehand.
        QTest::addColumn<qint32>("id");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("42") << 42 << QByteArray("/api/v1/entities/42/94");
        QTest::newRow("-7") << -7 << QByteArray("/api/v1/entities/-7/94");
        QTest::newRow("0") << 0 << QByteArray("/api/v1/entities/0/94");
    }
    void catalogueEntityPaths()
    {
        QFETCH(qint32, id);
        QFETCH(QByteArray, target);
        Network net;
        // The answer exists only at the expected path, so a request to another one would fail here
        // before the target is compared.
        net.gateway.answer(QString::fromUtf8(target), 200, R"({"data":{"entities":[]}})");
        TCityModel city;
        city.setId(id);
        QVERIFY(TGwController::getEntities(city)->Entities().empty());
        QCOMPARE(net.gateway.requests().value(0).target, target);
    }

    // A state code is one path segment whatever the gateway put in it: it can neither climb out of the
    // path nor start a query or a fragment.
    void catalogueStatePaths_data()
    {
        QTest::addColumn<QString>("sigla");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plain") << QStringLiteral("SP") << QByteArray("/api/v1/citys/SP/94");
        QTest::newRow("path, query and fragment") << QStringLiteral("../../admin/x?steal=1#")
                                                  << QByteArray("/api/v1/citys/..%2F..%2Fadmin%2Fx%3Fsteal%3D1%23/94");
        // The percent sign is encoded too: "%41" goes out as "%2541", so the receiver decodes it
        // back to the same three characters and not to the letter A. In the row below, the
        // accented letter becomes its two UTF-8 bytes, C3 and A3.
        QTest::newRow("percent and space") << QStringLiteral("S P%41") << QByteArray("/api/v1/citys/S%20P%2541/94");
        QTest::newRow("non-ASCII") << QStringLiteral("São") << QByteArray("/api/v1/citys/S%C3%A3o/94");
    }
    void catalogueStatePaths()
    {
        QFETCH(QString, sigla);
        QFETCH(QByteArray, target);
        Network net;
        TUFModel uf;
        uf.setSigla(sigla);
        const QString error = errorOf([&] { TGwController::getCitys(uf); });
        QCOMPARE(error, CommunicationFailure); // nothing answers there: the request only has to go out right
        QCOMPARE(net.gateway.requests().size(), 1);
        QCOMPARE(net.gateway.requests().value(0).target, target);
    }

    void catalogueGoesToDevelopmentGateway()
    {
        Network net;
        net.createMarker();
        net.machineCheckAnswers(200);
        // Only the development fixture has the list, so the call can succeed only if the probe's
        // result reached the choice of address.
        net.gatewayDev.answer("/api/v1/ufs/94", 200, UfsAnswer);
        QCOMPARE(TGwController::getUFs()->ufs().size(), size_t(2));
        QCOMPARE(net.gateway.requestCount(), 0);
        QCOMPARE(net.gatewayDev.requestCount(), 1);
    }

    void catalogueTransportFailureIsUnchanged()
    {
        Network net;
        endpointsForTests().GatewayUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closedLoopbackPort());
        // The network layer's own text reaches the caller, not the general communication message,
        // which is kept for answers that did arrive.
        QCOMPARE(errorOf([] { TGwController::getUFs(); }), QStringLiteral("Connection refused"));
    }

    void listAddAndReplace()
    {
        TCityList list;
        TCityModel *first = list.add();
        QCOMPARE(first->id(), 0);
        QCOMPARE(first->Descricao(), QString());
        TCityModel *second = list.add();
        // add() returns a pointer to a model that the list holds, and the first pointer stays
        // valid when a second model is added.
        QCOMPARE(list.Citys(), (std::vector<TCityModel *>{first, second}));

        TCitys replacement;
        replacement.push_back(std::make_unique<TCityModel>());
        // Taken before the move, because the vector gives up its elements there. The model itself
        // stays where it is while its owning pointer moves, so the address can be compared
        // afterwards. The earlier pointers are not used again after the replacement.
        TCityModel *kept = replacement.back().get();
        list.setCitys(std::move(replacement));
        QCOMPARE(list.Citys(), std::vector<TCityModel *>{kept});

        TEntitieList entities;
        TEntitieModel *entity = entities.add();
        QCOMPARE(entity->Servidor(), QString());
        QCOMPARE(entity->Nome(), QString());
        QCOMPARE(entity->Brasao(), QString());
        QCOMPARE(entity->Ipfixo(), 0);
        QCOMPARE(entity->CodigoEntidadeSAC(), 0);
        TUFModelList ufs;
        QCOMPARE(ufs.add()->Sigla(), QString());
        QCOMPARE(ufs.ufs().size(), size_t(1));
    }

    // --- notification summary ---

    void summaryOutcome_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome"); // "object", "null", "conversion" or an error message
        // With 200 or 201, an object is returned as it is, an empty or unparseable body gives
        // null, and any other JSON kind raises a ConversionError. With other statuses the error
        // text is the top-level mensagem if it is a text that is not blank, and the communication
        // message otherwise.
        QTest::newRow("200 object") << 200
                                    << QByteArray(R"({"total":3,"version":"2.0.0.0","urlUpdate":"u","name":"Ana"})")
                                    << "object";
        QTest::newRow("201 object") << 201
                                    << QByteArray(R"({"total":3,"version":"2.0.0.0","urlUpdate":"u","name":"Ana"})")
                                    << "object";
        QTest::newRow("200 object without summary members") << 200 << QByteArray(R"({"other":true})") << "object";
        QTest::newRow("400 mensagem") << 400 << QByteArray(R"({"mensagem":"Usuário não encontrado"})")
                                      << "Usuário não encontrado";
        QTest::newRow("500 mensagem") << 500 << QByteArray("{\"erro\":1,\"mensagem\":\"x \\\"y\\\"\"}") << "x \"y\"";
        QTest::newRow("500 empty") << 500 << QByteArray() << CommunicationFailure;
        QTest::newRow("500 html") << 500 << QByteArray("<html><body>Erro</body></html>") << CommunicationFailure;
        QTest::newRow("302 empty") << 302 << QByteArray() << CommunicationFailure;
        // A refusal stays a refusal whatever else its body holds.
        QTest::newRow("500 summary") << 500 << QByteArray(R"({"total":3,"name":"Ana"})") << CommunicationFailure;
        QTest::newRow("404 object without mensagem") << 404 << QByteArray(R"({"total":1})") << CommunicationFailure;
        QTest::newRow("404 array without mensagem") << 404 << QByteArray("[1]") << CommunicationFailure;
        QTest::newRow("400 mensagem not text") << 400 << QByteArray(R"({"mensagem":12})") << CommunicationFailure;
        QTest::newRow("400 mensagem blank") << 400 << QByteArray(R"({"mensagem":" "})") << CommunicationFailure;
        QTest::newRow("400 mensagem nested")
            << 400 << QByteArray(R"({"erro":{"mensagem":"x"}})") << CommunicationFailure;
        // Without quotes, ok is not JSON and gives null. The last row sends it in quotes, which is
        // a valid JSON text, and so ends in a conversion error.
        QTest::newRow("200 not json") << 200 << QByteArray("ok") << "null";
        QTest::newRow("200 empty") << 200 << QByteArray() << "null";
        QTest::newRow("200 array") << 200 << QByteArray(R"([{"total":1}])") << "conversion";
        QTest::newRow("201 number") << 201 << QByteArray("7") << "conversion";
        QTest::newRow("200 text") << 200 << QByteArray("\"ok\"") << "conversion";
    }
    void summaryOutcome()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        Network net;
        net.documents.answer("/api/v1/notification", status, body);

        // Handled apart because this outcome is recognised by the exception's type and not by its
        // text.
        if (outcome == "conversion") {
            QVERIFY(raisesConversionError([] { TGwController::getNotification(12, QStringLiteral("ana")); }));
            return;
        }
        std::unique_ptr<JsonValue> summary;
        const QString error = errorOf([&] { summary = TGwController::getNotification(12, QStringLiteral("ana")); });
        if (outcome == "object") {
            QCOMPARE(error, QStringLiteral("<no error>"));
            QVERIFY(summary);
            // The whole object is compared, so members that mean nothing to the summary, such as
            // "other", must come through as well.
            QCOMPARE(toWireJson(*summary), toWireJson(*parseJson(body)));
        } else if (outcome == "null") {
            QCOMPARE(error, QStringLiteral("<no error>"));
            QVERIFY(!summary);
        } else {
            QCOMPARE(error, outcome);
        }
    }

    void summaryTransportFailureIsUnchanged()
    {
        Network net;
        // The summary is read from the documents address, so it is this entry and not the
        // gateway's that has to lead nowhere.
        endpointsForTests().DocumentsUrl = QStringLiteral("http://127.0.0.1:%1/").arg(closedLoopbackPort());
        QCOMPARE(errorOf([] { TGwController::getNotification(1, QStringLiteral("ana")); }),
                 QStringLiteral("Connection refused"));
    }

    void summaryRequest_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<qint32>("entity");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("ana/12") << "ana" << 12 << QByteArray(R"({"login": "ana", "sac_id": 12})");
        QTest::newRow("quote and backslash")
            << "a\"b\\c" << -5 << QByteArray("{\"login\": \"a\\\"b\\\\c\", \"sac_id\": -5}");
        QTest::newRow("spaces kept") << "  ana  " << 0 << QByteArray(R"({"login": "  ana  ", "sac_id": 0})");
        QTest::newRow("other characters unchanged")
            << "joão/é" << 7 << QStringLiteral(R"({"login": "joão/é", "sac_id": 7})").toUtf8();
        QTest::newRow("control characters")
            << QStringLiteral("a\tb\nc\x01") << 1 << QByteArray("{\"login\": \"a\\tb\\nc\\u0001\", \"sac_id\": 1}");
        QTest::newRow("extreme entity") << "x" << std::numeric_limits<qint32>::min()
                                        << QByteArray(R"({"login": "x", "sac_id": -2147483648})");
    }
    void summaryRequest()
    {
        QFETCH(QString, login);
        QFETCH(qint32, entity);
        QFETCH(QByteArray, body);
        Network net;
        net.documents.answer("/api/v1/notification", 200, "{}");
        QVERIFY(TGwController::getNotification(entity, login));
        const auto request = net.documents.requests().value(0);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/v1/notification"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Compared as a whole, so the uneven spacing and the closing comma belong to the expected
        // value.
        QCOMPARE(request.header("Accept"), QByteArray("application/json, text/plain; q=0.9, text/html;q=0.8,"));
        QCOMPARE(request.body, body);
        // Reading the body back shows that the escapes restore the original login, and that the
        // lowest 32-bit entity number survives the trip.
        const std::optional<JsonValue> sent = parseJson(request.body);
        QVERIFY(sent);
        QCOMPARE(sent->getString(u"login"), login);
        QCOMPARE(sent->getInt32(u"sac_id"), entity);
    }

    void summaryGoesToDevelopmentDocuments()
    {
        Network net;
        net.createMarker();
        net.machineCheckAnswers(200);
        // One probe result governs both services: the marker and a 200 move the summary to the
        // development documents server, just as they move the catalogue to the development
        // gateway.
        net.documentsDev.answer("/api/v1/notification", 200, R"({"total":0})");
        QVERIFY(TGwController::getNotification(12, QStringLiteral("ana")));
        QCOMPARE(net.documents.requestCount(), 0);
        QCOMPARE(net.documentsDev.requestCount(), 1);
    }
};

// Supplies a main() with a core application but no GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
