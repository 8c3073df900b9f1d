// A panel of a window (ladder, chart, watchlist or screener list) with its
// symbol, market binding and view parameters; the panel map that owns every
// panel by id; the views the ladder and chart painters pass, the price
// geometry of both, the panel's inline input box and the names of its click
// modes. UI thread only.
#pragma once
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "accounts/acc.h"
#include "ui/canvas.h"

struct Market;

struct Win;

// What the replay player of a panel hands to the replay account.
struct RetroPlayer {
    std::int32_t replayNo = 0;
};

enum PanelKind : std::int32_t { ladderPanel = 0, chartPanel = 1, watchPanel = 2, screenerPanel = 3 };

struct Panel {
    std::int32_t id = 0;
    std::int32_t kind = ladderPanel;  // above 1 the list kinds
    std::string key;                  // symbol key (UTF-8), empty without a symbol
    std::shared_ptr<Market> market;   // bound by panelSetSymbol; may be absent
    std::unique_ptr<RetroPlayer> replay;  // present for a replay panel only
    double centre = NAN;              // centre price, NaN until known
    std::int32_t compression = 1;     // ticks per row, 1..100000
    float rowHeight = 11;
    float fr[4] = {0.22f, 0.3f, 0.22f, 0.26f};   // ladder column fractions
    std::int32_t volIndex = 0;        // active working volume, 0..4
    double vols[5] = {50, 100, 250, 500, 1000};
    std::int32_t clusterMin = 15;     // cluster bar minutes
    std::int32_t chartTf = 1;         // chart timeframe, minutes
    float ext = 0;
    bool extOn = false, extFlag2 = false;
    float volFrac = 0.16f;            // volume-pane fraction of a chart, 0..0.6
    float priceAxisWidth = 0;         // chart price axis; 0 the default 62
    bool va = true;
    std::int32_t linkNo = 0;
    std::int32_t watchMode = 0;       // 0..2
    bool watchFlag = false;
    bool scrFlag = true;
    std::string scrTemplate;          // name of the screener template (list panels)
    bool scrRunning = false;
    std::int32_t dyn = 0;             // averaging mode 0..3
    std::uint32_t clusterTrims = 0;   // raised whenever the cluster bars are trimmed
    // Transitions of the ladder's bottom area: fractions 0..1 and their targets.
    float transA = 0, transB = 0;
    bool transTargetA = false, transTargetB = false;
    // Shell marks: the ladder blinks until this shell tick (ms) after a jump to it.
    std::uint64_t highlightUntilMs = 0;
    // View state the window's mouse input changes.
    float firstCellWidth = 0;         // ladder first-column cell, px; 0 unset
    float candlePx = 8;               // chart candle width, 2..30
    float priceZoom = 1;              // chart vertical scale factor, 0.05..20
    std::int32_t chartShift = 0;      // chart horizontal offset, whole candles
    float chartLift = 0;              // chart vertical offset, share of the plot height
    std::int32_t listTop = 0;         // watchlist scroll offset, rows

    // The ladder's rows in a leaf from top to bottom (panel_lookups.cpp): the
    // index of the top row (row k is the price k x compression x tick) and
    // the price of the row under y.
    std::int64_t topRow(float top, float bottom) const;
    double priceAtY(float top, float bottom, float y) const;

    Panel() = default;
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    ~Panel();   // lets go of its market slot

    // A pinned chart window of this panel's symbol, linked to it (the
    // shell's openers).
    void openChartWin();

    // Ladder column drag: the widths (px) of the three resizable columns,
    // taken from the ladder's geometry at the first drag while pending.
    float colWeights[3] = {0, 0, 0};
    bool colWeightsPending = true;
    // Frame mark of a ladder set by the ladder: mode 0 none, 1 or 2; its width and glow.
    std::int32_t frameMode = 0;
    float frameWidth = 0;
    bool frameGlow = false;
};

// Every panel by id; walkers look ids up with find and never add an entry.
extern std::map<std::int32_t, std::unique_ptr<Panel>> panelMap;
// Next panel id and link number handed out; both start at 1.
extern std::int32_t nextPanelId;
extern std::int32_t nextLinkNo;

// The panel of an id, null when the map holds none.
Panel* panelOf(std::int32_t id);
// A new panel with the defaults, its id taken from nextPanelId, stored in the
// map and bound to the symbol (an empty key: none).
Panel* panelCreate(const std::string& key);
// Binds the panel to the symbol's shared market state (empty: unbinds).
void panelSetSymbol(Panel& panel, const std::string& key);

// Ladder view as the ladder painter passes it.
struct LadderView {
    float top = 0;
    std::int64_t topRow = 0;     // top row index, in price steps
    double step = 1;
    float rowHeight = 11;
};

// Chart price axis of a panel.
struct PanelView {
    float top = 0;
    float rowHeight = 1;
    std::int64_t anchor = 0;
    std::int64_t step = 1;
    double priceAt(float y) const;
};

// The inline input box of a panel.
struct PanelInput {
    std::int32_t kind = 0;
    Win* win = nullptr;
    std::int32_t panel = -1;
    std::int32_t side = 0;
    double price = 0;
    std::wstring typed, hint, title, unit, extra;
    PanelInput() = default;
    PanelInput(const PanelInput&) = default;
    PanelInput& operator=(const PanelInput&) = default;
    PanelInput& operator=(PanelInput&& o) noexcept;
};
extern PanelInput panelInput;

// The number typed into the input box ("," read as "."); NaN when empty.
double panelInputNumber(const std::wstring& typed);

// Y of a price on a ladder, kept a margin of max(8, the row font size) inside
// the panel's rectangle; NaN goes to the top.
float ladderPriceY(const Panel& panel, const RectF& rect, const LadderView& view, double price);

// Name of a special order kind (a click mode of the ladder); empty for others.
std::wstring orderKindName(int kind);
