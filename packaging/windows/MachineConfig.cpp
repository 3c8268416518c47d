// The per-machine package's helper: writes the defaults an administrator gave on msiexec's command line
// into the machine-wide config.ini, section CONFIG, with Windows' own private-profile functions (which
// keep whatever else the file holds). A key given without a value is left as the file has it.
//
// Usage: machine-config.exe "C:\ProgramData\Brevora\config.ini" KEY=VALUE...
// Only the keys an administrator presets are taken (ESTADO, CITY, ENTIDADE), and a value holding a
// quote or a control character is refused: a property value that broke out of its quotes on the
// command line must not write anything else.
// Exit code: 0 when every value given was written, 1 when one could not be, 2 on a usage error.
#include <windows.h>

#include <string>

namespace {

// Makes the folders of a path that do not exist yet.
bool makeFolders(const std::wstring &file)
{
    for (std::size_t at = file.find_first_of(L"\\/", 3); at != std::wstring::npos;
         at = file.find_first_of(L"\\/", at + 1)) {
        const std::wstring folder = file.substr(0, at);
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return true;
}

bool presetKey(const std::wstring &key)
{
    return key == L"ESTADO" || key == L"CITY" || key == L"ENTIDADE";
}

bool plainValue(const std::wstring &value)
{
    for (const wchar_t c : value) {
        if (c < L' ' || c == L'"' || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    const std::wstring file = argv[1];
    if (file.size() < 4 || file[1] != L':')
        return 2;
    int status = 0;
    bool folders = false;
    for (int i = 2; i < argc; ++i) {
        const std::wstring pair = argv[i];
        const std::size_t equals = pair.find(L'=');
        if (equals == 0 || equals == std::wstring::npos)
            return 2;
        const std::wstring key = pair.substr(0, equals);
        const std::wstring value = pair.substr(equals + 1);
        if (!presetKey(key) || !plainValue(value))
            return 2;
        if (value.empty())
            continue;
        if (!folders) {
            if (!makeFolders(file))
                return 1;
            folders = true;
        }
        if (!WritePrivateProfileStringW(L"CONFIG", key.c_str(), value.c_str(), file.c_str()))
            status = 1;
    }
    return status;
}
