// The Windows signer child: resource 2 of RT_RCDATA of the running
// executable is the carried program; it runs hidden (CREATE_NO_WINDOW) with
// two anonymous pipes as its standard input and output and the terminal's
// standard error.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "venues/signer_proc.h"

std::string hostSignerProgram;

namespace {

class WinChild : public SignerChild {
public:
    WinChild(HANDLE process, HANDLE in, HANDLE out) : process_(process), in_(in), out_(out) {}
    ~WinChild() override { end(); }

    bool running() override { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    bool write(std::string_view text) override {
        DWORD done = 0;
        return WriteFile(in_, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
    }
    // Anonymous pipes take no timed read: the pipe is looked into until
    // bytes wait in it, the child's end closes (the child is gone) or the
    // time is up.
    int read(char* buf, int cap, int waitMs) override {
        const ULONGLONG start = GetTickCount64();
        for (int spins = 0;; ++spins) {
            DWORD avail = 0;
            if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &avail, nullptr)) return 0;
            if (avail > 0) {
                DWORD got = 0;
                const DWORD want = std::min<DWORD>(avail, static_cast<DWORD>(cap));
                if (!ReadFile(out_, buf, want, &got, nullptr) || got == 0) return 0;
                return static_cast<int>(got);
            }
            if (GetTickCount64() - start >= static_cast<ULONGLONG>(waitMs)) return -1;
            if (spins < 200)
                SwitchToThread();
            else
                Sleep(1);
        }
    }
    void end() override {
        if (in_) CloseHandle(in_);
        if (out_) CloseHandle(out_);
        if (process_) {
            TerminateProcess(process_, 0);
            // Until it is gone its program file stays locked.
            WaitForSingleObject(process_, 2000);
            CloseHandle(process_);
        }
        in_ = out_ = process_ = nullptr;
    }

private:
    HANDLE process_;
    HANDLE in_;
    HANDLE out_;
};

std::string carriedResource() {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(10));   // RT_RCDATA
    if (!found) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const DWORD size = SizeofResource(nullptr, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || size == 0) return {};
    return std::string(static_cast<const char*>(data), size);
}

std::unique_ptr<SignerChild> startWin(const std::wstring& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE childIn = nullptr, ourIn = nullptr, ourOut = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &ourIn, &sa, 0)) return nullptr;
    if (!CreatePipe(&ourOut, &childOut, &sa, 0)) {
        CloseHandle(childIn);
        CloseHandle(ourIn);
        return nullptr;
    }
    SetHandleInformation(ourIn, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(ourOut, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn;
    si.hStdOutput = childOut;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring cmd = L"\"" + path + L"\"";
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi);
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!started) {
        CloseHandle(ourIn);
        CloseHandle(ourOut);
        return nullptr;
    }
    CloseHandle(pi.hThread);
    return std::make_unique<WinChild>(pi.hProcess, ourIn, ourOut);
}

}  // namespace

SignerEdge platformSignerEdge() {
    SignerEdge e;
    e.carried = carriedResource;
    e.start = startWin;
    return e;
}
