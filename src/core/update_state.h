// The shared state of the updater and the support report, written by their
// worker threads and read by the title bar, the main menu and the main loop:
// the update state and percentages, the skipped version, the offer window's
// request and the report's upload share. The stored offer and the status text
// are core/status_texts.h's, under updMutex.
#pragma once
#include <atomic>
#include <cstdint>

// Update states (updState).
constexpr int32_t updIdle = 0;          // at start, and once a download went to installation
constexpr int32_t updChecking = 1;
constexpr int32_t updLatest = 2;        // no newer version, or the newer one is skipped
constexpr int32_t updNewer = 3;         // an offer is stored
constexpr int32_t updDownloading = 4;
constexpr int32_t updReady = 5;         // the new program file is written
constexpr int32_t updFailed = 6;
inline std::atomic<int32_t> updState{updIdle};
// The download's percentage.
inline std::atomic<int> updPct{0};
// The version code that automatic checks do not offer (updskip.txt).
inline std::atomic<int> updSkip{0};
// The user asked to see the offer; the offer window was shown for that ask
// (UI thread only).
inline std::atomic<bool> updShowReq{false};
inline bool updShown = false;
// The support report's upload, -1 while none runs.
inline std::atomic<int> repProgress{-1};

// A version code as the server may send it: below 1000 an old two-part code
// major x 100 + minor ("99" is 0.99.0, 9900); others stay.
constexpr int updCodeNorm(int code) { return code < 1000 ? (code / 100) * 10000 + (code % 100) * 100 : code; }
