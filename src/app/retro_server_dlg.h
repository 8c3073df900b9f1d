// The replay-from-server dialog ("Ретроспектива с сервера", class
// VtlRetroSrv): a coin, a day of the last week and an hour range downloaded
// from the home server into the replay folder, and the one-minute route
// probe. The window is Win32 child controls (retro_server_dlg_win.cpp); what
// its controls mean is here, portable. UI thread only.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/symbols.h"

// A route probe runs.
inline std::atomic<bool> routeProbeBusy{false};

// Opens the dialog, or shows and raises the open one.
void retroServerDialog();
// The registered message that opens the dialog when it reaches the message
// loop (posted to a main window): the opener's way in until the replay
// window's control calls it, and the journeys'.
inline constexpr wchar_t retroServerOpenMsg[] = L"VtlRetroSrvOpen";
// The too-large question of a server download: Yes / No, topmost (the host
// says No).
bool retroServerAsk(const std::wstring& text, const std::wstring& caption);

// The coin box's text read as a symbol key: UTF-8, cut at its first blank,
// upper case.
std::string retroCoinKey(const std::wstring& boxText);
// The catalogue's record of the coin box's key; false (the hint shown) when
// the key has no ":" or the catalogue has no record of it.
bool retroCoin(const std::wstring& boxText, SymbolInfo& out);
// The symbol keys of the markets in use, sorted, without repeats.
std::vector<std::string> retroCoinList();
// The seven day entries: the local dates of now - i days.
std::vector<std::wstring> retroDayList(std::int64_t nowSec);
// The preset hour boxes: the from box's index (the hour before now's, at
// least 0) and the to box's (now's hour: its text is the next full hour).
struct RetroHourPreset {
    int from = 0, to = 0;
};
RetroHourPreset retroHourPreset(std::int64_t nowSec);
// The range of day index d, from hour f to hour t (the to box's index + 1),
// from local midnight of the date of now - d days.
bool retroDayRange(std::int64_t nowSec, int day, int fromHour, int toHour, std::int64_t& fromMs, std::int64_t& toMs);

// "Загрузить" and "Замер 1 мин": the status text they leave in the dialog.
std::wstring retroServerLoad(const std::wstring& coinText, int day, int fromIndex, int toIndex, std::int64_t nowSec);
std::wstring retroServerProbe(const std::wstring& coinText);

// The hint of a coin that does not read.
inline constexpr wchar_t retroCoinHint[] =
    L"Монета: выберите из списка или впишите «биржа:символ», например BNF:BTCUSDT";
