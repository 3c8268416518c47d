// The installers' helper: ends the running copies of one executable, named by its full path, so that
// its files can be replaced or removed. A copy started from another folder (a portable copy, another
// installation) is left alone, and so, with --this-user, are other users' copies.
//
// Usage: end-running.exe "C:\...\Brevora.exe" [--this-user]
// Exit code: 0 when none ran, 1 when copies were ended, 2 on a usage error.
#include <windows.h>

#include <tlhelp32.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct HandleCloser
{
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring imagePath(HANDLE process)
{
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
        return {};
    path.resize(size);
    return path;
}

bool samePath(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE)
           == CSTR_EQUAL;
}

// The SID of the process's user, as bytes; empty when it cannot be read (then it is nobody's).
std::vector<BYTE> userOf(HANDLE process)
{
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken))
        return {};
    const Handle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    const BYTE *bytes = static_cast<const BYTE *>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::wstring(argv[2]) != L"--this-user"))
        return 2;
    const std::wstring target = argv[1];
    const bool thisUserOnly = argc == 3;
    const std::vector<BYTE> me = userOf(GetCurrentProcess());
    if (thisUserOnly && me.empty())
        return 2;

    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE)
        return 0;
    std::vector<Handle> ended;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId())
            continue;
        Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                                   entry.th32ProcessID));
        if (!process || !samePath(imagePath(process.get()), target))
            continue;
        if (thisUserOnly && userOf(process.get()) != me)
            continue;
        // The program saves nothing at exit: ending it loses nothing.
        if (TerminateProcess(process.get(), 0))
            ended.push_back(std::move(process));
    }
    // Its files stay open until the process is really gone.
    for (const Handle &process : ended)
        WaitForSingleObject(process.get(), 10000);
    return ended.empty() ? 0 : 1;
}
