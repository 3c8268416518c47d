#include "IniFile.h"

#include "AppError.h"
#include "LegacyText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QtEndian>

#include <vector>

// A small editor of our own rather than an INI library: the libraries parse the file into a tree and
// write the tree back, which loses what they do not model (line ends, duplicate keys, odd lines, a NUL
// in a value, the file's encoding), while a change here must leave every byte but its own key's line as
// it was.

namespace {

// A settings file is a few hundred bytes; anything near this size is not one.
constexpr qint64 MaxFileSize = 256 * 1024;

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

// The file as code units: for UTF-16 its own, for any other one unit per byte (Latin-1 maps every byte
// to the unit of the same value and back), so that lines are found and kept the same way in both and
// only names and values are decoded.
struct Text
{
    enum class Encoding { Bytes, Utf16LittleEndian, Utf16BigEndian };

    Encoding encoding = Encoding::Bytes;
    QByteArray head; // the byte order mark
    QString units;
    QByteArray tail; // UTF-16: an odd last byte, which is no unit

    static Text parse(const QByteArray &file)
    {
        Text text;
        if (file.startsWith("\xFF\xFE") || file.startsWith("\xFE\xFF")) {
            text.encoding = file.startsWith("\xFF\xFE") ? Encoding::Utf16LittleEndian : Encoding::Utf16BigEndian;
            text.head = file.first(2);
            const qsizetype count = (file.size() - 2) / 2;
            text.tail = file.sliced(2 + 2 * count);
            text.units.resize(count);
            const char *from = file.constData() + 2;
            for (qsizetype i = 0; i < count; ++i, from += 2)
                text.units[i] = QChar(text.encoding == Encoding::Utf16LittleEndian ? qFromLittleEndian<quint16>(from)
                                                                                   : qFromBigEndian<quint16>(from));
            return text;
        }
        // A UTF-8 byte order mark stays in front of the text, as the private-profile functions skip it.
        text.head = file.startsWith("\xEF\xBB\xBF") ? file.first(3) : QByteArray();
        text.units = QString::fromLatin1(file.sliced(text.head.size()));
        return text;
    }

    QByteArray bytes() const
    {
        QByteArray file = head;
        if (encoding == Encoding::Bytes) {
            file += units.toLatin1();
        } else {
            const qsizetype at = file.size();
            file.resize(at + 2 * units.size());
            char *to = file.data() + at;
            for (const QChar unit : units) {
                if (encoding == Encoding::Utf16LittleEndian)
                    qToLittleEndian<quint16>(unit.unicode(), to);
                else
                    qToBigEndian<quint16>(unit.unicode(), to);
                to += 2;
            }
        }
        return file + tail;
    }

    // Units of this file as text.
    QString decode(QStringView part) const
    {
        if (encoding != Encoding::Bytes)
            return part.toString();
        const QByteArray bytes = part.toLatin1();
        // A byte order mark inside a value is part of the value.
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString decoded = utf8.decode(bytes);
        return utf8.hasError() ? LegacyText::decode(bytes) : decoded;
    }

    // Text as units of this file: UTF-8 where the file is not UTF-16.
    QString encode(const QString &part) const
    {
        return encoding == Encoding::Bytes ? QString::fromLatin1(part.toUtf8()) : part;
    }
};

// The blanks that the private-profile functions strip around names and values; Ctrl-Z, the old end of
// a text file, is one of them.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == QChar(0x1A);
}

bool isLineEnd(QChar c)
{
    return c == u'\r' || c == u'\n';
}

QStringView trimmed(QStringView units)
{
    qsizetype begin = 0;
    qsizetype end = units.size();
    while (begin < end && isBlank(units[begin]))
        ++begin;
    while (end > begin && isBlank(units[end - 1]))
        --end;
    return units.sliced(begin, end - begin);
}

// Names match in any letter case, but a character beyond ASCII never stands for an ASCII letter: Unicode
// folds U+017F (long s) onto s and U+212A (Kelvin sign) onto k, while the Windows functions read the file
// in a code page where nothing but the letters themselves match them ("E\u017FTADO" is not ESTADO). The
// system's functions compare names as strings, so a NUL ends one.
bool sameName(const Text &file, QStringView units, const QString &name)
{
    const qsizetype nul = units.indexOf(QChar(0));
    const QString text = file.decode(nul < 0 ? units : units.first(nul));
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

// One line of the file with its own line end ("\n", "\r\n", "\r" or none at the end of the file).
struct Line
{
    enum Kind { Blank, Section, Key };

    QString units;
    Kind kind = Blank;
    QString name;             // the section's or the key's, trimmed
    qsizetype valueFrom = -1; // a key's value starts here, after the '='; none for a key without one
    qsizetype contentEnd = 0;
    bool written = false; // changed or added by the edit

    bool terminated() const { return contentEnd < units.size(); }
    QString lineEnd() const { return units.sliced(contentEnd); }
    QStringView content() const { return QStringView(units).first(contentEnd); }
};

// As the private-profile functions read a line: a section is '[' up to the last ']' on the line, any
// other line that is not blank is a key, up to its first '=' where it has one; names and values lose the
// blanks around them.
Line classify(QString units)
{
    Line line;
    line.units = std::move(units);
    qsizetype end = line.units.size();
    while (end > 0 && isLineEnd(line.units[end - 1]))
        --end;
    line.contentEnd = end;
    const QStringView all(line.units);
    const QStringView content = trimmed(all.first(end));
    if (content.isEmpty())
        return line;
    const qsizetype begin = content.constData() - all.constData();
    if (content.startsWith(u'[')) {
        const qsizetype close = content.lastIndexOf(u']');
        if (close > 0) {
            line.kind = Line::Section;
            line.name = trimmed(content.sliced(1, close - 1)).toString();
            return line;
        }
    }
    line.kind = Line::Key;
    const qsizetype equals = content.indexOf(u'=');
    if (equals < 0) {
        line.name = content.toString();
        return line;
    }
    line.name = trimmed(content.first(equals)).toString();
    line.valueFrom = begin + equals + 1;
    return line;
}

std::vector<Line> splitLines(const QString &units)
{
    std::vector<Line> lines;
    qsizetype from = 0;
    while (from < units.size()) {
        qsizetype to = from;
        while (to < units.size() && !isLineEnd(units[to]))
            ++to;
        // A line ends with CRLF, LF or a CR alone.
        if (to < units.size())
            to += units[to] == u'\r' && to + 1 < units.size() && units[to + 1] == u'\n' ? 2 : 1;
        lines.push_back(classify(units.sliced(from, to - from)));
        from = to;
    }
    return lines;
}

// The lines of the first section of that name: [begin, end) after its header. None: begin == end == size.
struct Extent
{
    size_t begin;
    size_t end;
    bool found;
};

Extent findSection(const Text &file, const std::vector<Line> &lines, const QString &section)
{
    // The section without a name is what comes before the first header.
    if (section.isEmpty()) {
        size_t end = 0;
        while (end < lines.size() && lines[end].kind != Line::Section)
            ++end;
        return {0, end, true};
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != Line::Section || !sameName(file, lines[i].name, section))
            continue;
        size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != Line::Section)
            ++end;
        return {i + 1, end, true};
    }
    return {lines.size(), lines.size(), false};
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// Blanks go first, then everything from a NUL on, as the system's functions hand back a string; one
// matching pair of quotes around what is left is dropped.
QString decodeValue(const Text &file, QStringView raw)
{
    raw = trimmed(raw);
    const qsizetype nul = raw.indexOf(QChar(0));
    if (nul >= 0)
        raw.truncate(nul);
    QString value = file.decode(raw);
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

// A value that starts or ends with a blank, or that starts and ends with the same quote, is written
// inside a pair of double quotes, which the reader drops again.
QString encodeValue(const Text &file, QString value)
{
    // A line break would end the value and let the rest of it pose as further keys.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    value.replace(lineBreaks, QStringLiteral(" "));
    value.remove(QChar(0));
    const auto blank = [](QChar c) { return c.isSpace() || isBlank(c); };
    const bool blankAtEnds = !value.isEmpty() && (blank(value.front()) || blank(value.back()));
    const bool quoted = value.size() >= 2 && isQuote(value.front()) && value.back() == value.front();
    if (blankAtEnds || quoted)
        value = QLatin1Char('"') + value + QLatin1Char('"');
    return file.encode(value);
}

// The line end new lines take: the file's own where it has one, else the system's.
QString lineEndOf(const std::vector<Line> &lines)
{
    for (const Line &line : lines)
        if (line.terminated())
            return line.lineEnd();
    return QString::fromLatin1(LegacyText::lineEnd());
}

void step(int &counter)
{
    if (writeStepHook())
        writeStepHook()(counter);
    ++counter;
}

// The temporary file an atomic replace writes first is named after the file: its name, a dot and six
// ASCII letters. A replace whose process ended before the rename leaves it behind for good; nothing
// else of that name is kept beside a settings file.
bool isLeftTemporary(const QString &name, const QString &fileName)
{
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z]{6}$"));
    const qsizetype prefix = fileName.size() + 1;
    return name.size() == prefix + 6 && name.startsWith(fileName) && name[fileName.size()] == u'.'
           && letters.match(QStringView(name).sliced(prefix)).hasMatch();
}

void removeLeftTemporaries(const QString &path)
{
    const QFileInfo info(path);
    const QDir folder = info.dir();
    const QFileInfoList entries =
        folder.entryInfoList({info.fileName() + QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries)
        if (!entry.isSymLink() && isLeftTemporary(entry.fileName(), info.fileName()))
            QFile::remove(entry.filePath()); // one still being written elsewhere is held open and stays
}

// One atomic replace: the text goes to a temporary file beside the settings file, which then takes its
// place. A folder that takes no temporary file fails the write; the file is never cut and rewritten in
// place, where a crash would leave it half written.
bool store(const QString &path, const QByteArray &data)
{
    const QFileInfo info(path);
    if (info.exists() && (!info.isFile() || !info.isWritable()))
        return false;
    removeLeftTemporaries(path);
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

std::optional<QString> IniFile::lookup(const QByteArray &file, const QString &section, const QString &key)
{
    const Text text = Text::parse(file);
    const std::vector<Line> lines = splitLines(text.units);
    const Extent extent = findSection(text, lines, section);
    for (size_t i = extent.begin; i < extent.end; ++i) {
        const Line &line = lines[i];
        if (line.kind != Line::Key || !sameName(text, line.name, key))
            continue;
        // The first key of the name is the one read; without a '=' it has no value.
        if (line.valueFrom < 0)
            return std::nullopt;
        return decodeValue(text, QStringView(line.units).sliced(line.valueFrom, line.contentEnd - line.valueFrom));
    }
    return std::nullopt;
}

QByteArray IniFile::edited(const QByteArray &file, const QString &section, const QList<Change> &changes)
{
    Text text = Text::parse(file);
    std::vector<Line> lines = splitLines(text.units);
    const QString newLine = lineEndOf(lines);
    Extent extent = findSection(text, lines, section);

    const auto insertLine = [&](size_t at, const QString &content) {
        // The line before it may be the file's last one, without a line end yet.
        if (at > 0 && !lines[at - 1].terminated())
            lines[at - 1] = classify(lines[at - 1].units + newLine);
        lines.insert(lines.begin() + qsizetype(at), classify(content + newLine));
        lines[at].written = true;
    };

    for (const Change &change : changes) {
        if (!extent.found) {
            if (!change.value)
                continue; // nothing to remove from a section that is not there
            insertLine(lines.size(), text.encode(QLatin1Char('[') + section + QLatin1Char(']')));
            extent = {lines.size(), lines.size(), true};
        }
        bool done = false;
        for (size_t i = extent.begin; i < extent.end;) {
            Line &line = lines[i];
            if (line.kind != Line::Key || !sameName(text, line.name, change.key)) {
                ++i;
                continue;
            }
            if (change.value) {
                // The first one is the one read: its value changes, the rest of the line stays.
                const QString value = encodeValue(text, *change.value);
                line =
                    classify(line.valueFrom < 0 ? line.content().toString() + QLatin1Char('=') + value + line.lineEnd()
                                                : line.units.first(line.valueFrom) + value + line.lineEnd());
                line.written = true;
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
        while (at > extent.begin && lines[at - 1].kind == Line::Blank)
            --at;
        insertLine(at, text.encode(change.key) + QLatin1Char('=') + encodeValue(text, *change.value));
        ++extent.end;
    }

    text.units.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        text.units += lines[i].units;
        // A CR alone that a written line ends with would make one CRLF with an LF that starts the next
        // line (a blank one, or one that a removed line parted from it), and the two lines one.
        if (lines[i].written && lines[i].lineEnd() == QLatin1String("\r") && i + 1 < lines.size()
            && lines[i + 1].units.startsWith(u'\n'))
            text.units += u'\n';
    }
    return text.bytes();
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    QByteArray file;
    readFile(m_path, file);
    return lookup(file, section, key).value_or(defaultValue);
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

void IniFile::update(const QString &section, const QList<Change> &changes)
{
    QByteArray file;
    if (readFile(m_path, file) == Source::Unusable || !store(m_path, edited(file, section, changes)))
        throw AppError(QStringLiteral("Unable to write to %1").arg(QDir::toNativeSeparators(m_path)));
}

void IniFile::setWriteStepHookForTests(std::function<void(int step)> hook)
{
    writeStepHook() = std::move(hook);
}
