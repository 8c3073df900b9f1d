// A panel of a window (ladder, chart, watchlist or screener list) with its
// symbol, market binding and view parameters; the registry that owns every
// panel by id; the chart's price axis, the panel's inline input box and the
// names of its click modes. UI thread only.
#pragma once
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "accounts/acc.h"
#include "core/uorder.h"
#include "ladder/scr_signal.h"
#include "ui/canvas.h"
#include "venues/acc_pos.h"

struct Market;
struct Trade;

struct Win;
struct HashMix;
struct LayoutNode;

// The replay of a replay panel (features/replay/retro_play.h): below the
// replay the panel only tells whether it has one. Its replay number is the
// panel's id.
struct RetroState;

enum PanelKind : std::int32_t { ladderPanel = 0, chartPanel = 1, watchPanel = 2, screenerPanel = 3 };

// Buy and sell dollars traded at one price.
struct ClusterCell {
    double buyUsd = 0;
    double sellUsd = 0;
};
// One cluster bar of a ladder: its start (ms since 1970, a multiple of the
// panel's cluster minutes) and the volume at each price.
struct ClusterBar {
    std::int64_t startMs = 0;
    std::map<double, ClusterCell> cells;
};

// Times are shell ticks (ms) unless a name says otherwise.
struct Panel {
    std::int32_t id = 0;                  // key in panelRegistry
    std::int64_t posAt = 0;               // when posCache was last filled
    std::int64_t ordersAt = 0;            // when ordersCache was last filled
    AccPos posCache;                      // the symbol's position as the serving account last reported it
    std::vector<UOrder> ordersCache;      // its open orders as the serving account last listed them
    std::shared_ptr<RetroState> retro;    // set for a replay panel only: never re-bound, never saved
    std::string key;                      // symbol key (UTF-8), empty without a symbol
    std::uint64_t flashUntil = 0;         // the frame blinks until then ("where is it open")
    // Feed-clock ms (marketdata/feed_clock.h) of the ladder's last symbol
    // switch while its book is not yet on screen; 0 none.
    std::int64_t switchFeedMs = 0;
    std::int64_t scrMarkUntil = 0;        // end of the screener highlight
    std::int32_t scrMark = 0;             // screener highlight: 0 none, 1 rise, 2 fall
    float scrMarkWidth = 2;               // its frame width (used as at least 1)
    bool scrMarkGlow = false;             // drawn as a fading glow of nested frames
    std::int32_t priceDigits = 0;         // price column width in characters
    std::int64_t priceDigitsAt = 0;       // since when it could shrink; 0 not waiting
    std::int32_t compression = 1;         // ticks per row, 1..100000
    float rowHeight = 11;                 // panelCreate takes the setting "rowh"
    float columnFractions[4] = {0.22f, 0.3f, 0.22f, 0.26f};   // cluster, tape, book; the fourth is only kept
    std::int32_t volumeIndex = 0;         // active working volume, 0..4
    double volumes[5] = {50, 100, 250, 500, 1000};
    std::int32_t clusterMinutes = 15;     // minutes per cluster bar
    std::int32_t clusterVersion = 0;      // raised whenever the cluster bars are rebuilt
    std::int32_t avgMode = 0;             // averaging mode: 0 Fix, 1 Dyn, 2 FIFO, 3 LIFO
    bool pnlPercent = false;              // the position bar shows percent, not dollars
    float clockBand = 0;                  // slide-in 0..1 of the 26-px clock band
    float posBar = 0;                     // slide-in 0..1 of the position bar
    float chartScaleWidth = 0;            // chart price scale as last drawn; 0 reads as 62
    float clusterBarWidth = 0;            // px per cluster bar; 0 automatic
    bool mergedColumns = false;           // the tape folded into the cluster column
    bool showClock = false;               // the clock band shows the local time
    bool showCountdown = false;           // the clock band shows the countdown text
    std::shared_ptr<Market> market;       // the key's shared market; null without a key
    double centre = NAN;                  // ladder centre price, NaN until centred
    std::int32_t kind = ladderPanel;      // set by the creator, never changed
    std::int32_t chartTf = 1;             // chart time frame, minutes
    std::int32_t link = 0;                // link group, 0 none
    float barWidth = 7;                   // chart candle width, 2..30
    float volPane = 0.16f;                // chart height share of the volume pane, 0..0.6
    float priceZoom = 1;                  // chart price zoom, 0.05..20
    float priceShift = 0;                 // chart vertical shift, share of the plot height
    bool autoColumns = true;              // column widths follow the font until dragged
    std::int32_t watchSort = 3;           // 0 market, 1 name, 2 and above day change
    bool watchAsc = false;
    std::int32_t listScroll = 0;          // first watchlist row shown
    std::string scrName;                  // the screener template a screener list runs
    bool scrOn = true;                    // the screener list scans
    std::map<std::string, ScrSignal> signals;          // active signals by symbol key
    std::int64_t scrFrom = -1;            // start mark of the trade scan; -1 before the first scan
    std::map<std::string, std::int64_t> scrHidden;     // coins removed from the list, each until its tick
    std::int32_t chartScroll = 0;         // chart scroll back from the newest bar, whole bars
    std::vector<ClusterBar> clusterBars;  // oldest first, at most 24
    std::string clsKey;                   // the key the cluster data belongs to
    std::int64_t clsSince = 0;            // ms since 1970: cluster data (re)started
    std::map<std::int64_t, std::map<double, ClusterCell>> clusters;   // minute start (ms since 1970) -> price
    std::set<std::int64_t> clsLoaded;     // minutes received from the cluster history
    std::int64_t clsFrom = 0;             // ms since 1970: earliest time the history loads covered
    std::int32_t clsState = 0;            // 0 idle or waiting, 1 loading, 2 loaded, 3 given up
    std::int32_t clsRetries = 0;          // empty loads in a row, 0..3
    std::int64_t clsRetryAt = 0;          // ms since 1970: next load after an empty one; 0 none
    std::int64_t clsRetryFrom = 0, clsRetryTo = 0;   // range asked again at the retry
    std::int64_t clsLastTrade = 0;        // ms: trades up to then are in clusters

    // Kept by the shell beside the fields above:
    // where the slide-ins of the position bar and the clock band are heading.
    bool posBarTarget = false, clockBandTarget = false;
    // The tape's sequence number of the newest trade taken into the clusters:
    // trades of the millisecond clsLastTrade that come in a later frame still
    // count once.
    std::int64_t clsLastSeq = 0;

    // The ladder's rows in a leaf from top to bottom (panel_lookups.cpp): the
    // index of the top row (row k is the price k x compression x tick) and
    // the price of the row under y.
    std::int64_t topRow(float top, float bottom) const;
    double priceAtY(float top, float bottom, float y) const;

    // ordersCache refreshed when older than 14 ms (ladder_orders.cpp): the
    // serving account's orders of the symbol, plus the demo account's when
    // the coin's algorithms trade demo on a live market.
    const std::vector<UOrder>& ordersCached();
    // Mixes what the panel of the leaf's shown tab shows into a window's
    // content hash (app/redraw.cpp): its id and cluster version, its
    // market's update count and state, its position view and its cached
    // orders; a slide-in under way sets the mix's keepRedrawing.
    static void hashInto(HashMix& mix, const LayoutNode& leaf);

    // Market queries and clusters (panel_queries.cpp). The change of the
    // newest price (the book's middle without trades) against the day open in
    // percent, NaN when either is unknown; takes the market's mutex.
    double dayChange() const;
    // One trade into the per-minute clusters, its value in dollars at the
    // quote's rate (1 without a market); a trade without a usable price,
    // quantity or time is left out.
    void addClusterTrade(const Trade& t);
    void addClusterTrade(const Trade& t, double usdRate);

    // Entries of the position view (pos_guards.cpp). The average of the
    // tranches still open when sales close the oldest (mode 2, FIFO) or the
    // newest (mode 3, LIFO) first, from the fill history; NaN without a
    // position or fills. Sets nextTranchePrice of the panel.
    double averagedEntry(const AccPos& view, std::int32_t mode) const;
    // The entry of the averaging mode: the view's entry (Fix), its
    // break-even (Dyn) or averagedEntry; what is NaN falls back to the view's
    // entry, then to the same coin's entry against another quote.
    double shownEntry(const AccPos& view) const;
    // Dollar result of the view's position closed at longExit (a long) or
    // shortExit (a short) against the shown entry; NaN when either is NaN.
    double pnlAt(const AccPos& view, double longExit, double shortExit) const;

    // The coin's entry of markets.txt takes the working volumes, the active
    // volume and the averaging mode, and the file is rewritten
    // (coin_params.cpp); a panel without a key stores nothing. The keyed form
    // also leaves a replay panel's values out: what clicks and hot keys call.
    void storeParams() const;
    void storeParamsIfKeyed() const;

    Panel() = default;
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    ~Panel();   // lets go of its market slot

    // Chart drawings (drawings.cpp, drawing_mouse.cpp): a key-down and a
    // typed character over the chart, true when the drawing took it; a mouse
    // move while a drawing is dragged or placed, true when taken.
    bool drawingKey(std::uint32_t virtualKey);
    bool drawingTakesChar(wchar_t c);
    bool drawingDrag(float x, float y);

    // A pinned chart window of this panel's symbol, linked to it (the
    // shell's openers).
    void openChartWin();
    // The replay (features/replay/retro_play.cpp): applies the records of
    // the panel's replay up to a time (ms since 1970), and copies its own
    // position, orders and fills into the replay account's entry.
    void retroPlayTo(std::int64_t ms);
    void retroAccSync();
    // The market badge of a ladder's header: the same coin on the other
    // market of its exchange, after the leave question (panel_switch.cpp).
    void moveToMarket();
};

// Every panel by id, walked in increasing id; walkers look ids up with find
// and never add an entry.
extern std::map<std::int32_t, std::unique_ptr<Panel>> panelRegistry;
// Next panel id and link group handed out; both start at 1 and the layout
// reader raises them above every id and link it reads.
extern std::int32_t panelIdCounter;
extern std::int32_t linkCounter;

// The per-coin tables of the shell that binding a panel to a symbol reads;
// start-up points them at scales.txt and chart_tf.txt. Null: none stored.
struct PanelCoinTables {
    const std::map<std::string, std::int32_t>* compression = nullptr;
    const std::map<std::string, std::int32_t>* chartTf = nullptr;
};
extern PanelCoinTables panelCoinTables;

// The panel of an id, null when the registry holds none.
Panel* panelOf(std::int32_t id);
// A new ladder with the defaults and the row height of the setting "rowh",
// its id taken from panelIdCounter, bound to the key's shared market (an
// empty key: none) and registered; a panel under that id is replaced.
Panel* panelCreate(const std::string& key);
// The coin's stored compression, cluster minutes, working volumes, volume
// index and averaging mode for the panel's key; what is not stored stays.
void applyCoinSettings(Panel& p);
// Binds a ladder or a chart to another symbol key (empty: none), lets the old
// key's market go, applies the coin's stored values and resets the view of
// the old symbol; the other ladders and charts of its link group follow.
// Lists, replay panels and the key already shown are left alone.
void panelSetSymbol(Panel& panel, const std::string& key);


// After a paint of the ladder at nowMs (feed clock): the day-log line of its
// book on screen (bookReadyLine of marketdata/book_stages.h) when the ladder
// waited for one since a symbol switch and its market now holds a book; the
// wait then ends. Empty otherwise.
std::string ladderReadyLine(Panel& p, std::int64_t nowMs);

// The number typed into the input box ("," read as "."); NaN when empty.
double panelInputNumber(const std::wstring& typed);

// Name of a special order kind (a click mode of the ladder); empty for others.
std::wstring orderKindName(int kind);
