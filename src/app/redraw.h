// The redraw decision: the main tick's last step hashes what every window
// would show and invalidates only the windows whose hash changed, with the
// throttles for many panels and for moves; the forced repaints and the caret
// timer. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/win.h"

struct Panel;

constexpr std::uint64_t hashBasis = 0x14650FB0739D0383ull;
constexpr std::uint64_t hashPrime = 0x100000001B3ull;
constexpr int manyLeaves = 20;                   // windows this full are throttled
constexpr std::uint64_t manyLeavesGapMs = 65;
constexpr std::uint64_t moveGapMs = 199;        // other windows while one moves
constexpr std::uint64_t fieldDrawnMs = 1500;

// The content hash being built: one step mixes a number through its double
// bit pattern, or a raw word; keepRedrawing is set by a panel in the middle
// of a slide-in, which then repaints at every decision.
struct HashMix {
    std::uint64_t h = hashBasis;
    bool keepRedrawing = false;
    void num(double v);
    void word(std::uint64_t w) { h = (h ^ w) * hashPrime; }
};

// What the tick hands the decision.
struct RedrawTick {
    bool forced = false;            // tickForced: the time limits are lifted
    std::size_t marketsDown = 0;    // markets announced as disconnected
};
// The inputs of the last decision; Win::contentHash reads them.
extern RedrawTick redrawTick;

// Raised by invalidateAll; painting redraws every panel when it changed.
extern std::uint32_t viewGeneration;
// A move/size loop runs in some window (kept by the move handling).
extern bool sizeMoveActive;
// Until when a picked status-line message is shown (ms).
extern std::uint64_t statusPickUntilMs;

// Mixes every leaf of the layout tree, first branch before second, with
// Panel::hashInto.
void hashTree(const LayoutNode* node, HashMix& mix);

// The tick's last step ("такт: что перерисовать").
void redrawDecision(const RedrawTick& tick);
void invalidateAll();
void invalidateMain();
// The 530 ms caret timer: repaints the foreground window when it shows a caret.
void caretTimer();
