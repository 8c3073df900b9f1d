/*
 * Turns secrets into hex fields and back through seal and unseal, and confirms the signed-in
 * user's password through a PasswordCheck. A lone "-" stands for no value and, being one character
 * long, reads back as empty. The confirmation takes the typed name apart, compares it with the
 * signed-in user, and only then tries a logon.
 */
#include "core/sealed.h"

#include <cstdlib>
#include <cwctype>

#include "core/day_log.h"

namespace {
const char hexDigits[] = "0123456789abcdef";

// "C"-locale folding of ASCII letters; other characters compare as they are.
wchar_t foldAscii(wchar_t c) { return (c >= L'a' && c <= L'z') ? wchar_t(c - L'a' + L'A') : c; }
}  // namespace

std::string sealedText(std::string_view secret, const char* description) {
    if (secret.empty()) return "-";
    const Bytes sealed = seal(Bytes(secret.begin(), secret.end()), description);
    if (sealed.empty()) return "-";
    std::string out;
    out.reserve(sealed.size() * 2);
    for (uint8_t b : sealed) {
        // High half first, so byte 0x1f is written as "1f".
        out += hexDigits[b >> 4];
        out += hexDigits[b & 15];
    }
    return out;
}

// An empty secret is a deliberate clearing and gives "-" at once; only a failed seal falls back to
// the previous field.
std::string sealedTextOr(std::string_view secret, const char* description, std::string_view previous,
                         std::string_view what, bool* failed) {
    if (failed) *failed = false;
    if (secret.empty()) return "-";
    std::string text = sealedText(secret, description);
    if (text != "-") return text;
    // Writing "-" here would lose the secret at the next start without a
    // word; the last sealed value still unseals, so it stays.
    if (failed) *failed = true;
    // The line carries the caller's label, never the secret.
    std::string line = "Не удалось зашифровать ";
    line.append(what).append(": сохранено прежнее значение");
    DayLog::write(line, true);
    return previous.empty() ? std::string("-") : std::string(previous);
}

std::string unsealedText(std::string_view field) {
    if (field.size() < 2) return {};
    Bytes raw;
    raw.reserve(field.size() / 2);
    for (std::size_t i = 0; i + 1 < field.size(); i += 2) {
        const char pair[3] = {field[i], field[i + 1], 0};
        // A pair that is not hex reads as 0 rather than stopping the loop; the damage is left for
        // unseal to reject.
        raw.push_back(static_cast<uint8_t>(std::strtol(pair, nullptr, 16)));
    }
    const Bytes clear = unseal(raw);
    return std::string(clear.begin(), clear.end());
}

bool PasswordCheck::sameName(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

void wipe(std::wstring& s) {
    // Writes through volatile must be carried out, although the text is cleared right after.
    volatile wchar_t* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

bool confirmWinPassword(PasswordCheck& check, void* parentWindow, std::wstring_view caption) {
    WinCredentials cred;
    if (!check.prompt(parentWindow, caption, cred)) {
        // A prompt may have filled in the password before reporting failure.
        wipe(cred.password);
        return false;
    }
    std::wstring user = cred.user;
    std::wstring domain = cred.domain;
    // "PC-01\alice" splits into domain PC-01 and user alice. A domain given separately wins, and
    // the name is then left whole.
    if (domain.empty()) {
        const auto slash = user.find(L'\\');
        if (slash != std::wstring::npos) {
            domain = user.substr(0, slash);
            user = user.substr(slash + 1);
        }
    }
    // The logon check alone would accept any account whose password the
    // person knows; only the signed-in user's own account may unlock.
    const std::wstring me = check.signedInUser();
    // An unknown signed-in user refuses everyone, so two empty names can't match.
    bool ok = !me.empty() && !user.empty() && check.sameName(user, me);
    if (ok) ok = check.logon(user, domain.empty() ? nullptr : &domain, cred.password);
    wipe(cred.password);
    return ok;
}

bool confirmWinPassword(void* parentWindow, std::wstring_view caption) {
    return confirmWinPassword(systemPasswordCheck(), parentWindow, caption);
}
