/*
 * Checks the JSON parser, the wire and plain writers, and the value tree. Several tests are round
 * trips: parseJson turns a text into an optional tree and toWireJson writes that tree back, so one
 * comparison covers both. Slots ending in _data fill a table, and QtTest runs the slot of the same
 * name once for each row. The later tests read single values from a parsed tree or build one by
 * hand. The tests share no state, so their order does not matter.
 */
#include "AppError.h"
#include "Json.h"

#include <QtTest>

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void parseAcceptsOneCompleteText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("written");

        QTest::newRow("object") << R"({"a": 1, "b": [true, false, null]})" << true
                                << R"({"a":1,"b":[true,false,null]})";
        QTest::newRow("array") << "[1, 2]" << true << "[1,2]";
        QTest::newRow("string") << R"("abc")" << true << R"("abc")";
        QTest::newRow("number") << "12" << true << "12";
        QTest::newRow("float keeps digits") << "[1.50, 2E+3, -0.0]" << true << "[1.50,2E+3,-0.0]";
        // At 21 digits this fits no 64-bit integer and is beyond what a double holds exactly, so
        // neither could give it back whole.
        QTest::newRow("big integer keeps digits") << "123456789012345678901" << true << "123456789012345678901";
        QTest::newRow("literal") << "true" << true << "true";
        QTest::newRow("surrounding whitespace") << "  {}\n" << true << "{}";
        QTest::newRow("member order kept") << R"({"z":1,"a":2,"m":3})" << true << R"({"z":1,"a":2,"m":3})";
        // Both members come back, in order; keeping members in a map keyed by name would lose one.
        QTest::newRow("duplicate keys kept") << R"({"a":1,"a":2})" << true << R"({"a":1,"a":2})";
        QTest::newRow("unfinished array") << "[1," << false << "";
        QTest::newRow("characters left over") << "{} x" << false << "";
        QTest::newRow("two values") << "1 2" << false << "";
        QTest::newRow("plain text") << "abc" << false << "";
        QTest::newRow("empty") << "" << false << "";
        QTest::newRow("comment") << "/* c */ 1" << false << "";
        QTest::newRow("single quotes") << "{'a':1}" << false << "";
    }
    void parseAcceptsOneCompleteText()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QFETCH(QString, written);
        const std::optional<JsonValue> value = parseJson(text);
        // A failed QCOMPARE leaves the slot, so the dereference below is reached only when there
        // is a value.
        QCOMPARE(value.has_value(), parses);
        if (parses)
            QCOMPARE(toWireJson(*value), written);
    }

    // Nesting beyond the bound is refused on parse, so no tree is ever deeper than the writer and the
    // destructor can walk; a hostile body of 100,000 brackets is just text that is not JSON.
    void nestingIsBounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        // Depth counts containers: arrays(3) is [[[]]] and objects(2) is {"a":{"a":1}}. The
        // innermost 1 adds no level, since objects(JsonMaxDepth) must still parse.
        const auto arrays = [](int depth) { return QString(depth, u'[') + QString(depth, u']'); };
        const auto objects = [](int depth) {
            return QStringLiteral("{\"a\":").repeated(depth) + QStringLiteral("1") + QString(depth, u'}');
        };
        QTest::newRow("arrays at the bound") << arrays(JsonMaxDepth) << true;
        QTest::newRow("objects at the bound") << objects(JsonMaxDepth) << true;
        QTest::newRow("arrays one deeper") << arrays(JsonMaxDepth + 1) << false;
        QTest::newRow("objects one deeper") << objects(JsonMaxDepth + 1) << false;
        QTest::newRow("100000 arrays") << arrays(100000) << false;
        QTest::newRow("100000 objects") << objects(100000) << false;
        QTest::newRow("100000 unclosed") << QString(100000, u'[') << false;
        QTest::newRow("deep inside a wide object")
            << QStringLiteral("{\"total\":1,\"x\":") + arrays(100000) + QLatin1Char('}') << false;
    }
    void nestingIsBounded()
    {
        QFETCH(QString, text);
        QFETCH(bool, parses);
        const std::optional<JsonValue> value = parseJson(text);
        QCOMPARE(value.has_value(), parses);
        // The generated texts hold no spaces, so the writer must return them unchanged; at the
        // bound it walks the deepest tree the parser lets through.
        if (parses)
            QCOMPARE(toWireJson(*value), text);
    }

    void writerEscapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        // The wire form escapes the slash too, which JSON allows but does not require; the plain
        // form further down leaves it.
        QTest::newRow("quote backslash slash") << QStringLiteral("a\"b\\c/d") << QStringLiteral("\"a\\\"b\\\\c\\/d\"");
        QTest::newRow("named controls") << QStringLiteral("\b\t\n\f\r") << QStringLiteral(R"("\b\t\n\f\r")");
        QTest::newRow("other controls") << QString(QChar(0x01)) + QChar(0x1F) << QStringLiteral(R"("\u0001\u001F")");
        QTest::newRow("DEL stays") << QString(QChar(0x7F)) << QString(QLatin1String("\"\x7F\""));
        QTest::newRow("latin letters") << QStringLiteral("ãé") << QStringLiteral(R"("\u00E3\u00E9")");
        // QString holds such a character as two UTF-16 units, and each gets its own escape, D83D
        // then DE00.
        QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80")
                                         << QStringLiteral(R"("\uD83D\uDE00")");
        QTest::newRow("upper-case hex") << QString(QChar(0xFEFF)) << QStringLiteral(R"("\uFEFF")");
    }
    void writerEscapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(toWireJsonString(text), written);
        QCOMPARE(toWireJson(JsonValue::fromString(text)), written);
    }

    // Quote, backslash, newline and 0x01 are escaped here, while the slash and é stay, so this
    // form is not limited to ASCII.
    void plainFormEscapesOnlyWhatJsonRequires()
    {
        QCOMPARE(toPlainJsonString(QStringLiteral("a\"b\\c/dé\n") + QChar(0x01)),
                 QStringLiteral("\"a\\\"b\\\\c/dé\\n\\u0001\""));
    }

    void parsedTextIsWrittenBackAsAscii()
    {
        const auto value = parseJson(QStringLiteral(R"({ "nome" : "José", "url": "a/b" })"));
        QVERIFY(value);
        QCOMPARE(toWireJson(*value), QStringLiteral(R"({"nome":"Jos\u00E9","url":"a\/b"})"));
    }

    void dottedPath()
    {
        const auto value = parseJson(QStringLiteral(R"({"data":{"ufs":[1,2]},"x":3})"));
        QVERIFY(value);
        QVERIFY(value->findPath(u"data.ufs") && value->findPath(u"data.ufs")->isArray());
        QCOMPARE(value->findPath(u"data.ufs")->elements().size(), size_t(2));
        QVERIFY(!value->findPath(u"data.citys"));
        QVERIFY(!value->findPath(u"x.y"));
        QVERIFY(!value->findPath(u"nothing"));
    }

    // The get calls raise where the try calls give nullopt. A missing member is a plain AppError;
    // a value of the wrong kind or range is a ConversionError. A number may be read as text (42
    // gives "42"), but text is not read as a number ("12" raises).
    void strictAndTentativeReads()
    {
        const auto value = parseJson(
            QStringLiteral(R"({"s":"texto","i":42,"neg":-7,"big":2147483648,"f":1.5,"n":null,"o":{},"digits":"12"})"));
        QVERIFY(value);
        QCOMPARE(value->getString(u"s"), QStringLiteral("texto"));
        QCOMPARE(value->getInt32(u"i"), 42);
        QCOMPARE(value->getInt32(u"neg"), -7);
        QCOMPARE(value->getString(u"i"), QStringLiteral("42"));

        // Handlers are tried in order, so ConversionError stands first; behind the AppError
        // handler it could be caught there and the two cases would look alike.
        try {
            value->getString(u"ID");
            QFAIL("a missing member must raise");
        } catch (const ConversionError &) {
            QFAIL("a missing member is not a conversion error");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), QStringLiteral("Value 'ID' not found"));
        }
        // 2147483648 is one more than the largest qint32, 2147483647, so it raises instead of
        // wrapping.
        QVERIFY_THROWS_EXCEPTION(ConversionError, value->getInt32(u"big"));
        QVERIFY_THROWS_EXCEPTION(ConversionError, value->getInt32(u"f"));
        QVERIFY_THROWS_EXCEPTION(ConversionError, value->getInt32(u"s"));
        QVERIFY_THROWS_EXCEPTION(ConversionError, value->getInt32(u"digits"));
        QVERIFY_THROWS_EXCEPTION(ConversionError, value->getString(u"o"));
        QVERIFY_THROWS_EXCEPTION(ConversionError, value->getString(u"n"));

        QCOMPARE(value->tryInt32(u"i"), std::optional<qint32>(42));
        QCOMPARE(value->tryInt32(u"big"), std::nullopt);
        QCOMPARE(value->tryString(u"missing"), std::nullopt);
        QCOMPARE(value->tryString(u"s"), std::optional<QString>(QStringLiteral("texto")));
    }

    // The names are not added in alphabetical order, so a container that sorted them would fail
    // the comparison.
    void builtObjectsKeepInsertionOrder()
    {
        JsonValue object = JsonValue::object();
        object.add(QStringLiteral("type"), JsonValue::fromString(QStringLiteral("username")));
        object.add(QStringLiteral("entCodigo"), JsonValue::fromInt(42));
        object.add(QStringLiteral("armazena"), JsonValue::fromBool(true));
        JsonValue list = JsonValue::array();
        list.append(JsonValue());
        object.add(QStringLiteral("a"), std::move(list));
        QCOMPARE(toWireJson(object),
                 QStringLiteral(R"({"type":"username","entCodigo":42,"armazena":true,"a":[null]})"));
    }
};

// No application object is created. The moc include that follows is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestJson)
#include "tst_json.moc"
