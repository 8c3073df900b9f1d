// What the updater and the support report publish beside the update offer
// (core/status_texts.h) for the title bar and the main loop: the download and
// upload percentages and the offer window's two flags. Worker threads write,
// the UI thread reads.
#pragma once
#include <atomic>

// Update offer states (UpdateOffer::state).
constexpr int updNewer = 3;         // a newer version is known
constexpr int updDownloading = 4;   // its download is running
inline std::atomic<int> updPercent{0};
// The support report's upload, -1 while none runs.
inline std::atomic<int> reportPercent{-1};
// The update offer is to be shown now / has been shown.
inline std::atomic<bool> updOfferShowNow{false};
inline std::atomic<bool> updOfferShown{false};
