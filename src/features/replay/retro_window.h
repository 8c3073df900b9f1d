// The replay window (window kind 9): its tabs, the status strip, the coins of
// this computer or of the home server on the left, the hour scale of the
// chosen coin with its recordings table on the right, and the video box over
// them. Immediate mode: every paint rebuilds the click list (tabClicks) and
// the row lists from the recordings index and the server's copies. State of
// the UI thread that lives for the whole run.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "features/deals/deal.h"
#include "features/replay/retro_win_rows.h"
#include "ui/win.h"

// The window's own state; the search text, its focus, the coin list's top,
// the chosen coin's key, the week page and the stretch are replay_range's.
struct RetroWinState {
    int tab = 0;                         // 0 this computer, 1 the home server, 2 settings
    bool dealsOnly = false;              // "Только со сделками"
    std::wstring exFilter;               // two letters of a market code, empty: all
    int kind = 0;                        // 0 "F + S", 1 futures, 2 spot
    std::string coinBase, coinQuote;
    float settingsScroll = 0, settingsMax = 0;
    std::set<std::wstring> expanded;     // recording keys whose deals show
    int tableScroll = 0;                 // first row of the recordings table
    RectF tableRect;                     // as drawn
    struct RecRow {
        RectF rect;
        int index = -1;                  // into the recordings index
    };
    std::vector<RecRow> recRows;         // the recording rows drawn (the menu's)
    RetroSpans spans;                    // of coinKey, built at spansMs
    std::string spansKey;
    std::int64_t spansMs = 0;
};
RetroWinState& retroWinState();

// What the replay video job shows while it runs (its owner fills it).
struct RetroVidJob {
    std::int64_t startMs = 0, endMs = 0, posMs = 0;
    long long framesDrawn = 0, framesWritten = 0;
    std::wstring path;
};

// The video request the box edits: the recording, its deals and the
// choices. The three text fields are rwVideo's (replay_range.h).
struct VidReq {
    RetroRec rec;
    int what = 0;                        // 0 a deal ± 2 min, 1 the whole recording, 2 by time, 3 a range (bot)
    int dealIdx = -1;
    bool pickDeal = true;                // the deal row steps through the deals
    int speed = 1;                       // x0.5, x1, x2, x4
    int comp = 0;                        // "как есть", x1 ... "своё"
    int size = 0;                        // as the ladder window, 1280x720, 1920x1080
    // A bot's request (what 3): the range in ms, its chat and caption.
    std::int64_t fromMs = 0, toMs = 0;
    std::int64_t chatId = 0;             // 0: not from the bot
    std::string caption;
};
VidReq& vidReq();
// The path of the last finished video; empty when none (or hidden).
std::wstring& vidDonePath();

// What the window reaches outside this layer; start-up installs them.
struct RetroWinHooks {
    // A recording's summary, asking for it first; empty: the store's.
    RetroInfoRead info;
    // The system clock, ms since 1970; empty: nowMs.
    std::function<std::int64_t()> nowMs;
    // The home-server link: its state (2 connected), status text, start.
    std::function<int()> linkState;
    std::function<std::wstring()> linkStatus;
    std::function<void()> linkEnsure;
    std::function<std::int64_t()> recFrom;
    // The replays and the deletes.
    std::function<void(const RetroRec& rec, std::int64_t ms)> open;
    std::function<void(const std::string& key, std::int64_t ms)> openSegment;
    std::function<void(const RetroRec& rec)> remove;
    std::function<void(const RetroRec& rec, const RetroDeal& deal)> removeDeal;
    // "Замер задержки": the replay-from-server dialog.
    std::function<void()> serverDialog;
    // The deals since the day reset.
    std::function<std::vector<Deal>()> deals;
    // The settings page from (x, y) to right; gives its lowest bottom edge.
    std::function<float(Win& w, float x, float y, float right)> drawSettings;
    // The recording state and its disk: on, only around deals, limit GB.
    std::function<void(bool& on, bool& dealsOnly, int& limitGb)> recording;
    // The video job: its start from the box, and what a running one shows.
    std::function<void()> vidStart;
    std::function<bool(RetroVidJob& out)> vidJob;
    std::function<void()> vidCancel;
    std::function<void(const std::wstring& path)> showInFolder;
};
RetroWinHooks& retroWinHooks();

// A recording's summary through the hook (or the store, asking first).
bool retroWinInfo(const RetroRec& r, RetroInfo& out);
// The rectangle is under the mouse in that window.
bool retroHot(const Win* w, const RectF& r);

void drawRetroWin(Win* w);
void rwDrawLeft(Win* w, const RectF& r);
void rwDrawRight(Win* w, const RectF& r);
void drawRetroList(Win* w, const RectF& r, const std::wstring& market, const std::wstring& symbol);
void drawRetroVideo(Win* w);
void rwCoinRow(Win* w, const RectF& r, int market, bool marketKnown, const std::wstring& coin,
               const std::wstring& second, const std::wstring& right, ThemeColor rightColour, bool chosen,
               std::function<void()> onClick);
void rwServerTab();
void rwSelectCoin(const std::string& key, const std::string& base, const std::string& quote);

// The recording's video box: every deal to step through, the last chosen
// (a deal given: that one), "Вся запись" without deals.
void retroVideoOpen(const RetroRec& rec, int dealIdx);
// "🎬 Видео из отрезка": the coin's recording of the stretch (as
// retroStretchRec finds it) in the box "По времени" with the stretch's
// times; none: a journal error.
void retroVideoSegment(const std::string& key, std::int64_t fromMs, std::int64_t toMs, bool valid);
// The coin's recording a stretch plays from: its first day's, or, for a
// stretch over midnight written only on the second day, that day's (startMs:
// its midnight; otherwise fromMs). Null when neither day has one. Points into
// the index: copy it before the index can change.
const RetroRec* retroStretchRec(const std::string& key, std::int64_t fromMs, std::int64_t toMs, std::int64_t& startMs);

// The mouse of the scale: a press (true when taken) and a double click on an
// hour cell; both ignored while the box is open or a video runs.
bool retroGridPress(float x, float y);
bool retroGridDouble(float x, float y);
