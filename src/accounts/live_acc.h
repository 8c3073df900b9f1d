// The account that trades on the exchanges. It serves every Acc operation
// over the exchanges' Venue connectors and keeps a cached picture of each
// symbol (open orders, position, leverage, latencies, errors) that the panels
// read without ever waiting for an exchange. Exactly one exists in the
// program (liveAcc, made at start-up); tests make their own.
//
// Threads: the UI thread calls the Acc operations; exchange work runs as jobs
// on per-exchange Workers (live_jobs.cpp), reads on `reader` and the account
// thread (live_refresh.cpp), delayed work on `timed`. `mu` is the outer lock,
// recursive, and never held across an exchange request, a sleep or a wait on
// another queue; while holding it the account may take workerMu, a Worker's
// or Timed's own lock, the journal's lock and FastModel's lock (in that
// direction only). venueMu, wantMu and readSoonMu are taken without `mu`.
//
// The files of this account: live_acc.cpp (state, construction, small
// helpers), live_jobs.cpp (job pipeline, connectors),
// live_refresh.cpp (refresh and reconciliation), live_reads.cpp (read-only
// slots, «Синхр.», position check), live_limit.cpp (limit orders and their
// answers), live_market.cpp (market orders, leverage, markets in use, the
// deal break-even), live_cancel.cpp (cancels and cancel commands),
// live_move.cpp (ladders in one request, moves), live_stops.cpp (stops and
// takes kept by the program, stops, the whole-position stop-loss) and
// live_close.cpp (CLOSE).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "accounts/acc.h"
#include "accounts/cancel_marks.h"
#include "accounts/worker.h"
#include "core/markets.h"
#include "settings/lad_cfg.h"
#include "venues/key_store.h"
#include "venues/venue.h"

struct KeySpec;

// An order kept by the program: a stop ("local" id) or a take ("take" id).
struct KeptOrder {
    std::string key;
    UOrder order;
};
// A take (or, with `stop` set by the caller, a stop) kept by the program.
KeptOrder keptOrder(std::string key, std::string id, bool buy, double price, double qty);

class LiveAcc : public Acc {
public:
    // Time sources: the wall clock (ms since 1970) and a sleep of the
    // account's own threads. Empty: the system clock and a real sleep.
    struct Clock {
        std::function<std::int64_t()> now;
        std::function<void(std::int64_t ms)> sleep;
    };
    // Lifetime token: detached threads hold a copy, lock `m` and test `alive`
    // before they touch the account, and keep `m` while they do.
    struct Life {
        std::mutex m;
        bool alive = true;
    };
    // The in-flight record of one limit order, from the call until its fate
    // is known (see limit).
    struct Pend {
        std::string key;
        UOrder order;             // id "pending<n>", pending set
        std::int64_t ackMs = 0;   // when the place answer was handled; 0 before
        bool cancelWanted = false;
        std::string exchId;       // from the answer; empty while unknown
        bool marketable = false;  // sent at or through the opposite best price
        double movePrice = NAN;   // a move asked before the answer; NaN none
        double moveQty = 0;
        std::string clientId;     // own client order id where the venue has them
    };
    struct ReduceSend {
        bool buy = false;
        double price = 0;
        std::int64_t ms = 0;
    };
    struct MoveTarget {
        bool reduce = false;
        double qty = 0;
        double price = 0;
    };
    struct Retired {
        std::int64_t ms = 0;
        std::shared_ptr<Venue> venue;
    };
    struct VenueFailure {
        std::int64_t ms = 0;
        std::string text;
    };
    using VenueMaker = std::function<std::unique_ptr<Venue>(const KeySpec&, KeyStore&)>;

    explicit LiveAcc(KeyStore keys, Clock clock = {});
    ~LiveAcc() override;
    LiveAcc(const LiveAcc&) = delete;
    LiveAcc& operator=(const LiveAcc&) = delete;
    // Installs the socket model listener and starts the account thread; the
    // last step of start-up's account setup, after every hook is installed.
    void start();

    // ---- Acc operations, in slot order --------------------------------------
    void limitMany(const SymbolInfo& s, const std::vector<Req>& items) override;
    bool canAmend(Exch market) override;
    void move(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce reduce) override;
    void moveMany(const SymbolInfo& s, const std::vector<Move>& items) override;
    bool busy(const SymbolInfo& s) override;
    void cancelList(const SymbolInfo& s, const std::vector<UOrder>& list) override;
    bool isLive() const override;
    std::vector<UOrder> orders(const SymbolInfo& s) override;
    std::vector<UOrder> cancelling(const SymbolInfo& s) override;
    AccError lastError(const SymbolInfo& s) override;
    int maxLeverage(const SymbolInfo& s) override;
    std::vector<int> latencies(const SymbolInfo& s) override;
    AccPos position(const SymbolInfo& s) override;
    void limit(const SymbolInfo& s, bool buy, double price, double qty, Reduce reduce) override;
    void market(const SymbolInfo& s, bool buy, double qty, double refPrice, Reduce reduce) override;
    void stop(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice, Reduce reduce) override;
    void positionSl(const SymbolInfo& s, double trigger, double refPrice) override;
    void cancelRange(const SymbolInfo& s, double lo, double hi, bool stopsOnly) override;
    void cancelAll(const SymbolInfo& s) override;
    void cancelLimits(const SymbolInfo& s) override;
    void cancelStops(const SymbolInfo& s) override;
    void close(const SymbolInfo& s, std::function<double(bool buy)> bookPrice) override;
    void sync(const SymbolInfo& s) override;
    void readOrders(const SymbolInfo& s, std::function<void(int count, std::int64_t ms)> done) override;
    void verifyPos(const SymbolInfo& s) override;
    bool posChecked(const SymbolInfo& s) override;
    bool streamFresh(Exch market) override;
    void recheckOrders(const SymbolInfo& s) override;
    void hidePosition(const SymbolInfo& s) override;
    bool positionHidden(const SymbolInfo& s) override;
    bool ordersRead(const SymbolInfo& s) override;
    std::int64_t readAt(const SymbolInfo& s) override;
    int orderCount(const SymbolInfo& s) override;
    void onPrice(const SymbolInfo& s, double price) override;
    AccEquity equity(Exch market) override;
    void setLeverage(const SymbolInfo& s, int leverage) override;
    int leverage(const SymbolInfo& s) override;
    void useMarkets(const std::vector<SymbolInfo>& symbols) override;

    // ---- job pipeline (live_jobs.cpp) ---------------------------------------
    // Queues a job on the exchange's queue chosen by market, label and aux;
    // returns at once.
    void run(const SymbolInfo& s, const std::string& label, std::function<void(Venue*)> job, bool aux);
    // The job body, on the worker thread.
    void runJob(const SymbolInfo& s, const std::string& label, const std::function<void(Venue*)>& job,
                std::int64_t queuedMs);
    Worker* workerFor(Exch m);
    Worker* auxWorkerFor(Exch m);
    // The connector of the market's key row; throws LiveError. The object
    // stays alive for at least 600000 ms after dropVenue.
    Venue* venue(Exch m);
    // The same as a shared handle, which keeps the connector alive.
    std::shared_ptr<Venue> venueShared(Exch m);
    void dropVenue(Exch m);
    void addLatency(const SymbolInfo& s, std::int64_t ms);
    std::int64_t pauseUntil(Exch m);
    static bool isRateLimit(std::string text);
    static bool isNotFound(std::string text);
    // With `mu` held: one warning per market and run when a read failed for
    // lack of read rights.
    void checkReadRights(const SymbolInfo& s, const std::string& errorText);

    // ---- refresh and reconciliation (live_refresh.cpp) ----------------------
    bool refreshNow(const SymbolInfo& s, bool withPos, bool forceRest);
    void refreshSoon(const SymbolInfo& s);
    void readSoon(const SymbolInfo& s);
    void onAccountEvent(Exch m);
    void drainRefresh();
    void threadLoop();
    void setStream(Exch m, bool up);
    void cancelFound(const std::vector<UOrder>& toCancel, const SymbolInfo& s);

    // ---- limit orders and their answers (live_limit.cpp) --------------------
    // A new in-flight record of a limit order (under `mu`); returns its
    // local id.
    std::string newPend(const SymbolInfo& s, bool buy, double price, double qty, bool reduce, bool marketable);
    // The send job of the in-flight record localId, as limit's own job.
    void sendPend(Venue& v, const SymbolInfo& s, const std::string& localId, bool buy, double price, double qty,
                  bool reduce);
    void dropPend(const std::string& localId);
    // With `mu` held: removes the id from every symbol's cancelling list.
    void unlistCancelling(const std::string& orderId);
    bool cancelAfterPlace(const SymbolInfo& s, Venue& v, const std::string& localId, const std::string& orderId,
                          bool buy, double price, double qty, bool reduce, const std::set<std::string>& snapshot);
    bool resendFunds(const SymbolInfo& s, Venue& v);
    // The checks of a new order on the caller's thread: a price and a
    // quantity that are numbers above 0 and, with `minimum`, a quantity not
    // below the exchange's minimum. False: refused, with the error entry.
    bool orderChecked(const SymbolInfo& s, bool buy, double price, double qty, bool minimum);

    // ---- market orders, leverage, markets, deal break-even (live_market.cpp)
    void fetchLeverage(const SymbolInfo& s);
    void readBreakeven(const SymbolInfo& s, double qty, double tolerance);

    // ---- cancels and cancel commands (live_cancel.cpp) ----------------------
    // Where the exchange work of a cancel goes: the second queue, beside the
    // orders; or the main one, ahead of what is queued there after it.
    enum class CancelQueue { Aux, Main };
    // The cancel steps of cancelList without its empty-list test: an empty
    // list only calls `changed`.
    void cancelSteps(const SymbolInfo& s, const std::vector<UOrder>& list, CancelQueue queue = CancelQueue::Aux);
    // Everything the account lists of the coin goes by its id (kept orders
    // forgotten, in-flight ones flagged), never by a symbol-wide cancel-all,
    // which would also take an order sent after it.
    void cancelCoinOrders(const SymbolInfo& s, CancelQueue queue);
    // With `mu` held: the orders are marked as being cancelled, listed as
    // cancelling and leave the symbol's cached orders.
    void markCancelling(const SymbolInfo& s, const std::vector<UOrder>& list);
    void markPendCancelling(const SymbolInfo& s, const Pend& p);
    // Marks the id as being cancelled (false: a cancel of it is already on
    // its way) or takes the mark off again.
    bool markCancelled(const SymbolInfo& s, const std::string& id);
    void unmarkCancelled(const std::string& id);
    // One cancel by the program outside the user's cancels: marked first, so
    // the order's disappearance is no fill; unmarked when it fails.
    void cancelMarked(const SymbolInfo& s, Venue& v, const UOrder& o);
    void cancelEach(const SymbolInfo& s, Venue& v, const std::vector<UOrder>& list);
    void cancelQueued(const SymbolInfo& s, Venue& v);
    struct Answered {
        UOrder order;        // the in-flight record's order (local id)
        std::string exchId;
    };
    void cancelByAnswerId(const SymbolInfo& s, const std::vector<Answered>& list, std::int64_t callMs);
    void cancelUnanswered(const SymbolInfo& s, const std::vector<UOrder>& list, const std::set<std::string>& known,
                          std::int64_t callMs);
    void releaseTakes(const SymbolInfo& s);
    void recheckCancel(const SymbolInfo& s, const std::vector<UOrder>& list);
    void recheckCancelJob(const SymbolInfo& s, const std::vector<UOrder>& list);

    // ---- moves (live_move.cpp) -----------------------------------------------
    // A move by cancel and new order: the new order is shown in flight at
    // once and sent only once the exchange confirmed the cancel; an order the
    // exchange no longer knows may have filled, and is replaced only when the
    // position and the fills say it did not.
    void moveByCancel(const SymbolInfo& s, bool buy, double from, double to, double qty, Reduce reduce);
    // Whether the order the exchange no longer knew filled: the position
    // moved from `posBefore` (NaN: unknown), or a fill of its side at its
    // price since `sinceMs`. Throws when neither can be read.
    bool filledMeanwhile(const SymbolInfo& s, Venue& v, const UOrder& o, double posBefore, std::int64_t sinceMs);
    // A move of an order (its key in movesInFlight) carried out on the worker.
    void modifyOne(const SymbolInfo& s, Venue& v, const std::string& localId, const std::string& orderId,
                   const std::string& clientId, bool buy, double price, double qty, bool reduce);

    // ---- stops, takes and the stop-loss (live_stops.cpp) ---------------------
    StopCfg stopCfgOf(const SymbolInfo& s);
    // A stop's slippage from its setting: the value when not below 0, else
    // the symbol's stop percent, else the account's.
    double resolvedSlip(const SymbolInfo& s, double setting);
    void takeTrade(const SymbolInfo& s, double price);
    void takeJob(const SymbolInfo& s, const UOrder& take);
    // The stops a take job cancelled go back for the position's size (NaN:
    // each its own): on the exchange, else kept by the program. Returns the
    // journal's words for what happened.
    std::string restoreStops(const SymbolInfo& s, Venue& v, bool buy, const std::vector<UOrder>& stops, double size,
                             double refPrice);
    // After a take job failed part-way: the position re-read, the cancelled
    // stops put back, the take kept again unless its limit may rest on the
    // exchange. Returns the error entry's tail naming what was done.
    std::string takeMend(const SymbolInfo& s, Venue& v, const UOrder& take, const std::vector<UOrder>& stops,
                         bool takeSent, double size, double refPrice);
    std::string takeBack(const SymbolInfo& s, const UOrder& take);
    // whole: the fired stop was the whole-position stop-loss.
    void limitedFire(const SymbolInfo& s, bool buy, double qty, double price, bool reduce, double pct,
                     bool whole = false);
    void stopJob(const SymbolInfo& s, bool buy, double trigger, double qty, double refPrice, bool reduce,
                 std::int64_t callMs);
    void placeSl(const SymbolInfo& s, bool buy, double price, double qty, double refPrice, bool announce);
    void placeSlJob(const SymbolInfo& s, bool buy, double price, double qty, double refPrice, bool announce,
                    std::int64_t callMs);
    // Upkeep of the whole-position stop-loss after a refresh.
    void keepSl(const SymbolInfo& s, bool stopGone);

    // ---- CLOSE (live_close.cpp) ---------------------------------------------
    // marked: the cached orders close took off the list; known: the
    // position was cached (buy and qty are from it), else the job reads it.
    void closeJob(const SymbolInfo& s, const std::vector<UOrder>& marked, bool known, bool buy,
                  const std::function<double(bool)>& bookPrice, std::int64_t callMs, double qty);
    // After CLOSE's cancel-all failed: the marks of its orders go, and what
    // still rests is cancelled once more later. Returns the last line's
    // words for orders left on the exchange, empty when none is.
    std::string closeCancelFailed(const SymbolInfo& s, Venue& v, const std::vector<UOrder>& marked);
    std::string closeSweeps(Venue& v, const SymbolInfo& s, bool buy, const std::function<double(bool)>& bookPrice,
                            double qty);

    // ---- small shared helpers -----------------------------------------------
    std::int64_t nowMs() const;
    void sleepMs(std::int64_t ms) const;
    std::string nextId(const char* prefix);   // with `mu` held

    // ---- members, in construction order -------------------------------------
    KeyStore keys;
    Clock clock;
    std::atomic<double> stopPct{0};
    std::atomic<bool> stopKeep{false};
    std::map<std::string, double> stopPctByKey;       // stopCfgMu
    std::mutex stopCfgMu;
    std::map<std::string, StopCfg> stopCfgByKey;      // stopCfgMu
    // Minimum order value of a market; start-up installs its own.
    std::function<double(Exch)> minNotional;
    // Any account data changed; start-up makes it wake the UI. May be called
    // with `mu` held.
    std::function<void()> changed = [] {};
    std::mutex wantMu;
    std::set<std::string> wantKeys;                   // wantMu
    std::atomic<bool> wantFlag{false};
    std::shared_ptr<Life> life;
    // Builds connectors; makeVenue unless a test puts its own.
    VenueMaker venueMaker;

    // Per-symbol caches (mu).
    std::map<std::string, std::vector<ReduceSend>> reduceSends;
    std::map<std::string, std::deque<int>> latencyLog;
    std::map<std::string, int> maxLevByKey;
    std::map<std::string, MoveTarget> moveWanted;     // "key|order id"
    std::set<std::string> movesInFlight;              // "key|order id"
    std::map<std::string, std::int64_t> readAtByKey;
    std::map<std::string, int> orderCountByKey;

    // Locks and connectors.
    std::recursive_mutex mu;
    std::mutex venueMu;
    std::map<std::string, std::shared_ptr<Venue>> venues;   // key prefix -> connector (venueMu)
    std::vector<Retired> retiredVenues;                      // venueMu
    std::map<std::string, VenueFailure> venueFailures;       // venueMu

    // The exchange picture (mu).
    std::map<std::string, std::vector<UOrder>> ordersByKey;
    std::map<std::string, AccPos> posByKey;
    std::map<Exch, AccEquity> equityByExch;
    std::map<std::string, int> levByKey;
    std::vector<KeptOrder> keptStops;
    std::vector<KeptOrder> keptTakes;
    std::map<std::string, std::int64_t> takeHeldUntil;   // take id -> no firing before (after a failed job)
    std::map<std::string, double> lastTradePx;
    std::vector<Pend> pends;
    std::map<std::string, SymbolInfo> symbols;
    CancelledIds cancelledIds;
    std::map<std::string, std::int64_t> cancelSentAt;
    std::map<std::string, std::string> cancelIdKey;
    std::map<std::string, std::vector<CancelMark>> cancellingByKey;
    std::map<std::string, std::vector<UOrder>> cancelQueue;
    std::map<std::string, std::int64_t> posChangedAt;
    std::map<std::string, double> slPriceByKey;
    std::map<std::string, bool> slWholeByKey;
    std::set<std::string> slRefitKeys;
    std::map<std::string, int> slTriesByKey;
    std::map<std::string, int> slMissByKey;
    std::map<std::string, std::int64_t> slRetryAt;
    std::map<std::string, std::int64_t> slSentAt;
    std::map<std::string, std::string> readErrByKey;
    std::map<std::string, std::string> readNoteByKey;
    std::map<std::string, bool> posUnverified;
    std::map<Exch, std::int64_t> pauseByExch;
    std::map<std::string, AccError> lastErrorByKey;
    std::map<Exch, std::int64_t> readPauseByExch;
    std::map<std::string, std::int64_t> dynRetryAt;
    std::map<Exch, int> rateHits;
    std::map<Exch, std::int64_t> rateHitAt;
    std::uint64_t nextLocalId = 0;
    std::atomic<bool> stopping{false};
    std::set<std::string> hiddenKeys;
    std::set<Exch> streamsUp;
    std::map<Exch, std::int64_t> eventAt;
    std::map<std::string, std::int64_t> beReadAt;
    std::map<std::string, std::int64_t> openedAt;
    std::map<std::string, std::int64_t> posReadAt;
    // Called (under mu) with the whole of openedAt after it changed.
    std::function<void(const std::map<std::string, std::int64_t>&)> saveOpened;

    // Workers, queues and the account thread.
    std::mutex workerMu;
    std::map<Exch, std::unique_ptr<Worker>> workers;                   // workerMu
    std::map<Exch, std::unique_ptr<Worker>> auxWorkers;                // workerMu
    std::array<std::map<Exch, std::unique_ptr<Worker>>, 3> hlWorkers;  // workerMu
    int hlTurn = 0;                                                    // workerMu
    Worker reader;
    std::mutex readSoonMu;
    std::map<std::string, std::int64_t> readSoonAt;                    // readSoonMu
    Timed timed;
    std::thread thread;
    std::map<std::string, std::map<std::string, std::int64_t>> failedCancels;
    // Hooks of the deals journal, installed before start().
    std::function<void(const SymbolInfo&)> beforeJob;
    std::set<Exch> rightsWarned;
    std::function<void(const SymbolInfo&)> onFilled;
    std::function<void(const SymbolInfo&, double qty)> onSynced;
    std::array<std::atomic<std::int64_t>, marketCount> streamSince{};
    std::array<std::atomic<bool>, marketCount> streamSeen{};
    std::array<std::atomic<bool>, marketCount> balanceDirty{};
    std::array<std::atomic<std::int64_t>, marketCount> balanceReadAt{};
};

// The market is the one of that three-letter code.
bool isMarket(Exch m, std::string_view code);
bool isSpotMarket(Exch m);

// The program's live account; null until start-up made it.
extern LiveAcc* liveAcc;
