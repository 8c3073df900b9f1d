// The bodies of the callbacks and worker threads that the shell hands to the
// features it hosts: the deals journal's two callbacks, the support report's
// upload progress, the Telegram link code and the page's two links, the live
// account's clean-up of cancels in flight, the PnL statement's three account
// readers of one exchange and the display page's row-height button. Each says
// which thread calls it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/markets.h"
#include "core/mono_clock.h"
#include "core/symbols.h"

// --- deals journal ---------------------------------------------------------
// The spot flag of a symbol key's market: the text before the first ':' (the
// whole key without one) is the market code; false when no code matches.
bool dealsSpotKey(std::string_view key);
// Installs the spot test, the coin key (baseCoin) and the pair of numbers
// (two zeros) into the deals journal. UI thread, at start-up.
void dealsInit();

// --- support report upload ---------------------------------------------------
// An upload that runs this long is stopped: the link is too slow.
constexpr int64_t uploadLimitMs = 300'000;
// Percentage of an upload: sent * 100 / total, a total of 0 taken as 1.
int uploadPercent(std::uint64_t sent, std::uint64_t total);
// The progress callback of one upload, started now (by `clock`): publishes the
// percentage into `percent` and says go on (true) while less than
// uploadLimitMs have passed. Called on the uploading thread; `percent` (the
// report's published percentage) outlives the upload.
std::function<bool(std::uint64_t sent, std::uint64_t total)> uploadProgress(
    std::atomic<int>& percent, std::function<int64_t()> clock = uptimeMs);
// The uploader's error after the callback said stop.
std::string uploadSlowText(int percent);

// --- Telegram page -----------------------------------------------------------
constexpr int64_t linkCodeValidMs = 600'000;   // the page says 10 minutes
// "%06u" of random mod 1000000.
std::string linkCodeText(std::uint32_t random);
// The system's non-deterministic random source.
std::uint32_t systemRandom();
// "Получить код": a new link code stored as the current one with the tick it
// was made at; returns it. UI thread.
std::string tgLinkCode(const std::function<std::uint32_t()>& random = systemRandom,
                       int64_t nowTick = uptimeMs());

constexpr const char* botFatherUrl = "https://t.me/BotFather";
// Telegram user names are at most 32 characters.
constexpr std::size_t maxBotNameChars = 32;
// The address of the user's own bot, empty when the name (from getMe) is not
// 1 to maxBotNameChars characters of [A-Za-z0-9_].
std::string ownBotUrl(std::string_view botName);
// The two "Открыть" buttons: Telegram's bot-creation bot, and the user's bot
// (refused with a journal notice when its name is unknown or not valid).
// UI thread.
void tgOpenBotFather();
void tgOpenOwnBot();
// The notice of a refused bot name.
constexpr const char* botNameRefused = "Telegram: имя бота неизвестно или недопустимо — ссылка не открыта";

// --- live account: cancels in flight -------------------------------------------
// One entry of a symbol's list of orders whose cancel is in flight: the order's
// id text, whether the order itself still waits for the exchange's
// confirmation, and when (system ms) its cancel was recorded.
struct CancelMark {
    std::string id;
    bool inFlight = false;
    int64_t atMs = 0;
};
constexpr int64_t inFlightKeepMs = 2000;
constexpr int64_t cancelKeepMs = 15000;
// Whether the entry goes after a refresh that read these open order ids: an
// unconfirmed order's entry goes when older than inFlightKeepMs; any other
// when no open order has exactly its id, or when older than cancelKeepMs.
bool cancelMarkGoes(const CancelMark& m, const std::vector<std::string>& openIds, int64_t nowMs);
// Removes the entries that go; the others keep their order. The caller holds
// the live account's lock.
void dropSettledCancels(std::vector<CancelMark>& marks, const std::vector<std::string>& openIds, int64_t nowMs);

// --- PnL statement: one exchange's account readers ------------------------------
struct FinPosition {
    std::string symbol;
    double size = 0;          // signed
    double entry = 0;
    double upnl = 0;
};
struct FinOrder {
    std::string symbol;
    std::string id;
    bool buy = false;
    double price = 0, qty = 0;
};
struct FinBalance {
    std::string coin;
    double total = 0, available = 0;
};
// What the readers ask of an exchange's connector; each call throws on
// failure (the message becomes the reader's error text). Called on the
// readers' threads, at the same time.
struct FinVenue {
    virtual ~FinVenue() = default;
    virtual std::vector<FinPosition> positions(Exch market) = 0;
    virtual std::vector<FinOrder> allOpenOrders(Exch market, const std::vector<SymbolInfo>& symbols) = 0;
    virtual std::vector<FinBalance> coinBalances(Exch market) = 0;
};
// One market kind's lists and the readers' error texts. A failed read leaves
// its list as it was.
struct FinLists {
    std::vector<FinPosition> positions;
    std::vector<FinOrder> orders;
    std::vector<FinBalance> balances;
    std::string positionsError, ordersError, balancesError;
    // The three texts joined in that order.
    std::string errorText() const;
};
// Starts one thread for a reader body; may throw when none can be made.
using ReaderStart = std::function<std::thread(std::function<void()>)>;
// Reads positions, open orders and balances of one market kind on three
// threads and joins them before it returns. A thread that cannot be made is
// that reader's failure. Error texts: "позиции: " + message + "  ",
// "лимитки: " + message + "  ", "балансы: " + message.
void finReadLists(FinVenue& venue, Exch market, const std::vector<SymbolInfo>& symbols, FinLists& lists,
                  const ReaderStart& start = {});

// --- settings navigation ----------------------------------------------------
// The clear mark of the settings search: the search text goes, and a search
// being typed is cancelled (other open fields stay). UI thread.
void navSearchClear();

// --- display page -----------------------------------------------------------
// "Применить высоту ко всем стаканам": the new-ladder row height into every
// panel of the panel map; the layout is saved later. UI thread.
void applyRowHeightToAll();
struct Win;
// "Свой…" of the grid colour and the screener's falling-signal colour: the
// colour editor on the setting's colour, hosted by the settings window.
void gridColourEdit(Win* host);
void screenerFallColourEdit(Win* host);
