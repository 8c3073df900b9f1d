// The replay tick ("такт: ретроспектива"): once a second the recorder upkeep,
// the recordings' limits handed to the housekeeping thread, and the start of
// that thread at the first pass. UI thread.
#pragma once

void retroTick();
