#pragma once

#include <cstdint>

// The fixed file-information record of a Windows version resource (VS_FIXEDFILEINFO), word for word.
// On Windows the resource compiler writes it from the .rc file. On ELF systems the program carries the
// same record in a section of its own, so that the one reader of file versions works on both.
struct FileVersionRecord
{
    std::uint32_t dwSignature;
    std::uint32_t dwStrucVersion;
    std::uint32_t dwFileVersionMS;
    std::uint32_t dwFileVersionLS;
    std::uint32_t dwProductVersionMS;
    std::uint32_t dwProductVersionLS;
    std::uint32_t dwFileFlagsMask;
    std::uint32_t dwFileFlags;
    std::uint32_t dwFileOS;
    std::uint32_t dwFileType;
    std::uint32_t dwFileSubtype;
    std::uint32_t dwFileDateMS;
    std::uint32_t dwFileDateLS;
};
static_assert(sizeof(FileVersionRecord) == 13 * 4, "the record is 13 double words, without padding");

namespace FileVersionRecordFormat {
inline constexpr std::uint32_t Signature = 0xFEEF04BDu;
inline constexpr std::uint32_t StrucVersion = 0x00010000u;
inline constexpr std::uint32_t FileOsUnknown = 0u; // VOS_UNKNOWN: not a Windows executable
inline constexpr std::uint32_t FileTypeApp = 1u;   // VFT_APP
inline constexpr char SectionName[] = ".brevora_fileinfo";

constexpr std::uint32_t pack(unsigned high, unsigned low)
{
    return (std::uint32_t(high & 0xFFFFu) << 16) | std::uint32_t(low & 0xFFFFu);
}
} // namespace FileVersionRecordFormat

// Expanded once, at file scope, in the program entry. On ELF systems it puts the version record into
// the section the file-version reader looks for; elsewhere it expands to nothing (on Windows the
// resource compiler writes the record from the .rc file).
#if defined(__ELF__)
#define BREVORA_FILE_VERSION_RECORD_IN_ELF 1
#define BREVORA_DEFINE_FILE_VERSION_RECORD(major, minor, release, build, pmajor, pminor, prelease, pbuild)             \
    extern const FileVersionRecord brevoraFileVersionRecord;                                                           \
    __attribute__((section(".brevora_fileinfo"), used))                                                                \
    const FileVersionRecord brevoraFileVersionRecord = {FileVersionRecordFormat::Signature,                            \
                                                        FileVersionRecordFormat::StrucVersion,                         \
                                                        FileVersionRecordFormat::pack((major), (minor)),               \
                                                        FileVersionRecordFormat::pack((release), (build)),             \
                                                        FileVersionRecordFormat::pack((pmajor), (pminor)),             \
                                                        FileVersionRecordFormat::pack((prelease), (pbuild)),           \
                                                        0x3Fu,                                                         \
                                                        0u,                                                            \
                                                        FileVersionRecordFormat::FileOsUnknown,                        \
                                                        FileVersionRecordFormat::FileTypeApp,                          \
                                                        0u,                                                            \
                                                        0u,                                                            \
                                                        0u}
#else
#define BREVORA_FILE_VERSION_RECORD_IN_ELF 0
#define BREVORA_DEFINE_FILE_VERSION_RECORD(major, minor, release, build, pmajor, pminor, prelease, pbuild)
#endif
