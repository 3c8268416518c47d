/*
 * Holds JSON as a tree of values, with typed reads, a parser and a compact writer. Parsing feeds
 * nlohmann's events to TreeBuilder, which hangs each finished value in the innermost open
 * container and leaves the root in its result. Numbers are held as text and turned into integers
 * only when asked for, so 1.50 is written back with the same digits. The tentative reads answer
 * nothing for a missing or unsuitable member; the strict ones try those first and then raise an
 * error that tells the two cases apart.
 */
#include "Json.h"

#include "AppError.h"

#include <QList>

#include <nlohmann/json.hpp>

#include <limits>

JsonValue JsonValue::fromBool(bool value)
{
    JsonValue v;
    v.m_kind = Kind::Bool;
    v.m_bool = value;
    return v;
}

JsonValue JsonValue::fromInt(qint64 value)
{
    return fromNumberText(QString::number(value));
}

// The text is stored unchecked and writeValue puts it out unquoted, so it has to be a valid JSON
// number already. Text rather than a double keeps 0.10 or a 30-digit integer exact.
JsonValue JsonValue::fromNumberText(QString digits)
{
    JsonValue v;
    v.m_kind = Kind::Number;
    v.m_text = std::move(digits);
    return v;
}

JsonValue JsonValue::fromString(QString value)
{
    JsonValue v;
    v.m_kind = Kind::String;
    v.m_text = std::move(value);
    return v;
}

JsonValue JsonValue::array()
{
    JsonValue v;
    v.m_kind = Kind::Array;
    return v;
}

JsonValue JsonValue::object()
{
    JsonValue v;
    v.m_kind = Kind::Object;
    return v;
}

// Judged by spelling, not by value: 10 passes, while 1.0 and 1e3 do not, though both are whole.
bool JsonValue::isIntegerNumber() const
{
    return m_kind == Kind::Number && !m_text.contains(QLatin1Char('.')) && !m_text.contains(QLatin1Char('e'))
           && !m_text.contains(QLatin1Char('E'));
}

void JsonValue::append(JsonValue value)
{
    m_elements.push_back(std::move(value));
}

// Equal keys are not merged: both members stay and both are written, but find answers with the
// first.
void JsonValue::add(QString key, JsonValue value)
{
    m_members.emplace_back(std::move(key), std::move(value));
}

// Goes through the members in order, so the cost grows with their number. The pointer leads into
// this value and must not outlive it.
const JsonValue *JsonValue::find(QStringView key) const
{
    for (const Member &member : m_members) {
        if (member.first == key)
            return &member.second;
    }
    return nullptr;
}

// For "a.b" this looks up a here and then b inside it. A key that itself holds a dot cannot be
// reached, and an empty path asks for the member whose name is empty.
const JsonValue *JsonValue::findPath(QStringView path) const
{
    const JsonValue *current = this;
    for (QStringView part : path.split(QLatin1Char('.'))) {
        if (!current->isObject())
            return nullptr;
        current = current->find(part);
        if (!current)
            return nullptr;
    }
    return current;
}

static const char *kindName(JsonValue::Kind kind)
{
    switch (kind) {
    case JsonValue::Kind::Null:
        return "null";
    case JsonValue::Kind::Bool:
        return "boolean";
    case JsonValue::Kind::Number:
        return "number";
    case JsonValue::Kind::String:
        return "string";
    case JsonValue::Kind::Array:
        return "array";
    case JsonValue::Kind::Object:
        return "object";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new kind lacks a name.
    return "value";
}

// The conversions behind every read: nothing for a value of another kind.
static std::optional<QString> textOf(const JsonValue &value)
{
    switch (value.kind()) {
    case JsonValue::Kind::String:
    case JsonValue::Kind::Number:
        return value.text();
    case JsonValue::Kind::Bool:
        return value.boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, arrays and objects have no text, so tryString gives nothing for a null member just as
    // for a missing one.
    default:
        return std::nullopt;
    }
}

// Reads 64 bits wide and then narrows: 2147483648 parses but fails the range test, while a
// 20-digit number already fails in toLongLong.
static std::optional<qint32> int32Of(const JsonValue &value)
{
    if (!value.isIntegerNumber())
        return std::nullopt;
    bool ok = false;
    const qint64 number = value.text().toLongLong(&ok);
    if (!ok || number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(number);
}

// A value that is not an object counts as one without members, so the tentative reads on it give
// nothing rather than raise.
static const JsonValue *memberOf(const JsonValue &object, QStringView key)
{
    return object.isObject() ? object.find(key) : nullptr;
}

static const JsonValue &requireMember(const JsonValue &object, QStringView key)
{
    const JsonValue *value = memberOf(object, key);
    if (!value)
        throw AppError(QStringLiteral("Value '%1' not found").arg(key));
    return *value;
}

QString JsonValue::asString() const
{
    if (std::optional<QString> value = textOf(*this))
        return *std::move(value);
    throw ConversionError(
        QStringLiteral("Conversion from JSON %1 to text is not supported").arg(QLatin1String(kindName(m_kind))));
}

qint32 JsonValue::asInt32() const
{
    if (const std::optional<qint32> value = int32Of(*this))
        return *value;
    // A string is refused even when it holds digits: "12" ends here, with its text in the message.
    // So does the number 3000000000, which is beyond 32 bits.
    if (m_kind == Kind::Number || m_kind == Kind::String)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(m_text));
    throw ConversionError(
        QStringLiteral("Conversion from JSON %1 to integer is not supported").arg(QLatin1String(kindName(m_kind))));
}

std::optional<QString> JsonValue::tryString(QStringView key) const
{
    const JsonValue *value = memberOf(*this, key);
    return value ? textOf(*value) : std::nullopt;
}

std::optional<qint32> JsonValue::tryInt32(QStringView key) const
{
    const JsonValue *value = memberOf(*this, key);
    return value ? int32Of(*value) : std::nullopt;
}

// The strict reads: the tentative ones, and when they answer nothing, the error that says why.
QString JsonValue::getString(QStringView key) const
{
    if (std::optional<QString> value = tryString(key))
        return *std::move(value);
    // A missing member raises in requireMember; one that is there but has no text raises in
    // asString.
    return requireMember(*this, key).asString(); // raises
}

qint32 JsonValue::getInt32(QStringView key) const
{
    if (const std::optional<qint32> value = tryInt32(key))
        return *value;
    return requireMember(*this, key).asInt32(); // raises
}

namespace {

// Builds our tree from nlohmann's SAX events, so numbers keep the digits they arrived with.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json>
{
public:
    std::optional<JsonValue> result;

    bool null() override { return put(JsonValue()); }
    bool boolean(bool val) override { return put(JsonValue::fromBool(val)); }
    bool number_integer(number_integer_t val) override { return put(JsonValue::fromInt(val)); }
    bool number_unsigned(number_unsigned_t val) override
    {
        // nlohmann sends non-negative integers here. fromInt takes a signed value, which cannot
        // hold those above 9223372036854775807.
        return put(JsonValue::fromNumberText(QString::number(val)));
    }
    bool number_float(number_float_t, const string_t &s) override
    {
        // The double is dropped in favour of the source text. Integers too large for 64 bits
        // arrive here as well and so keep their digits.
        return put(JsonValue::fromNumberText(QString::fromStdString(s)));
    }
    bool string(string_t &val) override { return put(JsonValue::fromString(QString::fromStdString(val))); }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return open(JsonValue::object()); }
    bool key(string_t &val) override
    {
        m_keys.push_back(QString::fromStdString(val));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue::array()); }
    bool end_array() override { return close(); }
    // Returning false makes sax_parse itself return false, without an exception.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    bool open(JsonValue container)
    {
        // Counts the containers open at once, not the scalars in them. The limit also bounds how
        // deep writeValue recurses on a parsed tree.
        if (m_stack.size() >= std::size_t(JsonMaxDepth))
            return false; // ends the parse: too deep is not JSON to us
        m_stack.push_back(std::move(container));
        return true;
    }
    bool put(JsonValue value)
    {
        if (m_stack.empty()) {
            result = std::move(value);
        } else if (m_stack.back().isArray()) {
            m_stack.back().append(std::move(value));
        } else {
            // The last key is the one this value belongs to. In {"a":{"b":1}} the keys are a, b
            // when 1 arrives: b is used up first, and a waits until the inner object closes.
            m_stack.back().add(std::move(m_keys.back()), std::move(value));
            m_keys.pop_back();
        }
        return true;
    }
    bool close()
    {
        // Taken off the stack before put runs, so that put sees the parent on top, or an empty
        // stack for the root. A container joins its parent only once it is complete.
        JsonValue done = std::move(m_stack.back());
        m_stack.pop_back();
        return put(std::move(done));
    }

    // Open containers, outermost first.
    std::vector<JsonValue> m_stack;
    // Keys still waiting for their value, innermost last; an open object has at most one here.
    std::vector<QString> m_keys;
};

} // namespace

std::optional<JsonValue> parseJson(const QByteArray &utf8)
{
    TreeBuilder builder;
    bool ok = false;
    try {
        // Strict parsing refuses further text after the value, so "1 2" fails as a whole instead
        // of giving 1.
        ok = nlohmann::json::sax_parse(utf8.constBegin(), utf8.constEnd(), &builder,
                                       nlohmann::json::input_format_t::json, /*strict=*/true);
    } catch (const std::exception &) {
        ok = false;
    }
    if (!ok)
        return std::nullopt;
    // The text null succeeds too: it gives a filled optional holding a Null value, unlike the
    // empty one of a failed parse.
    return std::move(builder.result);
}

std::optional<JsonValue> parseJson(const QString &text)
{
    return parseJson(text.toUtf8());
}

// The wire form escapes '/' and everything outside ASCII too; the plain form only what JSON requires.
enum class StringForm { Wire, Plain };

static void writeString(QString &out, QStringView text, StringForm form = StringForm::Wire)
{
    static const char hex[] = "0123456789ABCDEF";
    out += QLatin1Char('"');
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'/':
            out += form == StringForm::Wire ? QLatin1String("\\/") : QLatin1String("/");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        default:
            if (c < 0x20 || (c >= 0x80 && form == StringForm::Wire)) {
                out += QLatin1String("\\u");
                out += QLatin1Char(hex[(c >> 12) & 0xF]);
                out += QLatin1Char(hex[(c >> 8) & 0xF]);
                out += QLatin1Char(hex[(c >> 4) & 0xF]);
                out += QLatin1Char(hex[c & 0xF]);
            } else {
                out += ch;
            }
        }
    }
    out += QLatin1Char('"');
}

// Recurses into arrays and objects, appending to one shared string without white space. Keys and
// strings alike take the wire form: {"a/b":[1,true]} comes out as {"a\/b":[1,true]}.
static void writeValue(QString &out, const JsonValue &value)
{
    switch (value.kind()) {
    case JsonValue::Kind::Null:
        out += QLatin1String("null");
        break;
    case JsonValue::Kind::Bool:
        out += value.boolValue() ? QLatin1String("true") : QLatin1String("false");
        break;
    case JsonValue::Kind::Number:
        out += value.text();
        break;
    case JsonValue::Kind::String:
        writeString(out, value.text());
        break;
    case JsonValue::Kind::Array: {
        out += QLatin1Char('[');
        bool first = true;
        for (const JsonValue &element : value.elements()) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            writeValue(out, element);
        }
        out += QLatin1Char(']');
        break;
    }
    case JsonValue::Kind::Object: {
        out += QLatin1Char('{');
        bool first = true;
        for (const JsonValue::Member &member : value.members()) {
            if (!first)
                out += QLatin1Char(',');
            first = false;
            writeString(out, member.first);
            out += QLatin1Char(':');
            writeValue(out, member.second);
        }
        out += QLatin1Char('}');
        break;
    }
    }
}

QString toWireJson(const JsonValue &value)
{
    QString out;
    writeValue(out, value);
    return out;
}

QString toWireJsonString(QStringView text)
{
    QString out;
    writeString(out, text);
    return out;
}

// The one way to the plain form, for a single string; a whole tree goes out in wire form.
QString toPlainJsonString(QStringView text)
{
    QString out;
    writeString(out, text, StringForm::Plain);
    return out;
}
