// The settings file on any text, as a save changes it: the values written read back, a second save
// changes nothing more, the file keeps its encoding (UTF-16 of either byte order, or bytes), and every
// byte outside the lines of the keys it writes stays as it was.
#include "IniFile.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const QString Section = QStringLiteral("CONFIG");
const QStringList Keys = {QStringLiteral("LOGIN"),    QStringLiteral("ESTADO"), QStringLiteral("CITY"),
                          QStringLiteral("ENTIDADE"), QStringLiteral("EMAIL"),  QStringLiteral("NOME")};

void require(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

// The file as code units, read apart from the editor: after a UTF-16 byte order mark two bytes make a
// unit (an odd last byte is none), in any other file each byte is one.
struct Units
{
    QByteArray head;
    QString text;
    QByteArray tail;

    explicit Units(const QByteArray &file)
    {
        const bool little = file.startsWith("\xFF\xFE");
        if (little || file.startsWith("\xFE\xFF")) {
            head = file.first(2);
            for (qsizetype i = 2; i + 1 < file.size(); i += 2) {
                const auto first = quint8(file[i]);
                const auto second = quint8(file[i + 1]);
                text += QChar(little ? first | second << 8 : first << 8 | second);
            }
            tail = (file.size() - 2) % 2 ? file.last(1) : QByteArray();
            return;
        }
        head = file.startsWith("\xEF\xBB\xBF") ? file.first(3) : QByteArray();
        text = QString::fromLatin1(file.sliced(head.size()));
    }
};

bool blank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == QChar(0x1A);
}

QString trimmedBlanks(QString units)
{
    while (!units.isEmpty() && blank(units.front()))
        units.remove(0, 1);
    while (!units.isEmpty() && blank(units.back()))
        units.chop(1);
    return units;
}

// The names a save looks for are ASCII, and the Windows functions read the file in a code page where no
// byte above 0x7F is a case of an ASCII letter, so a name in the file is one of them only when its units
// up to a NUL (which ends a string) are the same letters in any case. Compared unit by unit, apart from
// any decoder: a byte order mark inside a name, bytes that are not valid UTF-8, and letters that Unicode
// folds onto ASCII ones (U+017F long s onto s) all make another name.
bool named(QString name, const QString &wanted)
{
    const qsizetype nul = name.indexOf(QChar(0));
    if (nul >= 0)
        name.truncate(nul);
    if (name.size() != wanted.size())
        return false;
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    for (qsizetype i = 0; i < name.size(); ++i)
        if (lower(name[i].unicode()) != lower(wanted[i].unicode()))
            return false;
    return true;
}

// The units without the lines a save may change: in the first CONFIG section, the lines of the six
// keys it writes or removes (with or without a '='), and that section's header when the save had to add
// it. Lines end with CRLF, LF or a CR alone. Written apart from the editor, as a second opinion on how
// the file reads.
QString untouched(const QString &text, bool dropAddedHeader)
{
    QString kept;
    bool inFirst = false;
    bool seenFirst = false;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = from;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        qsizetype to = end;
        if (to < text.size())
            to += text[to] == u'\r' && to + 1 < text.size() && text[to + 1] == u'\n' ? 2 : 1;
        const QString line = text.sliced(from, to - from);
        const QString content = trimmedBlanks(text.sliced(from, end - from));
        from = to;
        bool drop = false;
        if (content.startsWith(u'[') && content.lastIndexOf(u']') > 0) {
            const bool isConfig = named(trimmedBlanks(content.mid(1, content.lastIndexOf(u']') - 1)), Section);
            inFirst = isConfig && !seenFirst;
            seenFirst = seenFirst || isConfig;
            drop = inFirst && dropAddedHeader;
        } else if (inFirst && !content.isEmpty()) {
            const QString key = trimmedBlanks(content.left(content.indexOf(u'=')));
            for (const QString &name : Keys)
                drop = drop || named(key, name);
        }
        if (!drop)
            kept += line;
    }
    return kept;
}

bool hasSection(const QString &text)
{
    return untouched(text, true) != untouched(text, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    // The first line is the login to write, the rest the file as it was.
    const qsizetype split = input.indexOf('\n');
    const QString login = QString::fromUtf8(split < 0 ? QByteArray() : input.first(split));
    const QByteArray before = split < 0 ? input : input.sliced(split + 1);
    const QList<IniFile::Change> changes = {{Keys[0], login},
                                            {Keys[1], QStringLiteral("SP")},
                                            {Keys[2], QStringLiteral("7")},
                                            {Keys[3], QStringLiteral("12")},
                                            {Keys[4], std::nullopt},
                                            {Keys[5], std::nullopt}};
    const QByteArray after = IniFile::edited(before, Section, changes);

    // A value keeps everything but what cannot stand in one line of an INI file.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    QString expected = login;
    expected.replace(lineBreaks, QStringLiteral(" "));
    expected.remove(QChar(0));
    require(IniFile::lookup(after, Section, Keys[0]) == expected, "the login reads back");
    require(IniFile::lookup(after, Section, Keys[1]) == QStringLiteral("SP"), "the state reads back");
    require(IniFile::lookup(after, Section, Keys[2]) == QStringLiteral("7"), "the city reads back");
    require(IniFile::lookup(after, Section, Keys[3]) == QStringLiteral("12"), "the entity reads back");
    require(!IniFile::lookup(after, Section, Keys[4]) && !IniFile::lookup(after, Section, Keys[5]),
            "the old keys are gone");
    require(IniFile::edited(after, Section, changes) == after, "a second save changes nothing");

    // Every other byte as it was, in the file's own encoding; only a last line without a line end may
    // have gained one.
    const Units unitsBefore(before);
    const Units unitsAfter(after);
    require(unitsAfter.head == unitsBefore.head && unitsAfter.tail == unitsBefore.tail, "the encoding stays");
    const QString keptBefore = untouched(unitsBefore.text, false);
    const QString keptAfter = untouched(unitsAfter.text, !hasSection(unitsBefore.text));
    const bool open = !keptBefore.isEmpty() && keptBefore.back() != u'\n' && keptBefore.back() != u'\r';
    require(keptAfter == keptBefore
                || ((open || keptBefore.isEmpty())
                    && (keptAfter == keptBefore + u'\n' || keptAfter == keptBefore + QStringLiteral("\r\n")
                        || keptAfter == keptBefore + u'\r')),
            "every other byte is kept");
    return 0;
}
