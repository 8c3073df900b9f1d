// Host side of the wallet keys: Unicode normalisation through ICU.
#include <unicode/unorm2.h>

#include "net/wallet.h"

std::optional<std::u16string> systemNfkd(std::u16string_view text) {
    if (text.empty()) return std::u16string();
    if (text.size() > INT32_MAX / 8) return std::nullopt;
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* norm = unorm2_getNFKDInstance(&err);
    if (U_FAILURE(err)) return std::nullopt;
    const auto srcLen = static_cast<int32_t>(text.size());
    // With no buffer and capacity 0 ICU only reports the length it needs, and the overflow error
    // is the expected answer.
    const int32_t want = unorm2_normalize(norm, text.data(), srcLen, nullptr, 0, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return std::nullopt;
    std::u16string out(static_cast<size_t>(want), u'\0');
    // ICU functions return at once when the code passed in already holds a failure, so the
    // overflow has to be cleared first.
    err = U_ZERO_ERROR;
    const int32_t got = unorm2_normalize(norm, text.data(), srcLen, out.data(), want, &err);
    if (U_FAILURE(err) || got != want) return std::nullopt;
    return out;
}
