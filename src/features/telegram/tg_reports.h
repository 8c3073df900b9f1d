// The bot's report texts (Telegram HTML): the algorithms' results over the
// closed deals of the last 30 days, the accounts and positions of the live
// connections and the demo account, the daily report that joins both, and
// the start of an account reading whose answer a later tick of the
// dispatcher sends (tgPendingReport). Every outside text is HTML-escaped.
// UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "features/deals/deal.h"
#include "features/deals/deal_stats.h"

// "нет сделок", or "<b>+12.50 $</b> · 3 сд. · 67% в плюс".
std::string dealsSummaryHtml(const DealGroup& bucket);

// The results over the deals given, at nowMs (ms since 1970); today: the
// short form of the daily report.
std::string tgAlgoResultsOf(const std::vector<Deal>& deals, bool today, int64_t nowMs);
// The same over the deals journal's history at the system time.
std::string tgAlgoResults(bool today);
// Accounts, balances and positions at nowMs; compact: the daily report's form.
std::string tgAccountsTextAt(bool compact, int64_t nowMs);
std::string tgAccountsText(bool compact);
// Builds the daily report and sends it to the chat.
std::string tgDailyReportText(int64_t nowMs);
void tgDailyReport(int64_t chat);
// Starts a reading of every account and leaves the report pending for the
// dispatcher; not daily: "Читаю счета бирж…" at once.
void tgReadAccounts(int64_t chat, bool daily);
// The card's "Отчёт сейчас".
void tgReportNow();

// The start of the local day of ms (ms since 1970).
int64_t tgLocalDayStartMs(int64_t ms);
// A snapshot older than this shows its read time.
constexpr int64_t tgSnapshotStaleMs = 600'000;
constexpr std::size_t tgWarningMaxBytes = 200;
