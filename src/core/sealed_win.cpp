// DPAPI sealing and the Windows credential prompt with its logon check.
#include <windows.h>
#include <wincred.h>
#include <wincrypt.h>
#include <objbase.h>

#include <cstring>

#include "core/sealed.h"

namespace {
// Widens byte by byte, which is right for ASCII only. The step through unsigned char keeps a byte
// of 0x80 or more from being sign-extended. Null gives an empty text.
std::wstring wideAscii(const char* s) {
    std::wstring w;
    for (; s && *s; ++s) w += static_cast<wchar_t>(static_cast<unsigned char>(*s));
    return w;
}

// Unlike a plain memset, SecureZeroMemory is not dropped when the buffer is never read again.
void wipeBuf(void* p, std::size_t n) { SecureZeroMemory(p, n); }

class WindowsCheck : public PasswordCheck {
public:
    bool prompt(void* parentWindow, std::wstring_view caption, WinCredentials& out) override {
        // A string_view need not end in a zero, and the prompt wants a terminated text, so this
        // copy must live until the call returns.
        const std::wstring captionText(caption);
        CREDUI_INFOW info{};
        info.cbSize = sizeof info;
        info.hwndParent = static_cast<HWND>(parentWindow);
        info.pszMessageText = L"Vantrel Dovarin";
        info.pszCaptionText = captionText.c_str();
        info.hbmBanner = nullptr;
        ULONG package = 0;
        LPVOID buf = nullptr;
        ULONG bufSize = 0;
        BOOL save = FALSE;
        const DWORD rc = CredUIPromptForWindowsCredentialsW(&info, 0, &package, nullptr, 0, &buf, &bufSize,
                                                            &save, CREDUIWIN_ENUMERATE_CURRENT_USER);
        // Cancelling also comes back as an error code, so it is not told apart from a failure.
        if (rc != ERROR_SUCCESS) return false;
        wchar_t user[513] = {}, domain[257] = {}, password[513] = {};
        // Lengths are in characters and include the terminator: 513 leaves room for 512.
        DWORD userLen = 513, domainLen = 257, passwordLen = 513;
        const BOOL ok = CredUnPackAuthenticationBufferW(0, buf, bufSize, user, &userLen, domain, &domainLen,
                                                        password, &passwordLen);
        if (ok) {
            out.user = user;
            out.domain = domain;
            // Room for the longest password the buffer can hold, so the assignment does not
            // reallocate.
            out.password.reserve(512);
            out.password = password;   // wiped by the caller
        }
        // No copy of the password outlives the call: the unpack buffer and
        // the prompt's own buffer are zeroed over their full size.
        wipeBuf(password, sizeof password);
        // Zeroing has to come before the free, while the memory is still ours.
        if (buf) {
            wipeBuf(buf, bufSize);
            CoTaskMemFree(buf);
        }
        return ok != FALSE;
    }

    bool logon(const std::wstring& user, const std::wstring* domain, const std::wstring& password) override {
        HANDLE token = nullptr;
        const BOOL ok = LogonUserW(user.c_str(), domain ? domain->c_str() : nullptr, password.c_str(),
                                   LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token);
        // Only the verdict matters; an open token would leak a handle with every confirmation.
        if (ok && token) CloseHandle(token);
        return ok != FALSE;
    }

    std::wstring signedInUser() override {
        wchar_t name[257] = {};
        // 256 characters, the longest Windows user name, plus the terminator.
        DWORD len = 257;
        if (!GetUserNameW(name, &len)) return {};
        return name;
    }

    bool sameName(std::wstring_view a, std::wstring_view b) override {
        // Ordinal comparison ignoring case, so the result does not depend on the user's locale.
        return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_EQUAL;
    }
};
}  // namespace

Bytes seal(const Bytes& secret, const char* description) {
    const std::wstring desc = wideAscii(description);
    DATA_BLOB in{static_cast<DWORD>(secret.size()), const_cast<BYTE*>(secret.data())};
    DATA_BLOB out{};
    // With no machine-wide flag the result is bound to the current user; UI_FORBIDDEN makes the
    // call fail rather than show a window.
    if (!CryptProtectData(&in, desc.c_str(), nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    Bytes sealed(out.pbData, out.pbData + out.cbData);
    // DPAPI allocates the output, and the caller has to release it with LocalFree once it is
    // copied.
    LocalFree(out.pbData);
    return sealed;
}

Bytes unseal(const Bytes& sealed) {
    if (sealed.empty()) return {};
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
    DATA_BLOB out{};
    // The stored description is not asked for, so a value unseals whichever description it was
    // sealed with.
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    Bytes clear(out.pbData, out.pbData + out.cbData);
    // This buffer holds the secret in the clear, so it is zeroed before it goes back to the heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return clear;
}

PasswordCheck& systemPasswordCheck() {
    // Created on first use and shared by all callers; it keeps no state between calls.
    static WindowsCheck check;
    return check;
}
