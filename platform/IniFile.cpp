#include "IniFile.h"

#include "AppError.h"
#include "LegacyText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <vector>

// A small editor of our own rather than an INI library: the libraries parse the file into a tree and
// write the tree back, which loses what they do not model (line ends, duplicate keys, odd lines, a NUL
// in a value), while a change here must leave every byte but its own key's line as it was.

namespace {

// A settings file is a few hundred bytes; anything near this size is not one.
constexpr qint64 MaxFileSize = 256 * 1024;

const QByteArray ByteOrderMark = QByteArrayLiteral("\xEF\xBB\xBF");

std::function<void(int)> &writeStepHook()
{
    static std::function<void(int)> hook;
    return hook;
}

enum class Source { Missing, Read, Unusable };

// Only a regular file of sane size is read: a FIFO in its place would hold the program at the open for
// ever, and a link to a device could read without end. Anything else reads as empty, and is reported as
// unusable so that writes do not go through it.
Source readFile(const QString &path, QByteArray &data)
{
    data.clear();
    const QFileInfo info(path);
    if (!info.exists())
        return Source::Missing;
    if (!info.isFile() || info.size() > MaxFileSize)
        return Source::Unusable;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Source::Missing;        // an unreadable file reads as empty
    data = file.read(MaxFileSize + 1); // it may have grown since it was looked at
    if (data.size() > MaxFileSize) {
        data.clear();
        return Source::Unusable;
    }
    return Source::Read;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

QByteArray trimmed(QByteArrayView bytes)
{
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isBlank(bytes[begin]))
        ++begin;
    while (end > begin && isBlank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin).toByteArray();
}

QString decodeText(const QByteArray &bytes)
{
    // A byte order mark inside a value is part of the value.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? LegacyText::decode(bytes) : text;
}

// Names match in any letter case, but a character beyond ASCII never stands for an ASCII letter: Unicode
// folds U+017F (long s) onto s and U+212A (Kelvin sign) onto k, while the Windows functions read the file
// in a code page where nothing but the letters themselves match them ("E\u017FTADO" is not ESTADO).
bool sameName(const QByteArray &bytes, const QString &name)
{
    const QString text = decodeText(bytes);
    if (text.compare(name, Qt::CaseInsensitive) != 0)
        return false;
    // Simple case folding keeps the length, so the two line up character by character.
    if (text.size() != name.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if ((text[i].unicode() < 0x80) != (name[i].unicode() < 0x80))
            return false;
    return true;
}

// One line of the file with its own line end ("\n", "\r\n" or none at the end of the file).
struct Line
{
    enum Kind { Other, Section, Key };

    QByteArray bytes;
    Kind kind = Other;
    QByteArray name;         // the section's or the key's, trimmed
    qsizetype valueFrom = 0; // a key's value starts here, after the '='
    qsizetype contentEnd = 0;

    bool terminated() const { return bytes.endsWith('\n'); }
    QByteArray lineEnd() const { return bytes.sliced(contentEnd); }
};

// As the private-profile functions read a line: a section is '[' up to the last ']' on the line, a key
// line holds '=' (a line that is neither is kept and skipped), names and values lose the blanks around
// them.
Line classify(QByteArray bytes, bool first)
{
    Line line;
    line.bytes = std::move(bytes);
    const QByteArray &b = line.bytes;
    qsizetype end = b.size();
    if (end > 0 && b[end - 1] == '\n') {
        --end;
        if (end > 0 && b[end - 1] == '\r')
            --end;
    }
    line.contentEnd = end;
    qsizetype begin = first && b.startsWith(ByteOrderMark) ? ByteOrderMark.size() : 0;
    while (begin < end && isBlank(b[begin]))
        ++begin;
    const QByteArrayView content(b.constData() + begin, end - begin);
    if (content.startsWith('[')) {
        const qsizetype close = content.lastIndexOf(']');
        if (close > 0) {
            line.kind = Line::Section;
            line.name = trimmed(content.sliced(1, close - 1));
            return line;
        }
    }
    const qsizetype equals = content.indexOf('=');
    if (equals >= 0) {
        line.kind = Line::Key;
        line.name = trimmed(content.first(equals));
        line.valueFrom = begin + equals + 1;
    }
    return line;
}

std::vector<Line> splitLines(const QByteArray &text)
{
    std::vector<Line> lines;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype newline = text.indexOf('\n', from);
        const qsizetype to = newline < 0 ? text.size() : newline + 1;
        lines.push_back(classify(text.sliced(from, to - from), lines.empty()));
        from = to;
    }
    return lines;
}

// The lines of the first section of that name: [begin, end) after its header. None: begin == end == size.
struct Extent
{
    size_t header;
    size_t begin;
    size_t end;
    bool found;
};

Extent findSection(const std::vector<Line> &lines, const QString &section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Section || !sameName(lines[i].name, section))
            continue;
        size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != Line::Section)
            ++end;
        return {i, i + 1, end, true};
    }
    return {lines.size(), lines.size(), lines.size(), false};
}

QString decodeValue(QByteArray raw)
{
    // A NUL ends the value, as it ends the text the system's functions hand back.
    const qsizetype nul = raw.indexOf('\0');
    if (nul >= 0)
        raw.truncate(nul);
    QString value = decodeText(trimmed(raw));
    if (value.size() >= 2 && value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"'))
        value = value.mid(1, value.size() - 2);
    return value;
}

// The private-profile reader drops one pair of double quotes around a value and the blanks outside
// them, so a value that starts or ends with a blank, or is itself quoted, is written inside quotes.
QByteArray encodeValue(QString value)
{
    // A line break would end the value and let the rest of it pose as further keys.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    value.replace(lineBreaks, QStringLiteral(" "));
    value.remove(QChar(0));
    const bool blankAtEnds = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    const bool quoted = value.size() >= 2 && value.front() == QLatin1Char('"') && value.back() == QLatin1Char('"');
    if (blankAtEnds || quoted)
        value = QLatin1Char('"') + value + QLatin1Char('"');
    return value.toUtf8();
}

// The line end new lines take: the file's own where it has one, else the system's.
QByteArray lineEndOf(const std::vector<Line> &lines)
{
    for (const Line &line : lines)
        if (line.terminated())
            return line.lineEnd();
    return LegacyText::lineEnd();
}

void step(int &counter)
{
    if (writeStepHook())
        writeStepHook()(counter);
    ++counter;
}

// One atomic replace: the text goes to a temporary file beside the settings file, which then takes its
// place. A folder that takes no temporary file fails the write; the file is never cut and rewritten in
// place, where a crash would leave it half written.
bool store(const QString &path, const QByteArray &data)
{
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        return false;
    int counter = 0;
    QSaveFile file(path);
    step(counter);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Line by line, so that a test can stop the write between any two of them.
    qsizetype from = 0;
    while (from < data.size()) {
        step(counter);
        const qsizetype newline = data.indexOf('\n', from);
        const qsizetype to = newline < 0 ? data.size() : newline + 1;
        if (file.write(data.constData() + from, to - from) != to - from)
            return false;
        from = to;
    }
    step(counter);
    if (!file.commit())
        return false;
    step(counter);
    return true;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path))
{}

std::optional<QString> IniFile::lookup(const QByteArray &text, const QString &section, const QString &key)
{
    const std::vector<Line> lines = splitLines(text);
    const Extent extent = findSection(lines, section);
    for (size_t i = extent.begin; i < extent.end; ++i) {
        const Line &line = lines[i];
        if (line.kind == Line::Key && sameName(line.name, key))
            return decodeValue(line.bytes.sliced(line.valueFrom, line.contentEnd - line.valueFrom));
    }
    return std::nullopt;
}

QByteArray IniFile::edited(const QByteArray &text, const QString &section, const QList<Change> &changes)
{
    std::vector<Line> lines = splitLines(text);
    const QByteArray newLine = lineEndOf(lines);
    Extent extent = findSection(lines, section);

    const auto insertLine = [&](size_t at, const QByteArray &content) {
        // The line before it may be the file's last one, without a line end yet.
        if (at > 0 && !lines[at - 1].terminated())
            lines[at - 1] = classify(lines[at - 1].bytes + newLine, at - 1 == 0);
        lines.insert(lines.begin() + qsizetype(at), classify(content + newLine, at == 0));
    };

    for (const Change &change : changes) {
        const QByteArray key = change.key.toUtf8();
        if (!extent.found) {
            if (!change.value)
                continue; // nothing to remove from a section that is not there
            insertLine(lines.size(), '[' + section.toUtf8() + ']');
            extent = {lines.size() - 1, lines.size(), lines.size(), true};
        }
        bool done = false;
        for (size_t i = extent.begin; i < extent.end;) {
            Line &line = lines[i];
            if (line.kind != Line::Key || !sameName(line.name, change.key)) {
                ++i;
                continue;
            }
            if (change.value) {
                // The first one is the one read: its value changes, the rest of the line stays.
                line = classify(line.bytes.first(line.valueFrom) + encodeValue(*change.value) + line.lineEnd(), i == 0);
                done = true;
                break;
            }
            // Every copy goes, or a later one would be read in its place.
            lines.erase(lines.begin() + qsizetype(i));
            --extent.end;
        }
        if (done || !change.value)
            continue;
        // A new key goes after the section's last line that is not blank, before the blank lines that
        // part it from the next section.
        size_t at = extent.end;
        while (at > extent.begin && trimmed(lines[at - 1].bytes.first(lines[at - 1].contentEnd)).isEmpty())
            --at;
        insertLine(at, key + '=' + encodeValue(*change.value));
        ++extent.end;
    }

    QByteArray result;
    result.reserve(text.size() + 64);
    for (const Line &line : lines)
        result += line.bytes;
    return result;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    QByteArray text;
    readFile(m_path, text);
    return lookup(text, section, key).value_or(defaultValue);
}

qint32 IniFile::readInteger(const QString &section, const QString &key, qint32 defaultValue) const
{
    const QString text = readString(section, key, QString());
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    if (!wholeNumber.match(text).hasMatch())
        return defaultValue;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : defaultValue;
}

bool IniFile::valueExists(const QString &section, const QString &key) const
{
    QByteArray text;
    readFile(m_path, text);
    return lookup(text, section, key).has_value();
}

void IniFile::update(const QString &section, const QList<Change> &changes)
{
    QByteArray text;
    if (readFile(m_path, text) == Source::Unusable || !store(m_path, edited(text, section, changes)))
        throw AppError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(m_path)));
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    update(section, {{key, value}});
}

void IniFile::writeInteger(const QString &section, const QString &key, qint32 value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::deleteKey(const QString &section, const QString &key)
{
    QByteArray text;
    if (readFile(m_path, text) != Source::Read || !lookup(text, section, key))
        return;
    store(m_path, edited(text, section, {{key, std::nullopt}}));
}

void IniFile::setWriteStepHookForTests(std::function<void(int step)> hook)
{
    writeStepHook() = std::move(hook);
}
