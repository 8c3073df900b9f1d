// The book of daily results: per UTC day the capital of every account at the
// day's open and the last one read, the day's history of total capital, the
// user's money operations and manual day PnL; kept in finance.txt. One
// object made at start-up (pnlDays, null until it is loaded), never
// destroyed. Every method takes the recursive mutex for its whole run: the
// account reads call update from their worker threads, the UI thread the
// rest. Also the month goal (fingoal.txt) and the CSV export.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Account name (marketNameU8 of a market) -> capital in dollars.
using CapitalMap = std::map<std::string, double>;

struct PnlDay {
    std::map<std::string, double> open;   // capital at the day's open
    std::map<std::string, double> last;   // last capital read that day
    std::int64_t readMs = 0;              // wall ms of the last update
    std::int32_t manual = 0;              // 1: the manual value is added
    double manualValue = 0;
};

enum PnlOpKind : std::int32_t { opDeposit = 0, opWithdrawal = 1, opTransfer = 2 };

struct PnlOp {
    std::string id;      // 16 lower-case hex digits
    std::string day;     // day key
    std::int64_t time = 0;
    std::int32_t kind = opDeposit;
    std::string from;    // empty for a deposit
    std::string to;      // empty for a withdrawal
    double amount = 0;
    std::string currency;
    double usd = 0;      // what the sums use
};

struct CapPoint {
    std::int64_t time = 0;
    double capital = 0;  // total over the day's accounts
};

struct MonthStats {
    double total = 0;
    double average = 0;
    std::int32_t days = 0;       // days with a PnL
    std::int32_t plusDays = 0;
    std::string best, worst;     // day keys
    double bestPnl = 0, worstPnl = 0;
};

class PnlDays {
public:
    explicit PnlDays(std::string pathUtf8);

    std::string path;                    // finance.txt, UTF-8
    std::recursive_mutex mu;             // guards everything below
    std::map<std::string, PnlDay> days;  // by day key
    std::vector<PnlOp> ops;              // in the order added
    std::map<std::string, std::vector<CapPoint>> history;

    void load();
    // Queues finance.txt whole for the file writer.
    void save();
    // Books a set of capitals read at t (wall ms): open and last of the day,
    // its history point, the pruning of old history; then saves. Capitals
    // that are not finite or below 0 are left out; with none left, nothing.
    void update(const CapitalMap& capitals, std::int64_t t);
    bool computedPnl(const std::string& day, double& out);
    bool dayPnl(const std::string& day, double& out);
    std::map<std::string, double> accountPnl(const std::string& day);
    // The day then shows exactly v as its PnL (on), or its computed PnL.
    void setManual(const std::string& day, bool on, double v);
    void clearManual(const std::string& day);
    std::string addOperation(std::int32_t kind, const std::string& from, const std::string& to, double amount,
                             const std::string& currency, double usd, std::int64_t t);
    void removeOperation(const std::string& id);
    // Copies, newest first; all operations for an empty key.
    std::vector<PnlOp> dayOps(const std::string& day);
    MonthStats monthStats(int year, int month);
    // Consecutive days with a PnL above 0 ending at the day (or at the day
    // before when the day has no PnL yet).
    int plusStreak(const std::string& day);

    // The text of finance.txt, and the reading of one into the book (what
    // the book held stays). Lines read: the number of non-empty lines that
    // were not used.
    std::string text();
    int parse(std::string_view text);
};

// The book; null until start-up has loaded it.
extern std::atomic<PnlDays*> pnlDays;
// Start-up: the book made with the data folder's finance.txt, loaded and
// published.
void pnlDaysLoad();

// "%04d-%02d-%02d" of the UTC date of a time (ms since 1970).
std::string dayKey(std::int64_t ms);
// Days in a month (February 29 in leap years of the Gregorian calendar).
int monthDays(int year, int month);

// The CSV export's text ("\n" line ends) and its file: finrez.csv in the
// data folder with CR LF, then the folder opened. UI thread.
std::string pnlCsv(PnlDays& book);
void finrezExport();

// The money page's "Добавить": the operation typed into the PnL window's
// fields (finView) booked, or the journal error when it is incomplete.
void finOpAdd();
// Enter in the day card's manual PnL field: "," read as ".", the text's
// leading number set as the chosen day's PnL. False (nothing set) for an
// empty text, a value that is not finite, no day or no book.
bool finManualEnter(const std::wstring& text);
// The leading number of a wide text as _wtof reads it (blanks skipped,
// 0 when there is none).
double leadingNumber(std::wstring_view text);

// The month goal in dollars (fingoal.txt); not above 0 is 0.
extern double finGoal;
double parseFinGoal(std::string_view text);
void finGoalLoad();
// fingoal.txt holds the goal alone.
bool finGoalSave();
