// Windows side of the wallet keys: Unicode normalisation by the system.
#include <windows.h>

#include <climits>

#include "net/wallet.h"

std::optional<std::u16string> systemNfkd(std::u16string_view text) {
    if (text.empty()) return std::u16string();
    if (text.size() > INT_MAX / 8) return std::nullopt;
    const auto* src = reinterpret_cast<LPCWSTR>(text.data());
    const int srcLen = static_cast<int>(text.size());
    int want = NormalizeString(NormalizationKD, src, srcLen, nullptr, 0);
    // The first answer is an estimate; a short buffer gives a better one
    // (negated), so a few rounds always settle.
    for (int round = 0; round < 4 && want > 0; ++round) {
        std::u16string out(static_cast<size_t>(want), u'\0');
        const int got = NormalizeString(NormalizationKD, src, srcLen, reinterpret_cast<LPWSTR>(out.data()), want);
        if (got > 0) {
            out.resize(static_cast<size_t>(got));
            return out;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
        want = got < 0 ? -got : want * 2;
    }
    return std::nullopt;
}
