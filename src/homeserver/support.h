// Support reports: the form of the report dialog, the report prepared on a
// worker thread (the day logs of the chosen period and the crash and hang
// reports not sent before, masked and compressed) and sent to the home
// server's data role as "wreport", with its outcome in the event journal.
// The dialog (app/) runs on the UI thread; each report runs on a detached
// thread of its own, one after another (repMutex).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

// Reports started and not finished; the upload's share is repProgress
// (core/update_state.h).
extern std::atomic<int> repPending;
// One report is prepared and sent at a time, in the order they were started:
// each waits for its turn (taken when it starts) under repMutex, which is not
// held while the report runs.
extern std::mutex repMutex;
uint64_t repTakeTurn();
// The log period last chosen: 0 "за 2 часа (быстро)", 1 "за сегодня", 2 "за 2
// дня". UI thread.
extern int repPeriod;

inline constexpr const wchar_t* repPeriodNames[3] = {L"за 2 часа (быстро)", L"за сегодня", L"за 2 дня"};

// The tests' seams of the reports (empty: the system's).
struct RepHooks {
    std::function<int64_t()> daySec;         // local time of day in seconds
    std::function<int64_t()> tickMs;         // the upload's clock (uptime)
};
RepHooks& repHooks();

// The files of the logs folder whose names match the mask ("?" one
// character, "*" any run; case does not count) that are no folders and were
// last written at most days x 24 hours ago (or in the future), newest first:
// (name, full path).
std::vector<std::pair<std::wstring, std::wstring>> repLogFiles(const std::wstring& mask, int days);

// The report being put together: "files" and the blob of the compressed
// attachments in the same order.
struct RepReport {
    J files = J::array({});
    std::string blob;
};
// Adds one attachment, zstd level 12, under name + ".zst"; nothing for empty
// data or when compression fails.
void repAddFile(RepReport& report, const std::string& name, const std::string& data);
// The upload's progress callback: the share into repProgress; false once
// the upload has run for 5 minutes.
bool repProgressFn(std::uint64_t sent, std::uint64_t total);

// The part of a day log the 2-hour period sends: from its first line stamped
// at or after fromSec (seconds of the day), with "…(журнал с HH:MM)\r\n" in
// front when earlier lines are left out; empty when no line is that late.
std::string repLogFrom(const std::string& log, int64_t fromSec);
// The exchange-and-coin text's two fields: up to its first blank, ":" or "/",
// and the rest after it.
std::pair<std::string, std::string> repExCoin(const std::string& text);

// The report's run (on its own thread) once its turn has come: prepare,
// connect, send, tell.
void repSend(std::string description, std::string exCoin, bool attachLog, int period, uint64_t turn);

// The dialog's "Отправить": the description without its trailing white space
// (nothing left: the hint "Опишите проблему — хотя бы одну строку" comes
// back and nothing starts), the period and the route kept (a changed route
// saves the proxy list), then the report started on its own thread. Empty
// when it started.
std::string repSubmit(const std::string& description, const std::string& exCoin, bool attachLog, int periodChoice,
                      int routeChoice);
inline constexpr char repBlankHint[] = "Опишите проблему — хотя бы одну строку";
