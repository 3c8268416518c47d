#include "FileVersion.h"

#include "FileVersionRecord.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <elf.h>

#include <cstring>
#include <limits>
#include <optional>

// ELF systems: the program carries a copy of the Windows version record in a section of its own.
namespace FileVersion {

namespace {

// Reads the file in bounded pieces: every offset and size comes from the file itself, so nothing is
// trusted before it has been checked against the file's real length.
class BoundedReader
{
public:
    explicit BoundedReader(QFile &file) : m_file(file), m_size(quint64(qMax<qint64>(file.size(), 0))) {}

    quint64 size() const { return m_size; }

    bool read(quint64 offset, quint64 length, void *out)
    {
        if (offset > m_size || length > m_size - offset)
            return false;
        if (length == 0)
            return true;
        if (!m_file.seek(qint64(offset)))
            return false;
        return m_file.read(static_cast<char *>(out), qint64(length)) == qint64(length);
    }

    QByteArray readBytes(quint64 offset, quint64 length)
    {
        if (offset > m_size || length > m_size - offset || length > quint64(std::numeric_limits<int>::max()))
            return {};
        QByteArray bytes(qsizetype(length), Qt::Uninitialized);
        if (!read(offset, length, bytes.data()))
            return {};
        return bytes;
    }

private:
    QFile &m_file;
    quint64 m_size;
};

// No real object file comes near these; they only stop a hostile header from making us read
// gigabytes.
constexpr quint64 MaxSections = 1u << 20;
constexpr quint64 MaxNameTable = 16u << 20;

struct Elf32
{
    using Ehdr = Elf32_Ehdr;
    using Shdr = Elf32_Shdr;
};
struct Elf64
{
    using Ehdr = Elf64_Ehdr;
    using Shdr = Elf64_Shdr;
};

template<typename Elf>
std::optional<FileVersionRecord> findRecord(BoundedReader &reader)
{
    typename Elf::Ehdr header;
    if (!reader.read(0, sizeof header, &header))
        return std::nullopt;
    if (header.e_shoff == 0 || header.e_shentsize < sizeof(typename Elf::Shdr))
        return std::nullopt;

    const auto sectionHeader = [&](quint64 index, typename Elf::Shdr &out) {
        const quint64 entry = header.e_shentsize;
        if (index >= MaxSections)
            return false;
        const quint64 offset = quint64(header.e_shoff) + index * entry;
        if (offset < quint64(header.e_shoff))
            return false;
        return reader.read(offset, sizeof out, &out);
    };

    // Files with very many sections keep the real count and name-table index in section 0.
    quint64 count = header.e_shnum;
    quint64 namesIndex = header.e_shstrndx;
    if (count == 0 || namesIndex == SHN_XINDEX) {
        typename Elf::Shdr first;
        if (!sectionHeader(0, first))
            return std::nullopt;
        if (count == 0)
            count = first.sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.sh_link;
    }
    if (count == 0 || count > MaxSections || namesIndex >= count)
        return std::nullopt;
    // The whole table must lie inside the file; a header that claims more is not to be trusted.
    const quint64 tableSize = count * quint64(header.e_shentsize);
    if (quint64(header.e_shoff) > reader.size() || tableSize > reader.size() - quint64(header.e_shoff))
        return std::nullopt;

    typename Elf::Shdr namesSection;
    if (!sectionHeader(namesIndex, namesSection) || namesSection.sh_type == SHT_NOBITS
        || namesSection.sh_size > MaxNameTable)
        return std::nullopt;
    const QByteArray names = reader.readBytes(namesSection.sh_offset, namesSection.sh_size);
    if (names.isEmpty())
        return std::nullopt;

    const QByteArray wanted(FileVersionRecordFormat::SectionName);
    for (quint64 i = 1; i < count; ++i) {
        typename Elf::Shdr section;
        if (!sectionHeader(i, section))
            return std::nullopt;
        const quint64 nameAt = section.sh_name;
        if (nameAt >= quint64(names.size()))
            continue;
        // The name must end inside the table; a name running off its end is not ours.
        const char *name = names.constData() + nameAt;
        const size_t room = size_t(quint64(names.size()) - nameAt);
        const void *end = std::memchr(name, '\0', room);
        if (!end || size_t(static_cast<const char *>(end) - name) != size_t(wanted.size())
            || std::memcmp(name, wanted.constData(), size_t(wanted.size())) != 0)
            continue;
        if (section.sh_type == SHT_NOBITS || section.sh_size < sizeof(FileVersionRecord))
            return std::nullopt;
        FileVersionRecord record;
        if (!reader.read(section.sh_offset, sizeof record, &record))
            return std::nullopt;
        if (record.dwSignature != FileVersionRecordFormat::Signature)
            return std::nullopt;
        return record;
    }
    return std::nullopt;
}

bool hostIsLittleEndian()
{
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian;
}

} // namespace

QString read(const QString &path)
{
    try {
        const QFileInfo info(path);
        // Only plain files: a FIFO or a device would block or never end.
        if (path.isEmpty() || !info.isFile())
            return {};
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        BoundedReader reader(file);

        unsigned char ident[EI_NIDENT];
        if (!reader.read(0, sizeof ident, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
            return {};
        // The record is read word for word, so the file must share the machine's byte order.
        const unsigned char wantedData = hostIsLittleEndian() ? ELFDATA2LSB : ELFDATA2MSB;
        if (ident[EI_DATA] != wantedData)
            return {};

        std::optional<FileVersionRecord> record;
        if (ident[EI_CLASS] == ELFCLASS64)
            record = findRecord<Elf64>(reader);
        else if (ident[EI_CLASS] == ELFCLASS32)
            record = findRecord<Elf32>(reader);
        if (!record)
            return {};

        return QStringLiteral("%1.%2.%3.%4")
            .arg(record->dwFileVersionMS >> 16)
            .arg(record->dwFileVersionMS & 0xFFFFu)
            .arg(record->dwFileVersionLS >> 16)
            .arg(record->dwFileVersionLS & 0xFFFFu);
    } catch (...) {
        return {};
    }
}

} // namespace FileVersion
