// The replay tick ("такт: ретроспектива"): on every pass the playing
// replays advance; once a second the recorder upkeep, the recordings' limits
// handed to the housekeeping thread, and the start of that thread at the
// first pass. UI thread.
#pragma once
#include <cstdint>

void retroTick();
// The same at the monotonic tick `tickMs` and the system clock `wallMs`.
void retroTickAt(std::int64_t tickMs, std::int64_t wallMs);
