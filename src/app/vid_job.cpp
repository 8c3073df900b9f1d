/*
 * Turns a stretch of a replay recording into a video file. vidStart resolves the request into a
 * VidCtx, binds a hidden panel to the recording and starts the encoder thread. Each videoTick then
 * draws frames within a time budget and pushes them to the encoder's queue, until the stretch ends
 * and finishJob reports the result and frees the job. The job pointer and the values beside it
 * have no lock and belong to the UI thread; the encoder state has a mutex. Cancelling and a failed
 * frame share one path, a flag that videoTick acts on.
 */
#include "app/vid_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/layout_tools.h"
#include "app/main_loop.h"
#include "app/openers.h"
#include "app/panel_draw.h"
#include "app/retro_open.h"
#include "app/windows.h"
#include "core/data_folder.h"
#include "core/dates.h"
#include "core/day_log.h"
#include "core/format.h"
#include "core/globals.h"
#include "core/journal.h"
#include "core/market.h"
#include "core/markets.h"
#include "core/texts.h"
#include "features/replay/retro_play.h"
#include "features/replay/retro_store.h"
#include "features/replay/vid_encode.h"
#include "features/telegram/tg_retro.h"
#include "ladder/chart_view.h"
#include "ladder/panel.h"
#include "settings/settings_values.h"
#include "ui/measure_text.h"
#include "ui/primitives.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

// One video being made. The UI thread owns it; enc is shared with the
// encoder thread, which touches nothing else.
struct VidCtx {
    RetroRec rec;
    std::wstring path;
    // The stretch in recording time; drawing stops once the replay reaches endMs.
    std::int64_t startMs = 0, endMs = 0;
    double speed = 1;
    int width = 0, height = 0;
    // Pixels per layout unit: the panel is laid out at width / scale by height / scale.
    float scale = 1;
    // 0 for a request from the box; otherwise finishJob also sends the result to this chat.
    std::int64_t chatId = 0;
    std::string caption;
    int bitrateCap = 0;
    // Owned here, except during drawFrame, which lends it to panelRegistry.
    std::unique_ptr<Panel> panel;
    std::unique_ptr<VidFrame> frame;
    // A raw pointer that freeJob hands to freeLayout.
    LayoutNode* layout = nullptr;
    long long framesDrawn = 0;
    bool cancel = false;
    // The tick at which the encoder was told to abort; 0 means not yet.
    std::uint64_t cancelStamp = 0;
    std::string drawError;
    std::shared_ptr<VidEncodeState> enc;
    // Must be joined or detached before the context goes, since destroying a joinable std::thread
    // ends the program.
    std::thread thread;

    VidCtx() = default;
    VidCtx(const VidCtx&) = delete;
    VidCtx& operator=(const VidCtx&) = delete;
};

namespace {

constexpr double speedTable[4] = {0.5, 1, 2, 4};
constexpr int compTable[6] = {0, 1, 2, 5, 10, 20};
constexpr std::int64_t aroundDealMs = 120000;
// Checked before a frame is drawn: with 29 queued one more is added, so the queue holds at most 30
// frames.
constexpr std::size_t queueMost = 29;
// Also checked between frames, so a single slow frame can run past it.
constexpr double drawBudgetMs = 29;
constexpr std::uint64_t silentMs = 5000;

std::unique_ptr<VidCtx> job;
// Counts down, so that successive jobs do not share a panel id.
std::int32_t nextPanelId = -1000;
std::uint64_t lastRepaint = 0;

std::uint64_t tick() {
    const VidJobHooks& h = vidJobHooks();
    return h.tickMs ? h.tickMs() : shellTickMs();
}

void journalError(const std::string& text) { appJournal.add(text, true); }

void repaintBox() {
    if (Win* w = toolWinOf(WinKind::replayWin)) w->invalidate();
}

void sendToChat(std::int64_t chat, const std::wstring& path, bool made, const std::string& reason,
                const std::string& caption) {
    const VidJobHooks& h = vidJobHooks();
    if (h.sendVideo)
        h.sendVideo(chat, path, made, reason, caption);
    else
        tgSendVideo(chat, path, made, reason, caption);
}

void removeFile(const std::wstring& path) {
    std::error_code ec;
    std::filesystem::remove(fsPath(path), ec);
}

// Stops the encoder, waits up to 2 s for it and lets everything go; a thread
// that does not end keeps its own share of the encoder state.
void freeJob(std::unique_ptr<VidCtx> ctx, bool deletePartial) {
    if (!ctx) return;
    if (ctx->enc) {
        ctx->enc->stop(true);
        // This blocks the UI thread. Once done is set, as it is when finishJob calls, there is no
        // wait.
        for (int i = 0; i < 40 && !ctx->enc->done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (ctx->thread.joinable()) {
            if (ctx->enc->done)
                ctx->thread.join();
            else
                ctx->thread.detach();
        }
        // Only after the thread has ended: one still running may hold the file open.
        if (deletePartial && ctx->enc->done && !ctx->enc->success) removeFile(ctx->path);
        std::lock_guard<std::mutex> lock(ctx->enc->mutex);
        // Releases the queued frames' memory even if a detached thread keeps the state alive.
        ctx->enc->queue.clear();
    }
    ctx->frame.reset();
    if (ctx->panel) {
        panelViews.erase(ctx->panel->id);
        tickerRects.erase(ctx->panel->id);
    }
    freeLayout(ctx->layout);
    ctx->layout = nullptr;
    ctx->panel.reset();
}

std::wstring clockText(std::int64_t ms) {
    std::tm t{};
    localFields(ms / 1000, t);
    wchar_t b[32];
    std::swprintf(b, 32, L"%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return b;
}

// One frame of the job into its queue; false when it could not be drawn.
bool drawFrame(VidCtx& c) {
    Panel& p = *c.panel;
    p.centre = NAN;   // the ladder centres itself on every frame
    Win& w = c.frame->win();
    if (!c.frame->begin()) return false;
    const float width = static_cast<float>(c.width) / c.scale, height = static_cast<float>(c.height) / c.scale;
    // Layout units, not pixels: 1920 x 1080 at scale 1.5 gives 1280 x 720.
    w.clientRect = {0, 0, width, height};
    w.fill(w.clientRect, th::bg, 1);
    const std::wstring label = clockText(p.retro->nowMs);
    const float labelWidth = measureText(label, smallText);
    const std::int32_t id = p.id;
    // The layout knows the panel by id only, so the panel sits in the registry while drawPanel
    // runs. c.panel is null meanwhile; p stays valid because only the pointer moves.
    panelRegistry[id] = std::move(c.panel);
    exportMode = {true, labelWidth + 14};
    drawPanel(w, *c.layout);
    // Reset at once, so that the windows drawn afterwards are not in export mode.
    exportMode = ExportMode{};
    auto it = panelRegistry.find(id);
    c.panel = std::move(it->second);
    panelRegistry.erase(it);
    tickerRects.erase(id);
    drawText(w, label, {width - (labelWidth + 10), 0, width - 4, 22}, th::text, smallText, alignTrailing);
    std::vector<std::uint8_t> bgra;
    if (!c.frame->endAndRead(bgra)) return false;
    ++c.framesDrawn;
    c.enc->push(std::move(bgra));
    // The replay advances after the frame is taken, so the first frame shows the start itself. The
    // step is a thirtieth of a second times the speed, with the fraction dropped: 33 ms at speed
    // 1, 16 at 0.5, 133 at 4.
    c.panel->retroPlayTo(c.panel->retro->nowMs + static_cast<std::int64_t>(c.speed * 100 / 3));
    return true;
}

void drawFrames(VidCtx& c) {
    const double began = perfMs();
    for (;;) {
        if (c.cancel || c.enc->done || perfMs() - began > drawBudgetMs || c.enc->queued() > queueMost) return;
        const RetroState& st = *c.panel->retro;
        // The replay can also stop by itself before endMs. The framesDrawn test lets at least one
        // frame be drawn before that counts as the end.
        if (st.nowMs >= c.endMs || (!st.playing && c.framesDrawn > 0)) {
            // false marks the normal end; true is used for a cancel.
            c.enc->stop(false);
            return;
        }
        if (!drawFrame(c)) {
            c.drawError = "кадр не нарисован";
            // videoTick sees this flag right after drawFrames returns and stops the encoder in the
            // same tick.
            c.cancel = true;
            return;
        }
    }
}

void finishJob() {
    // Taking the job out first makes vidRunning false while the result is handed out.
    std::unique_ptr<VidCtx> c = std::move(job);
    if (c->thread.joinable()) c->thread.join();
    VidEncodeState& e = *c->enc;
    // The draw error comes first because it also sets cancel and would otherwise be reported as a
    // plain cancel.
    std::string result = !c->drawError.empty()   ? c->drawError
                         : !e.encodeError.empty() ? e.encodeError
                         : c->cancel              ? "отменено"
                                                  : "";
    // A cancel outweighs a file that the encoder still managed to complete.
    const bool ok = e.success && !c->cancel;
    char b[160];
    std::snprintf(b, sizeof b, "Видео: кадров %lld (записано %lld), ", c->framesDrawn, e.framesWritten.load());
    DayLog::write(std::string(b) + (ok ? std::string("готово") : result), !ok);
    if (c->chatId != 0) sendToChat(c->chatId, c->path, ok, result, c->caption);
    if (ok) {
        vidDonePath() = c->path;
        appJournal.add("Видео готово: " + toUtf8(c->path));
    } else {
        // The file is removed here, after the chat has its answer, so freeJob below is told not
        // to.
        removeFile(c->path);
        // Compares with the text chosen above for a cancel; the two literals must stay the same.
        if (result == "отменено")
            appJournal.add("Видео: отменено", false, true);
        else
            journalError("Видео не получилось: " + (result.empty() ? std::string("кадр не записан") : result));
    }
    freeJob(std::move(c), false);
    repaintBox();
}

}  // namespace

VidJobHooks& vidJobHooks() {
    static VidJobHooks h;
    return h;
}

VidSize vidLadderSize(const std::string& liveKey, const std::string& replayKey) {
    VidSize out;
    // The first pass looks for the live ladder in every trading window, the second for the replay
    // one. A match returns at once. Without a match the last usable size seen is returned, or the
    // defaults if there was none.
    for (int pass = 0; pass < 2; ++pass)
        for (Win* w : winList) {
            if (w->kind != WinKind::tradingWin) continue;
            const VideoPanel v = videoPanelFind(w->shownTree(), pass == 0 ? liveKey : replayKey, pass == 1, *w);
            if (v.width <= 0 || v.height <= 0) continue;
            out = {v.width, v.height, v.scale};
            if (v.found) return out;
        }
    return out;
}

std::wstring vidFileName(const std::string& base, std::int64_t startMs) {
    std::tm t{};
    localFields(startMs / 1000, t);
    char tail[64];
    std::snprintf(tail, sizeof tail, "_%04d-%02d-%02d_%02d-%02d-%02d.mp4", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    std::wstring name = toWide(base + tail);
    // These characters are not allowed in Windows file names: a base of "A/B" becomes "A-B".
    for (wchar_t& ch : name)
        if (std::wstring_view(L"\"*/:<>?\\|").find(ch) != std::wstring_view::npos) ch = L'-';
    return name;
}

std::int32_t vidCompression(int comp, const std::wstring& typed, std::int32_t coinValue) {
    // Choice 4, for example, gives 10; index 0 of the table is not used here.
    if (comp >= 1 && comp <= 5) return compTable[comp];
    if (comp != 6) return coinValue;
    long long n = 0;
    for (wchar_t ch : typed) {
        // Any character but a digit, even a space or a sign, discards the whole entry.
        if (ch < L'0' || ch > L'9') return coinValue;
        // The cap at each step keeps a long entry from overflowing: "2500000" stops at 1000000 and
        // is then returned as 100000. An empty entry or "0" gives the coin's own value.
        n = std::min<long long>(n * 10 + (ch - L'0'), 1000000);
    }
    return n > 0 ? static_cast<std::int32_t>(std::min<long long>(n, 100000)) : coinValue;
}

void vidTgDeliver(const VidReq& req, const std::string& text) {
    if (req.chatId != 0) sendToChat(req.chatId, {}, false, text, req.caption);
}

void vidStart() {
    // 1. The request, and the box closes.
    const VidReq q = vidReq();
    const std::wstring fromText = rwVideo.text[0], toText = rwVideo.text[1], compText = rwVideo.text[2];
    if (q.chatId == 0) {
        rwVideo.open = false;
        rwVideo.field = 0;
    }
    // Used where the typed times are rejected, so the user can correct them; after other failures
    // the box stays closed.
    auto putBack = [&] {
        if (q.chatId == 0) rwVideo.open = true;
    };
    // 2.-3. The summary and the recording.
    RetroInfo s;
    retroWinInfo(q.rec, s);
    auto c = std::make_unique<VidCtx>();
    c->rec = q.rec;
    c->speed = speedTable[std::clamp(q.speed, 0, 3)];
    SymbolInfo sym;
    std::shared_ptr<RetroState> st = retroLoad(q.rec, sym);
    if (!st) {
        journalError("Видео: в записи ничего нет");
        vidTgDeliver(q, "в записи ничего нет");
        return;
    }
    // 4. The frame.
    if (q.size == 1) {
        c->width = 1280;
        c->height = 720;
    } else if (q.size == 2) {
        c->width = 1920;
        c->height = 1080;
        // 1920 / 1.5 is 1280 and 1080 / 1.5 is 720, so this size shows the same layout as the
        // smaller one, drawn finer.
        c->scale = 1.5f;
    } else {
        const VidSize v = vidLadderSize(sym.key(), retroKey(sym));
        c->width = v.width;
        c->height = v.height;
        c->scale = v.scale;
    }
    // 5. The segment.
    const std::int64_t first = st->startMs, last = st->endMs;
    // The whole recording is the default, and it also stands when the deal index is out of range.
    c->startMs = first;
    c->endMs = last;
    if (q.what == 0 && q.dealIdx >= 0 && q.dealIdx < static_cast<int>(s.deals.size())) {
        const RetroDeal& d = s.deals[q.dealIdx];
        // Two minutes on each side, cut to the recording: a deal from 09:35 to 09:36 gives 09:33
        // to 09:38.
        c->startMs = std::max(first, d.entryMs - aroundDealMs);
        c->endMs = std::min(last, d.exitMs + aroundDealMs);
    } else if (q.what == 2) {
        std::int64_t from = 0, to = 0;
        if (!parseDateTime(fromText, first, from) || !parseDateTime(toText, first, to)) {
            journalError("Видео: не понял время — например 16.10 09:35:00");
            putBack();
            return;
        }
        c->startMs = std::max(from, first);
        c->endMs = std::min(to, last);
        // After the cut to the recording this one test catches both a reversed range and one
        // wholly outside it.
        if (c->startMs >= c->endMs) {
            journalError("Видео: в этом отрезке записи нет (или начало позже конца)");
            putBack();
            return;
        }
    } else if (q.what == 3) {
        c->startMs = std::max(q.fromMs, first);
        c->endMs = std::min(q.toMs, last);
        if (c->startMs >= c->endMs) {
            vidTgDeliver(q, "в записи нет этого отрезка");
            return;
        }
        c->chatId = q.chatId;
        c->caption = q.caption;
        c->bitrateCap = 1000000;
    }
    // 6. The file.
    const std::string base = !s.base.empty() ? s.base + "-" + s.quote : toUtf8(q.rec.symbol);
    c->path = videosDir() + L"\\" + vidFileName(base, c->startMs);
    // 7. The panel no window shows.
    auto p = std::make_unique<Panel>();
    p->rowHeight = settings::values.rowh;
    p->id = nextPanelId--;
    retroBindPanel(*p, sym, st);
    // Read after the bind, so the value the panel then holds is the fallback.
    p->compression = vidCompression(q.comp, compText, p->compression);
    // drawFrames takes a replay that is not playing for a finished one, so without this the video
    // would end after its first frame.
    st->playing = true;
    c->panel = std::move(p);
    retroSeek(*c->panel, c->startMs);
    c->layout = makeLayoutNode();
    c->layout->ids = {c->panel->id};
    c->layout->active = 0;
    c->layout->rect = {0, 0, static_cast<float>(c->width) / c->scale, static_cast<float>(c->height) / c->scale};
    // 8. The drawing surface.
    const VidJobHooks& h = vidJobHooks();
    c->frame = h.frame ? h.frame(c->width, c->height, c->scale) : vidFrameMake(c->width, c->height, c->scale);
    if (!c->frame) {
        journalError("Видео: не создан кадр (Direct2D / WIC)");
        vidTgDeliver(q, "не создан кадр (Direct2D / WIC)");
        // enc is still null here, so freeJob skips the encoder part.
        freeJob(std::move(c), false);
        return;
    }
    // 9. The encoder thread; a job before this one goes without a result.
    c->enc = std::make_shared<VidEncodeState>();
    // Filled in before the thread starts, because the thread works from this state.
    c->enc->params = {c->path, c->width, c->height, vidBitrate(c->width, c->height, c->bitrateCap)};
    try {
        c->thread = vidEncodeThread(c->enc);
    } catch (const std::system_error&) {
        journalError("Видео не получилось: видео-кодек H.264 Windows не запустился (0x" + std::string("FFFFFFFF") + ")");
        vidTgDeliver(q, "видео-кодек H.264 Windows не запустился (0xFFFFFFFF)");
        // No thread will ever set this; without it freeJob would wait its full two seconds.
        c->enc->done = true;
        freeJob(std::move(c), false);
        return;
    }
    // Each failure above has returned by now, so a running job is replaced only once the new one
    // is complete.
    std::unique_ptr<VidCtx> before = std::move(job);
    job = std::move(c);
    freeJob(std::move(before), true);
    DayLog::write("Видео: начато " + toUtf8(job->path), false);
    repaintBox();
}

void videoTick() {
    if (!job) return;
    VidCtx& c = *job;
    bool finishing = false;
    {
        // finish is shared with the encoder state's other users, so it is read under the mutex.
        std::lock_guard<std::mutex> lock(c.enc->mutex);
        finishing = c.enc->finish;
    }
    if (!finishing) drawFrames(c);
    const std::uint64_t now = tick();
    if (c.cancel && c.cancelStamp == 0) {
        c.enc->stop(true);
        // At least 1, since 0 stands for a stop not sent yet.
        c.cancelStamp = std::max<std::uint64_t>(now, 1);
    }
    // With a stop sent at tick 10000 the encoder is given up from 15001 on.
    if (!c.enc->done && c.cancel && now > c.cancelStamp + silentMs) {
        DayLog::write("Видео: кодек Windows не отвечает — остановлено", true);
        journalError("Видео: видео-кодек Windows не отвечает — остановлено");
        // The thread keeps its share of the encoder state; the rest goes.
        std::unique_ptr<VidCtx> dropped = std::move(job);
        if (dropped->thread.joinable()) dropped->thread.detach();
        freeJob(std::move(dropped), false);
        repaintBox();
        // c refers to the job just freed, so nothing may use it after this point.
        return;
    }
    if (c.enc->done) {
        finishJob();
        return;
    }
    // Progress is repainted at most every 250 ms; the second test recovers when the tick falls
    // below the last stamp.
    if (now >= lastRepaint + 250 || now < lastRepaint) {
        lastRepaint = now;
        repaintBox();
    }
}

bool vidJobView(RetroVidJob& out) {
    if (!job) return false;
    out.startMs = job->startMs;
    out.endMs = job->endMs;
    out.posMs = job->panel && job->panel->retro ? job->panel->retro->nowMs : job->startMs;
    out.framesDrawn = job->framesDrawn;
    out.framesWritten = job->enc ? job->enc->framesWritten.load() : 0;
    out.path = job->path;
    return true;
}

void vidCancel() {
    // Only sets the flag; the next videoTick stops the encoder and later reports the cancel.
    if (job) job->cancel = true;
}

bool vidRunning() { return job != nullptr; }

bool vidForChat(const RetroRec& rec, std::int64_t startMs, std::int64_t endMs, std::int64_t chat,
                const std::string& caption) {
    if (job) return false;
    // vidStart reads the shared request, so the user's is swapped out for the call. It works from
    // its own copy, which makes restoring right afterwards possible.
    const VidReq saved = vidReq();
    const bool wasOpen = rwVideo.open;
    VidReq& q = vidReq();
    q = VidReq{};
    q.rec = rec;
    q.what = 3;
    q.fromMs = startMs;
    q.toMs = endMs;
    q.chatId = chat;
    q.caption = caption;
    vidStart();
    vidReq() = saved;
    rwVideo.open = wasOpen;
    // True means the request was taken, not that a job started; a failure in vidStart is told to
    // the chat.
    return true;
}

void vidDrop() {
    std::unique_ptr<VidCtx> c = std::move(job);
    // Can block for the encoder wait and deletes an unfinished file; without a job it does
    // nothing.
    freeJob(std::move(c), true);
}
