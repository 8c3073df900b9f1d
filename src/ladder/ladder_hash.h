// The paint hash of a layout leaf: one 64-bit value of everything its panel
// shows, from which a partial repaint decides whether the leaf is drawn
// again. Reads cached values only and never takes a market's lock (the
// market values it reads are atomics). UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct Win;
struct LayoutNode;
struct Panel;
struct LadderGeom;

// The fold: h = (h XOR x) x prime, x the bit pattern of a double.
struct LadderHashFold {
    static constexpr std::uint64_t basis = 0x14650fb0739d0383ull;
    static constexpr std::uint64_t prime = 0x100000001b3ull;
    std::uint64_t h = basis;
    void raw(std::uint64_t x) { h = (h ^ x) * prime; }
    void num(double v);
    void text(std::wstring_view s);   // folded as one 64-bit hash of its characters
    void bytes(std::string_view s);   // folded as one 64-bit hash of its bytes
};

// Key bits of the pointer: Shift 1, Ctrl 2, Alt 4, the currency ruler's key 8,
// the chart ruler's key 16.
struct LadderPointer {
    float x = 0, y = 0;
    std::int32_t keys = 0;
};

// What the hash reads from the shell and the later services; installed at
// start-up. Empty members read as nothing shown.
struct LadderHashHooks {
    // The pointer when w is the window under it; false otherwise.
    std::function<bool(const Win&, LadderPointer&)> pointer;
    // The button of a ladder showing its hint (0..7), -1 none.
    std::function<int(const Win&, const Panel&, const LadderGeom&, const LadderPointer&)> buttonAt;
    // The algorithm badge: tooltip bit, serving algorithm, blink colour.
    std::function<double(const Panel&)> algoBadge;
    // A replay panel's replay clock (ms).
    std::function<std::int64_t(const Panel&)> replayClockMs;
    // Folds the marks the ladder shows of other services in their order:
    // alert levels, the algorithm's state, chart levels, the MIN/MAX and
    // EUR/USD badges, the recording mark.
    std::function<void(const Panel&, LadderHashFold&)> marks;
    // The chart's drawing state (drawings, tool, selection): true when the
    // chart must be drawn whatever else it shows.
    std::function<bool(const Panel&, LadderHashFold&)> chartState;
    // The list's filter editor and filter.
    std::function<void(const Panel&, LadderHashFold&)> listState;
    // Shell tick (ms) and wall clock (ms since 1970).
    std::function<std::uint64_t()> tickMs;
    std::function<std::int64_t()> wallMs;
};
LadderHashHooks& ladderHashHooks();

// The marks a ladder draws of the services around it (LadderHashHooks::marks,
// installed at start-up): the symbol's alert levels and the user's levels,
// the chart levels marked for the ladder, the MIN/MAX and EUR/USD badges of
// the panel and the recording mark of its symbol. A set, moved or fired
// alert changes the hash at once.
void foldLadderMarks(const Panel& p, LadderHashFold& f);

std::uint64_t ladderStateHash(Win& w, const LayoutNode& leaf);
