/*
 * Gives the bot its time, pauses, random numbers and local calendar, asking the matching member of
 * tgHooks on every call and using the real source when it is empty.
 */
#include "features/telegram/tg_hooks.h"

#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include "core/dates.h"
#include "core/mono_clock.h"

TgHooks tgHooks;

int64_t tgNowMs() { return tgHooks.nowMs ? tgHooks.nowMs() : uptimeMs(); }

int64_t tgWallMs() { return tgHooks.wallMs ? tgHooks.wallMs() : nowMs(); }

void tgSleepMs(int64_t ms) {
    // A zero or negative pause ends here, so an installed hook gets only positive values.
    if (ms <= 0) return;
    if (tgHooks.sleepMs) tgHooks.sleepMs(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t tgRandom() {
    if (tgHooks.random) return tgHooks.random();
    std::random_device rd;
    return static_cast<uint32_t>(rd());
}

TgLocalTime tgLocalTime() {
    if (tgHooks.localTime) return tgHooks.localTime();
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    std::tm local{};
    localFields(now, local);
    std::tm start = local;
    start.tm_hour = start.tm_min = start.tm_sec = 0;
    // Lets mktime decide whether summer time held at midnight, which can differ from now on a
    // changeover day.
    start.tm_isdst = -1;
    const std::time_t dayStart = std::mktime(&start);
    return {static_cast<int64_t>(dayStart) / 86400, local.tm_hour * 60 + local.tm_min};
}
