// The daily log (one UTF-8 file per local day under logs\) and the network
// log in front of it, which folds a text repeated within a minute into one line.
// One DayLog for the whole process; any thread may write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/hook_slot.h"
#include "core/mono_clock.h"   // netLog folds repeats on uptimeMs()

class Journal;

// Data folder + "\logs"; not created here.
std::wstring logsDir();

// Texts in log lines carry parts that a peer chose (close reasons, error
// bodies, refused logins). The writers pass every text through appendLogText:
// control characters (C0, DEL, C1) and the Unicode line and paragraph
// separators become a blank, so no text can start a line of its own, and a
// text longer than its limit is cut on a UTF-8 character boundary and ends
// in "…". Ordinary texts pass byte for byte.
constexpr std::size_t maxLogTextBytes = 4096;   // text part of a daily-log line
constexpr std::size_t maxNetTextBytes = 1024;   // source or text of a network-log line
void appendLogText(std::string& out, std::string_view text, std::size_t maxBytes);
std::string logText(std::string_view text, std::size_t maxBytes);

// Local wall-clock time of one log line.
struct LocalStamp {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, ms = 0;
};
LocalStamp localNow();

class DayLog {
public:
    using Clock = std::function<LocalStamp()>;
    using DirFn = std::function<std::wstring()>;

    // The process log: real local clock, logsDir(). Tests build their own.
    DayLog();
    DayLog(DirFn dir, Clock clock);
    ~DayLog();
    DayLog(const DayLog&) = delete;
    DayLog& operator=(const DayLog&) = delete;

    // Appends one line to the process log (dayLog()). Static so that both
    // DayLog::write(...) and dayLog().write(...) reach the one file.
    static void write(std::string_view text, bool important);

    // Appends one line to this log: "hh:mm:ss.mmm " + ("! " when important)
    // + text (through appendLogText, maxLogTextBytes) + CR LF, flushed at once. A file that cannot be opened drops the
    // line; the next call tries again.
    void append(std::string_view text, bool important);

    // Closes the file (the next append reopens it).
    void close();

private:
    std::mutex mu_;
    std::FILE* file_ = nullptr;
    int day_ = -1;          // day of the month the open file belongs to
    DirFn dir_;
    Clock clock_;
};

// The single process log, made on first use.
DayLog& dayLog();


// Repeat folding of the network log. Key = source + "|" + text, both through
// appendLogText (maxNetTextBytes). A key logged less than 60000 ms ago is only
// counted; the next line after the window carries " (и ещё N раз за минуту до
// этого)". At most maxKeys keys are kept: a new key beyond that drops the one
// logged longest ago (its pending count is lost). Not locked: netLog locks.
class NetLogFold {
public:
    static constexpr int64_t windowMs = 60000;
    static constexpr std::size_t maxKeys = 512;
    // The finished line, or empty when the text is folded into a later one.
    std::string take(std::string_view source, std::string_view text, int64_t nowMs);
    std::size_t keys() const { return recs_.size(); }

private:
    struct Rec { int64_t lastMs = 0; uint32_t suppressed = 0; uint64_t order = 0; };
    std::map<std::string, Rec, std::less<>> recs_;
    // order of last logging -> key in recs_ (map keys do not move)
    std::map<uint64_t, std::string_view> byAge_;
    uint64_t nextOrder_ = 0;
};

// Network log: folds repeats, then hands the line to netLogHook (outside the
// lock). With no hook installed the line is dropped.
void netLog(std::string_view source, std::string_view text);
// Same with an explicit tick (tests).
void netLogAt(std::string_view source, std::string_view text, int64_t nowMs);

// Receives every finished network-log line; empty until start-up installs it.
extern HookSlot<void(const std::string&)> netLogHook;

// The start-up router of network lines: lines about a postponed connection
// ("отложены") or an address blocked by the exchange ("заблокирован") become
// journal errors (which reach the log through the journal's listener); any
// other line goes to the daily log as an ordinary line.
void routeNetLine(const std::string& line, Journal& journal);

// Start-up wiring: the journal's listener writes every entry to the daily log
// (important when an error) and netLogHook routes through routeNetLine.
void installLogHooks(Journal& journal);

// The start line "=== Vantrel Dovarin <version> запущен ===" and, after a
// restart by Windows, the important line about it.
void writeStartLines(std::string_view version, bool restarted);
// "=== закрыто ===" at an orderly exit.
void writeExitLine();

// Deletes every file (not folder) directly inside dir whose last write is more
// than 30 days before now. Returns the number deleted.
constexpr int64_t logKeepSeconds = 2'592'000;
int pruneOldLogs(const std::wstring& dir, std::filesystem::file_time_type now);
int pruneOldLogs();  // logsDir(), now
