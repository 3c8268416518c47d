#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

// A JSON value tree. Objects keep their members in the order they arrived or were added, and numbers
// keep the digits they arrived with, so a parsed text can be written back faithfully.
class JsonValue
{
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Member = std::pair<QString, JsonValue>;

    JsonValue() = default; // null
    static JsonValue fromBool(bool value);
    static JsonValue fromInt(qint64 value);
    static JsonValue fromNumberText(QString digits); // digits as they appear in a JSON text
    static JsonValue fromString(QString value);
    static JsonValue array();
    static JsonValue object();

    Kind kind() const { return m_kind; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isBool() const { return m_kind == Kind::Bool; }
    bool isString() const { return m_kind == Kind::String; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isObject() const { return m_kind == Kind::Object; }

    bool boolValue() const { return m_bool; }
    const QString &text() const { return m_text; } // a string's text, or a number's digits
    bool isIntegerNumber() const;                  // a number written without fraction or exponent

    // Arrays.
    const std::vector<JsonValue> &elements() const { return m_elements; }
    void append(JsonValue value);

    // Objects. add() appends a member; it never merges or replaces.
    const std::vector<Member> &members() const { return m_members; }
    void add(QString key, JsonValue value);
    const JsonValue *find(QStringView key) const;      // the first member of that name, or null
    const JsonValue *findPath(QStringView path) const; // dotted path: "data.ufs"

    // This value read as text or as a 32-bit integer; a value of another kind raises ConversionError.
    QString asString() const;
    qint32 asInt32() const;
    // Member reads of an object. The strict ones raise AppError "Value '<key>' not found" for a missing
    // member and ConversionError for a value of the wrong kind; the tentative ones answer nothing instead.
    QString getString(QStringView key) const;
    qint32 getInt32(QStringView key) const;
    std::optional<QString> tryString(QStringView key) const;
    std::optional<qint32> tryInt32(QStringView key) const;

private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    QString m_text;
    std::vector<JsonValue> m_elements;
    std::vector<Member> m_members;
};

// How deeply arrays and objects may nest in a parsed text. Far beyond anything the services send, and
// shallow enough that walking a tree recursively (writing it, freeing it) stays within any stack.
constexpr int JsonMaxDepth = 512;

// Parses one complete JSON text of any top-level kind. Anything else (characters left over included,
// nesting deeper than JsonMaxDepth) gives nothing; it never raises.
std::optional<JsonValue> parseJson(const QString &text);
std::optional<JsonValue> parseJson(const QByteArray &utf8);

// The wire form: compact, members in order, pure ASCII. '"', '\' and '/' are escaped with a backslash,
// \b \t \n \f \r by name, and every other UTF-16 code unit below 0x20 or from 0x80 up as \uXXXX with
// upper-case hex digits. Numbers are written with their own digits.
QString toWireJson(const JsonValue &value);
// One JSON string in the wire form, quotes included.
QString toWireJsonString(QStringView text);
// One JSON string escaped as JSON requires and no more (quotation mark, reverse solidus, control
// characters); every other character as it is. Quotes included.
QString toPlainJsonString(QStringView text);
