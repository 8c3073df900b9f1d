/*
 * Turns an upload's byte counts into a published percentage, and has its progress callback ask for
 * a stop once the time limit is reached.
 */
#include "homeserver/report_upload.h"

#include <climits>

int uploadPercent(std::uint64_t sent, std::uint64_t total) {
    if (total == 0) total = 1;
    // 128 bits: sent * 100 must not wrap for any size.
    const unsigned __int128 pct = static_cast<unsigned __int128>(sent) * 100 / total;
    return pct > static_cast<unsigned __int128>(INT_MAX) ? INT_MAX : static_cast<int>(pct);
}

std::function<bool(std::uint64_t, std::uint64_t)> uploadProgress(std::atomic<int>& percent,
                                                                 std::function<int64_t()> clock) {
    // Time runs from the making of the callback, not from its first call, so a slow connect counts
    // towards the limit.
    const int64_t startMs = clock();
    return [&percent, clock = std::move(clock), startMs](std::uint64_t sent, std::uint64_t total) {
        percent.store(uploadPercent(sent, total));
        return clock() - startMs < uploadLimitMs;
    };
}

std::string uploadSlowText(int percent) {
    return "отправка идёт больше 5 минут — связь слишком медленная (отправлено " + std::to_string(percent) + "%)";
}
