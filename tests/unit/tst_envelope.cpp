// The envelope TLmSocket composes for a message, written in the wire form.

#include "BuildSettings.h"
#include "Lib/WebSocket.h"
#include "TestSeams.h"
#include "controllers/gw.h"

#include <QRegularExpression>
#include <QTest>

// The registration lets a TSendParams travel inside a QVariant, which the params column of
// composition_data and the QFETCH in composition depend on. It stands outside the unnamed
// namespace because the macro specialises a Qt template and has to be used at global scope.
Q_DECLARE_METATYPE(TSendParams)

namespace {

// Read once at start-up. The expected texts carry "<auth>" in its place, so they hold for whatever
// token the build supplies.
const QString kToken = BuildSettings::socketAuthToken();

// The text of an envelope with "<auth>" standing for the token.
QString withToken(QString text)
{
    // The parameter is a copy, so the in-place replace leaves the caller's string as it was.
    return text.replace(QStringLiteral("<auth>"), kToken);
}

} // namespace

class TestEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void authTokenIsThirtyTwoLowercaseHexDigits();
    void loginEnvelope();
    void composition_data();
    void composition();
    void defaultsLeaveProtocolPathAndAliasAlone();

private:
    // Held as an optional so that its lifetime runs from initTestCase to cleanupTestCase and not
    // with that of the test object.
    std::optional<ScopedEndpoints> m_endpoints;
};

void TestEnvelope::initTestCase()
{
    // The guard is created before the endpoints are changed below, and it lives until every test
    // function has run.
    m_endpoints.emplace();
    // The session never connects here; should a reconnect tick fire anyway, it must find nothing.
    endpointsForTests().MarkerFile = QStringLiteral("/nonexistent/brevora-test/LM.INI");
    // A loopback address keeps a stray connection attempt on this machine.
    endpointsForTests().MessagingUrl = QStringLiteral("ws://127.0.0.1:9");
}

void TestEnvelope::cleanupTestCase()
{
    m_endpoints.reset();
}

void TestEnvelope::authTokenIsThirtyTwoLowercaseHexDigits()
{
    // The anchors reject a token of 31 or 33 digits as well as one with upper case letters. Hex
    // digits need no JSON escaping, which is why withToken may paste the token unchanged into an
    // expected wire text.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(kToken).hasMatch());
}

void TestEnvelope::loginEnvelope()
{
    // What Connect sends after the connection opens: the defaults, the session's system code and internal
    // entity, and the user type.
    TLmSocket session(555, 119, 42, QStringLiteral("U"), 42);
    TSendParams params;
    defaultSendParams(params);
    // Set by hand because the default of -1 would write the SAC code, here 555, as sistema instead
    // of 119.
    params.codSystem = 119;
    params.InternalEntity = 42;
    params.typeMessage = TtypeMessage::tmUser;
    // The comparison is on the exact text, so the order of the members and the absence of blanks
    // are checked along with the values.
    QCOMPARE(toWireJson(session.composeEnvelope(params)),
             withToken(QStringLiteral(R"({"type":"username","text":"U","entCodigo":42,"variant":"info",)"
                                      R"("typeProcess":"info","alias":"","internalEntity":42,"clientUsername":"U",)"
                                      R"("auth":"<auth>","sistema":119})")));
}

void TestEnvelope::composition_data()
{
    // The column names and types must agree with the QFETCH lines in composition, since QtTest
    // matches them at run time and not when compiling.
    QTest::addColumn<int>("entidade");
    QTest::addColumn<QString>("user");
    QTest::addColumn<TSendParams>("params");
    QTest::addColumn<QString>("expected");

    // A fresh object for each group of rows matters because defaultSendParams leaves protocol,
    // path and alias alone. Resetting the old p with it would carry those three into later rows.
    const auto defaults = [] {
        TSendParams p;
        defaultSendParams(p);
        return p;
    };
    // The members every default envelope ends with, for user U and SAC code 555.
    const QString tail = QStringLiteral(R"("variant":"info","typeProcess":"info","alias":"","clientUsername":"U",)"
                                        R"("auth":"<auth>","sistema":555})");
    // Both username and clientId are present even with an empty recipient, and clientId stays "0c"
    // in every private row, whatever the entity or recipient.
    const QString privateHead = QStringLiteral(R"({"type":"private_msg","username":"","clientId":"0c",)");

    // With no type the object opens directly with variant. The entity of 42 is passed on purpose,
    // to show that entCodigo is left out too.
    TSendParams p = defaults();
    p.typeMessage = TtypeMessage::tmUnknow;
    QTest::newRow("tmUnknow: no type and no addressing") << 42 << "U" << p << QStringLiteral("{") + tail;

    p = defaults();
    // A group message writes entCodigo for any entity, including 0 and -3, whereas private and
    // user messages leave it out when the entity is 0.
    p.typeMessage = TtypeMessage::tmGroup;
    QTest::newRow("group, entity 0") << 0 << "U" << p << QStringLiteral(R"({"type":"group_msg","entCodigo":0,)") + tail;
    p.typeMessage = TtypeMessage::tmGroup;
    QTest::newRow("group, entity -3") << -3 << "U" << p
                                      << QStringLiteral(R"({"type":"group_msg","entCodigo":-3,)") + tail;

    p = defaults();
    QTest::newRow("private, entity 0") << 0 << "U" << p << privateHead + tail;
    // A non-zero entity puts entCodigo right after clientId, so the head is spelled out here
    // instead of reusing privateHead.
    QTest::newRow("private, entity 42") << 42 << "U" << p
                                        << QStringLiteral(R"({"type":"private_msg","username":"","clientId":"0c",)"
                                                          R"("entCodigo":42,)")
                                               + tail;
    // The counterpart with a non-zero entity is loginEnvelope, where entCodigo follows text.
    p.typeMessage = TtypeMessage::tmUser;
    QTest::newRow("user, entity 0") << 0 << "U" << p << QStringLiteral(R"({"type":"username","text":"U",)") + tail;

    p = defaults();
    // Entity 42 must leave no trace in the public and getAll envelopes, which carry no addressing.
    p.typeMessage = TtypeMessage::tmPublic;
    QTest::newRow("public") << 42 << "U" << p << QStringLiteral(R"({"type":"public_msg",)") + tail;
    p.typeMessage = TtypeMessage::tmGetall;
    QTest::newRow("getAll") << 42 << "U" << p << QStringLiteral(R"({"type":"getAll",)") + tail;

    p = defaults();
    // The three codSystem rows share p and change one value: 0 drops sistema, -1 falls back to the
    // session's 555, and 7 is written as given.
    p.codSystem = 0;
    QTest::newRow("codSystem 0: no sistema")
        << 0 << "U" << p
        << privateHead
               + QStringLiteral(R"("variant":"info","typeProcess":"info","alias":"","clientUsername":"U",)"
                                R"("auth":"<auth>"})");
    p.codSystem = -1;
    QTest::newRow("codSystem -1: the SAC code") << 0 << "U" << p << privateHead + tail;
    p.codSystem = 7;
    QTest::newRow("codSystem 7") << 0 << "U" << p
                                 << privateHead
                                        + QStringLiteral(
                                            R"("variant":"info","typeProcess":"info","alias":"","clientUsername":"U",)"
                                            R"("auth":"<auth>","sistema":7})");

    // Ends in a comma because message comes after sistema, so each row below only adds the last
    // member and the closing brace.
    const QString bodyHead = privateHead
                             + QStringLiteral(R"("variant":"info","typeProcess":"info","alias":"",)"
                                              R"("clientUsername":"U","auth":"<auth>","sistema":555,)");
    p = defaults();
    // A body of blanks counts as empty, so the envelope is the same as without a body.
    p.body = QStringLiteral("   \t ");
    QTest::newRow("body of blanks: no message") << 0 << "U" << p << privateHead + tail;
    // A body that parses as JSON is embedded as that value, so 12 appears without quotes, while
    // abc does not parse and becomes a quoted string.
    p.body = QStringLiteral("12");
    QTest::newRow("body 12: a number") << 0 << "U" << p << bodyHead + QStringLiteral(R"("message":12})");
    p.body = QStringLiteral("abc");
    QTest::newRow("body abc: a string") << 0 << "U" << p << bodyHead + QStringLiteral(R"("message":"abc"})");
    // Blanks around and inside the object vanish, but 2.50 must keep its final zero. Passing the
    // number through a double would give 2.5 and fail this row.
    p.body = QStringLiteral(R"( {"a" : [1, 2.50], "b": null} )");
    QTest::newRow("body object: embedded, compact, own digits")
        << 0 << "U" << p << bodyHead + QStringLiteral(R"("message":{"a":[1,2.50],"b":null}})");
    // Looks like an array at first but is incomplete, so the whole text is sent as a string and
    // nothing is lost.
    p.body = QStringLiteral("[1,");
    QTest::newRow("body [1, : the text as a string")
        << 0 << "U" << p << bodyHead + QStringLiteral(R"("message":"[1,"})");
    p.body = QStringLiteral("a/b");
    QTest::newRow("body with slash") << 0 << "U" << p << bodyHead + QStringLiteral(R"("message":"a\/b"})");

    // For tpEnvio, processo takes the place of typeProcess, and a body goes out as fileNames
    // instead of message. The text stops before any comma or brace because one row closes the
    // object and the other adds a member.
    const QString envioHead = privateHead
                              + QStringLiteral(R"("variant":"info","processo":"ENVIO","alias":"",)"
                                               R"("clientUsername":"U","auth":"<auth>","sistema":555)");
    p = defaults();
    p.TypeProcesso = TtypeProcesso::tpEnvio;
    QTest::newRow("tpEnvio without body") << 0 << "U" << p << envioHead + QStringLiteral("}");
    p.body = QStringLiteral(R"(["a.pdf"])");
    QTest::newRow("tpEnvio with body: fileNames")
        << 0 << "U" << p << envioHead + QStringLiteral(R"(,"fileNames":["a.pdf"]})");

    p = defaults();
    // A false armazena is left out instead of being written as false, and Owns has no member in
    // the envelope.
    p.armazena = false;
    p.Owns = true;
    QTest::newRow("armazena false, Owns true: nothing changes") << 0 << "U" << p << privateHead + tail;

    p = defaults();
    // The username joins "x" and " y" into "x y". Trimming both parts would give "xy", and
    // trimming neither would give " x y".
    p.prefixUser = QStringLiteral(" x");
    p.sendTo = QStringLiteral(" y");
    QTest::newRow("prefixUser trimmed, sendTo not")
        << 0 << "U" << p << QStringLiteral(R"({"type":"private_msg","username":"x y","clientId":"0c",)") + tail;

    p = defaults();
    p.typeMessage = TtypeMessage::tmUser;
    QTest::newRow("non-ASCII and slash in the user name")
        << 0 << QStringLiteral("João/Maria") << p
        << QStringLiteral(R"({"type":"username","text":"Jo\u00E3o\/Maria","variant":"info","typeProcess":"info",)"
                          R"("alias":"","clientUsername":"Jo\u00E3o\/Maria","auth":"<auth>","sistema":555})");

    // Every optional member at once, to pin the order.
    p = defaults();
    p.typeMessage = TtypeMessage::tmPublic;
    p.VariantType = TtypeInfoVariantMessage::tivSucess;
    p.TypeProcesso = TtypeProcesso::tpCallBack;
    p.alias = QStringLiteral("al");
    p.InternalEntity = 5;
    // The blanks around P-1 survive: protocol is tested for being blank but is not trimmed when
    // written.
    p.protocol = QStringLiteral(" P-1 ");
    p.path = QStringLiteral("/docs");
    p.codSystem = 3;
    p.body = QStringLiteral("true");
    p.armazena = true;
    QTest::newRow("all members, in order")
        << 42 << "U" << p
        << QStringLiteral(R"({"type":"public_msg","variant":"success","typeProcess":"callBack","alias":"al",)"
                          R"("internalEntity":5,"protocol":" P-1 ","path":"\/docs","clientUsername":"U",)"
                          R"("auth":"<auth>","sistema":3,"message":true,"armazena":true})");

    p = defaults();
    p.typeMessage = TtypeMessage::tmUnknow;
    // The two "none" values differ: tivNone removes the variant member, while tpNone still writes
    // typeProcess as info.
    p.VariantType = TtypeInfoVariantMessage::tivNone;
    p.TypeProcesso = TtypeProcesso::tpNone;
    p.protocol = QStringLiteral(" \r\n");
    p.path = QStringLiteral("\t");
    p.InternalEntity = -4;
    QTest::newRow("tivNone, tpNone, blank protocol and path, negative internal entity")
        << 42 << "U" << p
        << QStringLiteral(R"({"typeProcess":"info","alias":"","clientUsername":"U","auth":"<auth>","sistema":555})");

    p = defaults();
    // Numbers outside the named values drop their member, unlike tpNone above, which falls back to
    // info.
    p.typeMessage = static_cast<TtypeMessage>(6);
    p.VariantType = static_cast<TtypeInfoVariantMessage>(5);
    p.TypeProcesso = static_cast<TtypeProcesso>(7);
    p.codSystem = 0;
    QTest::newRow("values past the enumerations: no type, variant or process")
        << 42 << "U" << p << QStringLiteral(R"({"alias":"","clientUsername":"U","auth":"<auth>"})");

    // Covers the variant names that the rows above do not reach; info and success already appear
    // there.
    const std::pair<TtypeInfoVariantMessage, const char *> variants[] = {
        {TtypeInfoVariantMessage::tivWarning, "warning"}, {TtypeInfoVariantMessage::tivDanger, "danger"}};
    for (const auto &[variant, name] : variants) {
        p = defaults();
        p.typeMessage = TtypeMessage::tmUnknow;
        p.codSystem = 0;
        p.VariantType = variant;
        // addRow formats the row name from its arguments, which newRow cannot do, so each name in
        // the loop gets a row of its own.
        QTest::addRow("variant %s", name)
            << 42 << "U" << p
            << QStringLiteral(R"({"variant":"%1","typeProcess":"info","alias":"","clientUsername":"U",)"
                              R"("auth":"<auth>"})")
                   .arg(QLatin1String(name));
    }
    const std::pair<TtypeProcesso, const char *> processes[] = {{TtypeProcesso::tpLogin, "login"},
                                                                {TtypeProcesso::tpFile, "file"},
                                                                {TtypeProcesso::tpCallReport, "callReport"}};
    for (const auto &[process, name] : processes) {
        p = defaults();
        p.typeMessage = TtypeMessage::tmUnknow;
        p.codSystem = 0;
        // Without a variant the object starts with typeProcess, the one member that changes from
        // row to row.
        p.VariantType = TtypeInfoVariantMessage::tivNone;
        p.TypeProcesso = process;
        QTest::addRow("typeProcess %s", name)
            << 42 << "U" << p
            << QStringLiteral(R"({"typeProcess":"%1","alias":"","clientUsername":"U","auth":"<auth>"})")
                   .arg(QLatin1String(name));
    }
}

void TestEnvelope::composition()
{
    QFETCH(int, entidade);
    QFETCH(QString, user);
    QFETCH(TSendParams, params);
    QFETCH(QString, expected);

    // The second argument, 119, differs from the SAC code 555, so a row expecting 555 would fail
    // if the wrong one were used for sistema. A new session for each row keeps rows independent.
    TLmSocket session(555, 119, entidade, user, 0);
    const QString wire = toWireJson(session.composeEnvelope(params));
    QCOMPARE(wire, withToken(expected));
    // The wire form is pure ASCII.
    for (QChar c : wire)
        QVERIFY2(c.unicode() >= 0x20 && c.unicode() < 0x80, qPrintable(wire));
}

void TestEnvelope::defaultsLeaveProtocolPathAndAliasAlone()
{
    // The text members and both flags start with values unlike the defaults, so the checks below
    // can tell a member that was reset from one that was left alone.
    TSendParams p;
    p.protocol = QStringLiteral("p");
    p.path = QStringLiteral("q");
    p.alias = QStringLiteral("r");
    p.body = QStringLiteral("b");
    p.sendTo = QStringLiteral("s");
    p.prefixUser = QStringLiteral("x");
    p.Owns = true;
    p.armazena = true;
    defaultSendParams(p);
    QCOMPARE(p.protocol, QStringLiteral("p"));
    QCOMPARE(p.path, QStringLiteral("q"));
    QCOMPARE(p.alias, QStringLiteral("r"));
    QVERIFY(p.body.isEmpty());
    QVERIFY(p.sendTo.isEmpty());
    QVERIFY(p.prefixUser.isEmpty());
    QVERIFY(!p.Owns);
    QVERIFY(!p.armazena);
    QCOMPARE(p.codSystem, -1);
    QCOMPARE(p.InternalEntity, 0);
    // The rows of composition_data lean on these three defaults whenever they leave the type,
    // process or variant unset.
    QVERIFY(p.typeMessage == TtypeMessage::tmPrivate);
    QVERIFY(p.TypeProcesso == TtypeProcesso::tpInfo);
    QVERIFY(p.VariantType == TtypeInfoVariantMessage::tivInfo);
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestEnvelope)
#include "tst_envelope.moc"
