// The settings file on any text, as a save changes it: the values written read back, a second save
// changes nothing more, and every byte outside the lines of the keys it writes stays as it was.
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

QByteArray trimmedBlanks(QByteArray bytes)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!bytes.isEmpty() && blank(bytes.front()))
        bytes.remove(0, 1);
    while (!bytes.isEmpty() && blank(bytes.back()))
        bytes.chop(1);
    return bytes;
}

// The names a save looks for are ASCII, and the Windows functions read the file in a code page where no
// byte above 0x7F is a case of an ASCII letter, so a name in the file is one of them only when its bytes
// are the same letters in any case. Compared byte by byte, apart from any decoder: a byte order mark
// inside a name, bytes that are not valid UTF-8, and letters that Unicode folds onto ASCII ones (U+017F
// long s onto s) all make another name.
bool named(const QByteArray &name, const QString &wanted)
{
    const QByteArray ascii = wanted.toLatin1();
    if (name.size() != ascii.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (qsizetype i = 0; i < name.size(); ++i)
        if (lower(name[i]) != lower(ascii[i]))
            return false;
    return true;
}

// The text without the lines a save may change: in the first CONFIG section, the lines of the six keys
// it writes or removes, and that section's header when the save had to add it. Written apart from the
// editor, as a second opinion on how the file reads.
QByteArray untouched(const QByteArray &text, bool dropAddedHeader)
{
    QByteArray kept;
    bool inFirst = false;
    bool seenFirst = false;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype newline = text.indexOf('\n', from);
        const qsizetype to = newline < 0 ? text.size() : newline + 1;
        const QByteArray line = text.sliced(from, to - from);
        QByteArray content = from == 0 && line.startsWith("\xEF\xBB\xBF") ? line.mid(3) : line;
        if (content.endsWith('\n'))
            content.chop(1);
        content = trimmedBlanks(content);
        from = to;
        bool drop = false;
        if (content.startsWith('[') && content.lastIndexOf(']') > 0) {
            const bool isConfig = named(trimmedBlanks(content.mid(1, content.lastIndexOf(']') - 1)), Section);
            inFirst = isConfig && !seenFirst;
            seenFirst = seenFirst || isConfig;
            drop = inFirst && dropAddedHeader;
        } else if (inFirst && content.contains('=')) {
            const QByteArray key = trimmedBlanks(content.left(content.indexOf('=')));
            for (const QString &name : Keys)
                drop = drop || named(key, name);
        }
        if (!drop)
            kept += line;
    }
    return kept;
}

bool hasSection(const QByteArray &text)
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

    // Every other byte as it was; only a last line without a line end may have gained one.
    const QByteArray keptBefore = untouched(before, false);
    const QByteArray keptAfter = untouched(after, !hasSection(before));
    require(keptAfter == keptBefore
                || (!keptBefore.endsWith('\n') && (keptAfter == keptBefore + "\n" || keptAfter == keptBefore + "\r\n")),
            "every other byte is kept");
    return 0;
}
