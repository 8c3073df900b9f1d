// The program-wide settings of settings.txt: their values and defaults.
// Written by the settings loader and the settings window on the interface
// thread; `tz` is also read from any thread (the ladder clock), the rest on
// the interface thread only. The font face is uiFontFace (core/globals.h).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/dates.h"
#include "core/markets.h"

namespace settings {
constexpr int32_t tzWindows = tzLocalZone;    // ladder clock follows the Windows zone
inline std::atomic<int32_t> tz{tzWindows};    // minutes east of UTC, or tzWindows

// Recording of ladders ("retro").
struct RetroCfg {
    bool on = false;             // "Записывать стаканы"
    bool dealsOnly = true;       // 0 every open ladder, 1 only around deals
    bool ownOrders = true;       // "Мои сделки, заявки и позиция"
    bool squeeze = true;         // compress old files in the background
    int32_t beforeMin = 2;       // 0..30
    int32_t afterMin = 2;        // 0..30
    int32_t depth = 50;          // levels per side, 10..200
    int32_t perSecond = 4;       // 1, 2 or 4
    int32_t keepDays = 2;        // 1..365
    int32_t maxGb = 20;          // 1..2000
};

// Highlight colours and sizes ("hl2"), in file order.
struct Highlights {
    int32_t rgb1 = 0xF9AB00;
    int32_t width1 = 2;          // 1..12
    bool grad1 = false;
    int32_t rise2 = 0x34A853;
    int32_t fall2 = 0xEA4335;
    int32_t width2 = 2;          // 1..12
    bool grad2 = false;
    int32_t rgb3 = 0x34A853;
    int32_t size3 = 2;           // 1..6
    int32_t width0 = 4;          // 1..12; the colour is the connection's own
    bool grad0 = true;
    bool levelSound = true;
};

struct ScreenRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool set() const { return right > left; }
};

constexpr int dealColumns = 10;

struct Values {
    int32_t proxyMode = 0;              // older single proxy
    std::wstring proxyAddr;             // host or host:port
    float rowh = 11;                    // 9..28
    std::map<Exch, std::array<double, 5>> exvols;   // working volumes per market, $
    float font = 11.5f;                 // 8..18
    bool fontBold = false;
    bool risk = false;
    int32_t grid = 0xB4B4B4;
    bool gridLines = false;
    bool bright = false;
    bool chfills = true;
    bool volprof = true;
    bool gridch = false;
    bool uilight = false;
    int32_t uimode = 0;                 // 0 dark, 1 light, 2 own colour
    int32_t magnetpx = 80;              // 5..400
    RetroCfg retro;
    int32_t uicolor = 0x2B3A55;
    bool demomig = false;
    float scrfs = 12.5f;                // 8..24
    std::array<float, 3> plqfs{14.5f, 9, 10.5f};   // 9..24, 7..20, 8..20
    int32_t theme = 0;                  // built-in palette
    std::string themename;              // UTF-8; empty: built-in theme
    std::array<bool, 3> hruler{true, true, true};
    int32_t lang = 0;                   // 0 Russian, 1 English
    double stoprange = 0;               // percent
    bool stoprangeOn = false;
    bool hello = false;
    float split = 2;                    // 1..8
    double dust = 0.75;                 // 0..50
    bool finhide = true;
    int32_t markw = 2;                  // 1..6
    int32_t markAlpha = 50;             // 10..100
    bool gpumon = true;
    int32_t btna = 50;                  // 10..100
    float dfs = 15;                     // 10..24
    std::array<int32_t, dealColumns> dcolsOrder{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};   // position -> id
    std::array<float, dealColumns> dcolsWidth{};    // by id; all 0: derived by the window
    std::array<float, 2> pkw{0, 0};     // symbol search dividers; 0 or less: automatic
    std::set<std::wstring> sfold;       // titles of folded settings cards
    bool clstore = true;
    int32_t clDays = 30;                // at least 1
    int32_t clGb = 5;                   // at least 1
    std::array<bool, 6> hl{true, true, true, true, false, false};
    Highlights hl2;
    int32_t newslead = 10;              // minutes, 1..240
    bool dragfreeze = true;
    std::array<ScreenRect, 2> secwin{}; // 0 the algorithms window, 1 the settings window
};
inline Values values;
}  // namespace settings

// The flag of a market whose socket-fed account state the user switched off,
// read and written by the "fastoff" line of settings.txt and the ladder
// setting "_fast"; start-up points it at the account state's flags. Empty, or
// null for a market outside the table: none is off and nothing is kept.
inline std::function<std::atomic<bool>*(int market)> fastOffFlag;
inline bool fastOff(int market) {
    std::atomic<bool>* f = fastOffFlag ? fastOffFlag(market) : nullptr;
    return f && f->load();
}
