// Opening a replay: a recording in a topmost trading window of its own near
// the cursor, one replay ladder in it, played from a chosen time; and the
// lookups that find the recording of a deal or of a coin and time. Every
// failure is one journal error and opens nothing. UI thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "core/symbols.h"
#include "ui/win.h"

struct Panel;
struct RetroRec;
struct RetroState;

// The replay window's rectangle on the work area of the cursor's monitor:
// max(ladder column width, 460) scaled to the system DPI plus 16 wide, four
// fifths of the work area high, centred on the cursor and 60 px above it,
// kept inside the work area (its left edge first).
RectI retroWinRect(PointI cursor, const RectI& work, std::int32_t ladderWidth, float systemDpi);

// Binds a replay panel to a loaded recording: a fresh market of its
// instrument with the panel's id as replay number (feed state 1, the
// recording's day-open price), the replay state, a reset view, the coin's
// stored values, then the replay key.
void retroBindPanel(Panel& p, SymbolInfo sym, const std::shared_ptr<RetroState>& st);

// Opens the recording at ms (-1: near the last own position with fromLast,
// else the first, or the recording's end or start without positions). False
// when nothing was opened.
bool retroOpen(const RetroRec& rec, std::int64_t ms, bool fromLast);
// The recording of a deal: its symbol's recording of the deal's own local
// day, from 2 minutes before the deal opened.
void retroOpenDeal(const std::string& key, std::int64_t openMs);
// The recording of a coin at a time, of that time's local day.
void retroOpenSegment(const std::string& key, std::int64_t ms);
// The ladder's record button asks for a coin's recording: the newest one of
// its market and symbol (in file-name form), near the last own position.
// False when the index has none.
bool retroOpenNewest(const std::string& market, const std::string& fileSymbol);
