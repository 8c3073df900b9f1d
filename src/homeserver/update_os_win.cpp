/*
 * Turns each step into one or a few Win32 calls and reduces their outcome to a bool or a Write
 * value, so the error code is not passed on. The steps share no state; handles opened here are
 * closed before the return.
 */
#include <windows.h>

#include <algorithm>
#include <vector>

#include "homeserver/update_os.h"

namespace updos {

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool move(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
}

bool copy(const std::wstring& from, const std::wstring& to) { return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0; }

bool remove(const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; }

Write writeUnshared(const std::wstring& path, std::string_view bytes) {
    // Share mode 0 refuses other opens of the file until CloseHandle.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return Write::CannotCreate;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        // WriteFile takes a 32-bit count, so the bytes go in pieces of at most 16 MiB: 20 MiB is
        // written as 16 and then 4.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 24));
        DWORD wrote = 0;
        ok = WriteFile(f, bytes.data() + done, want, &wrote, nullptr) && wrote == want;
        done += wrote;
    }
    ok = ok && FlushFileBuffers(f);
    CloseHandle(f);
    return ok ? Write::Ok : Write::Short;
}

bool start(const std::wstring& path, const std::wstring& args) {
    std::wstring line = L"\"" + path + L"\" " + args;
    std::vector<wchar_t> buf(line.begin(), line.end());
    buf.push_back(0);   // CreateProcessW may write into the command line
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(path.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // Closing these handles does not end the new process; keeping them would leak two per start.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace updos
