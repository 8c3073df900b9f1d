// The replay video job: vidStart turns the video request into a job (the
// recording loaded into a ladder panel that no window shows, an off-screen
// frame, the encoder thread), videoTick draws its frames 30 per video second
// into the encoder's queue and hands out the result. One job at a time; the
// job lives on the UI thread, its encoder state is shared with its thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/vid_frame.h"
#include "features/replay/retro_window.h"

struct VidCtx;

struct VidJobHooks {
    // The frame surface; empty: the platform's (vidFrameMake).
    std::function<std::unique_ptr<VidFrame>(int width, int height, float scale)> frame;
    // A bot's answer: the chat, the file, made or not, the reason, the
    // caption. Empty: the bot's tgSendVideo.
    std::function<void(std::int64_t chat, const std::wstring& path, bool made, const std::string& reason,
                       const std::string& caption)>
        sendVideo;
    // The monotonic tick in ms; empty: the shell's.
    std::function<std::uint64_t()> tickMs;
};
VidJobHooks& vidJobHooks();

// Starts a job from vidReq() (see the box's "Начать" and the bot).
void vidStart();
// The video step of the main tick.
void videoTick();
// What the box shows of the running job; false when none runs.
bool vidJobView(RetroVidJob& out);
// "Отмена" of the running job.
void vidCancel();
// A job runs (drawing or finishing).
bool vidRunning();
// The bot's failure text for its chat when the request came from the bot.
void vidTgDeliver(const VidReq& req, const std::string& text);
// The bot's video of a range: the user's request is kept and put back;
// false while a job runs.
bool vidForChat(const RetroRec& rec, std::int64_t startMs, std::int64_t endMs, std::int64_t chat,
                const std::string& caption);
// Stops and frees the running job without a result (program end, tests).
void vidDrop();

// The frame size and scale for "как окно стакана": the trading windows' ladders of
// that live key and replay key, live ones first; 480 x 864 at 1 when none.
struct VidSize {
    int width = 480, height = 864;
    float scale = 1;
};
VidSize vidLadderSize(const std::string& liveKey, const std::string& replayKey);
// Price steps per row by the box's "Сжатие": x1 ... x20, "своё" the typed
// whole number above 0 (at most 100000), else the coin's own.
std::int32_t vidCompression(int comp, const std::wstring& typed, std::int32_t coinValue);
// The file name of a video of that base name starting at startMs (local time).
std::wstring vidFileName(const std::string& base, std::int64_t startMs);
