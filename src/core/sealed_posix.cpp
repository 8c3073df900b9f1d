// Host build: there is no data-protection API, so sealing reports failure.
// Tests may switch on a stand-in that only wraps the secret (no secrecy at
// all) to exercise the text form and the callers round trip.
#include <mutex>

#include "core/sealed.h"

namespace {
std::mutex sealerMu;
bool sealerOn = false;
std::string sealerUser;
const std::string tag = "HOST-TEST-NOT-SEALED:";

struct CancelledCheck : PasswordCheck {
    bool prompt(void*, std::wstring_view, WinCredentials&) override { return false; }
    bool logon(const std::wstring&, const std::wstring*, const std::wstring&) override { return false; }
    std::wstring signedInUser() override { return {}; }
};
}  // namespace

void useTestSealer(std::string user) {
    std::lock_guard<std::mutex> lk(sealerMu);
    sealerOn = true;
    sealerUser = std::move(user);
}

void stopTestSealer() {
    std::lock_guard<std::mutex> lk(sealerMu);
    sealerOn = false;
}

Bytes seal(const Bytes& secret, const char* description) {
    std::lock_guard<std::mutex> lk(sealerMu);
    if (!sealerOn) return {};
    // tag, user, NUL, description, NUL, secret
    std::string head = tag + sealerUser + '\0' + (description ? description : "") + '\0';
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), secret.begin(), secret.end());
    return out;
}

Bytes unseal(const Bytes& sealed) {
    std::lock_guard<std::mutex> lk(sealerMu);
    if (!sealerOn) return {};
    const std::string s(sealed.begin(), sealed.end());
    const std::string want = tag + sealerUser + '\0';
    if (s.compare(0, want.size(), want) != 0) return {};
    const auto descEnd = s.find('\0', want.size());
    if (descEnd == std::string::npos) return {};
    return Bytes(sealed.begin() + static_cast<std::ptrdiff_t>(descEnd + 1), sealed.end());
}

PasswordCheck& systemPasswordCheck() {
    static CancelledCheck check;
    return check;
}
