// The replay-video dialog's state: the steps market, coin, start and length
// that the bot's buttons and typed texts walk through. Never saved. UI
// thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TgRetroAsk {
    int32_t step = 0;            // 0 idle, 1 market asked, 2 coin asked, 3 start asked, 4 length asked
    int32_t market = -1;         // chosen market; -1 none
    int64_t startMs = 0;         // chosen start, ms since 1970
    bool fromNow = false;        // the segment ends now
    bool ownTime = false;        // a typed start time is awaited
    std::vector<std::string> coins;   // symbol keys of the last coin choice ("rc:" positions)
    std::string key;             // chosen symbol key; empty none
    void reset() { *this = TgRetroAsk{}; }
};
extern TgRetroAsk tgRetroAsk;

constexpr int64_t tgRetroLagMs = 30'000;     // the last 30 s are not yet on the server
constexpr int32_t tgRetroLengthMax = 10;     // minutes
constexpr int32_t tgRetroLengthDefault = 2;

// The dialog's start: the enabled connections' markets ("rx:").
void tgRetroDialog(int64_t chat);
// "/retro BNF BTC 14:20 2": words[0] the command, then market, coin, the
// start (a time, "-15" minutes ago, "сейчас") and the length in minutes.
void tgRetroLine(int64_t chat, const std::vector<std::string>& words);
// The start typed after "🕒 своё время".
void tgRetroTime(int64_t chat, const std::string& text);
void tgTimePicker(int64_t chat);
void tgVideoLengthPicker(int64_t chat);
// The segment of the chosen coin, start and length; the dialog is reset and
// the download of the recording starts (its end reaches the dispatcher as
// a TgEvent, which makes the video).
void tgRetroGo(int64_t chat, int32_t minutes);
// A finished video to the chat as "sendVideo" (the file stays where it is),
// or, not made, "🎬 Видео не получилось: " and the reason. Any thread.
void tgSendVideo(int64_t chat, const std::wstring& path, bool made, const std::string& reason,
                 const std::string& caption);
constexpr const char* tgNoVideoMaker = "видео из записи в этой сборке не делаются";
