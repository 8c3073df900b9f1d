#include "app/vid_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/data_folder.h"
#include "core/dates.h"
#include "core/format.h"
#include "features/replay/mp4_box_reader.h"
#include "features/replay/retro_play.h"
#include "features/replay/retro_store.h"
#include "features/replay/vid_encode.h"
#include "features/replay/rtr_test_kit.h"
#include "features/replay/rtr_writer.h"
#include "journal_lines.h"
#include "app/windows.h"
#include "core/market.h"
#include "ladder/panel.h"
#include "temp_data_dir.h"
#include "ui/recording_canvas.h"
#include "ui/render_device.h"
#include "ui/replay_range.h"
#include "ui/text_field.h"
#include "ui/text_formats.h"

namespace {

constexpr std::int64_t ten = 1700042400000;   // 15.11.2023 10:00 UTC

// The host's frame: the recording canvas, and a grey picture whose shade
// follows the number of texts the frame drew.
class CanvasFrame final : public VidFrame {
public:
    CanvasFrame(int width, int height) : width_(width), height_(height) { win_.cv = &canvas_; }
    Win& win() override { return win_; }
    bool begin() override {
        canvas_.calls.clear();
        return true;
    }
    bool endAndRead(std::vector<std::uint8_t>& bgra) override {
        texts = canvas_.texts();
        bgra.assign(static_cast<std::size_t>(width_) * height_ * 4, static_cast<std::uint8_t>(60 + texts.size() % 100));
        return !failRead;
    }
    std::vector<std::wstring> texts;
    bool failRead = false;

private:
    Win win_;
    RecordingCanvas canvas_;
    int width_, height_;
};

struct VidJob : ::testing::Test {
    TempDataDir tmp;
    std::int64_t sleepBefore = retroReleaseSleepMs;
    RetroRec rec;
    std::string file;
    CanvasFrame* lastFrame = nullptr;
    int madeFrames = 0;
    std::uint64_t tickNow = 1000;

    void SetUp() override {
        if (!uiText) {
            startRender();
            makeFixedFormats();
        }
        retroReleaseSleepMs = 1;
        clearJournal();
        vidDonePath().clear();
        file = toUtf8(tmp.path()) + "\\BNF_BTCUSDT_10.rtr";
        // One minute: a book sample and a trade every 100 ms, 20 s a block.
        {
            auto w = rtrkit::writerTo(file);
            for (std::int64_t t = ten; t < ten + 60000; t += 100) {
                if (w->open && t - w->t0 >= 20000) w->closeBlock();
                rtrkit::Side bids, asks;
                rtrkit::bookAround(bids, asks, 5, static_cast<int>((t - ten) / 1000) % 7);
                w->sample(t, bids, asks);
                w->trade(t + 50, 100.05, 0.5, (t / 100) % 2 == 0, t + 49);
            }
            if (w->open) w->closeBlock();
            w->closeFile();
        }
        rec.day = L"2023-11-15";
        rec.market = L"BNF";
        rec.symbol = L"BTCUSDT";
        rec.files = {toWide(file)};
        retroWinHooks().info = [](const RetroRec&, RetroInfo& out) {
            out.ready = true;
            out.first = ten;
            out.last = ten + 60000;
            out.base = "BTC";
            out.quote = "USDT";
            out.deals = {{ten + 20000, ten + 30000, true, 1, 100, 101}};
            return true;
        };
        vidJobHooks().frame = [this](int w, int h, float) -> std::unique_ptr<VidFrame> {
            ++madeFrames;
            auto f = std::make_unique<CanvasFrame>(w, h);
            lastFrame = f.get();
            return f;
        };
        vidJobHooks().tickMs = [this] { return tickNow; };
        vidReq() = VidReq{};
        vidReq().rec = rec;
        rwVideo = RwVideo{};
    }
    void TearDown() override {
        vidDrop();
        vidJobHooks() = VidJobHooks{};
        retroWinHooks().info = nullptr;
        // The loads' release threads let the files go.
        for (int i = 0; i < 2000 && recUsed(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        retroReleaseSleepMs = sleepBefore;
    }
    // Ticks until the job is over (the encoder thread ends it).
    void runToEnd() {
        for (int i = 0; i < 100000 && vidRunning(); ++i) {
            videoTick();
            if (vidRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(vidRunning());
    }
    static std::string readAll(const std::wstring& path) {
        std::FILE* f = openFile(path, "rb");
        if (!f) return {};
        std::string out;
        char b[65536];
        for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) out.append(b, n);
        std::fclose(f);
        return out;
    }
    static std::wstring fieldTime(std::int64_t ms) {
        std::tm t{};
        localFields(ms / 1000, t);
        wchar_t b[64];
        std::swprintf(b, 64, L"%02d.%02d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_hour, t.tm_min, t.tm_sec);
        return b;
    }
    void byTime(std::int64_t from, std::int64_t to) {
        vidReq().what = 2;
        fieldSetText(rwVideo.text[0], fieldTime(from));
        fieldSetText(rwVideo.text[1], fieldTime(to));
        rwVideo.open = true;
    }
};

// A stretch of 2 s at x4: 16 frames of 133 ms, each one sample of the MP4
// in the Videos folder under the coin's name and the stretch's local start;
// the clean frame has the replay clock at the right and no replay mark.
TEST_F(VidJob, AStretchBecomesAnMp4OfItsFrames) {
    byTime(ten + 10000, ten + 12000);
    vidReq().speed = 3;
    vidStart();
    ASSERT_TRUE(vidRunning());
    EXPECT_FALSE(rwVideo.open);
    RetroVidJob view;
    ASSERT_TRUE(vidJobView(view));
    const std::wstring path = videosDir() + L"\\" + vidFileName("BTC-USDT", ten + 10000);
    EXPECT_EQ(view.path, path);
    EXPECT_EQ(view.startMs, ten + 10000);
    EXPECT_EQ(view.endMs, ten + 12000);
    videoTick();
    ASSERT_NE(lastFrame, nullptr);
    bool clock = false, mark = false;
    for (const std::wstring& t : lastFrame->texts) {
        clock = clock || t == L"10:00:10" || (t.size() == 8 && t[2] == L':' && t[5] == L':');
        mark = mark || t.find(L"РЕТРО") != std::wstring::npos;
    }
    EXPECT_TRUE(clock);
    EXPECT_FALSE(mark);
    runToEnd();
    EXPECT_EQ(vidDonePath(), path);
    const std::string mp4 = readAll(path);
    Mp4Track t;
    ASSERT_TRUE(mp4Track(mp4, t));
    EXPECT_EQ(t.sizes.size(), 16u);   // ceil(2000 / 133)
    EXPECT_EQ(t.width, 480u);         // "как окно стакана" without a ladder of the coin
    EXPECT_EQ(t.height, 864u);
    EXPECT_EQ(t.timescale, 30000u);
    const auto lines = journalLines(JournalFlag::error);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Видео готово: " + toUtf8(path) + "|0|");
    // The video's panel is in no registry after it.
    for (const auto& [id, p] : panelRegistry) EXPECT_GT(id, -1000 + 1 - 1000000) << id;
    EXPECT_EQ(panelRegistry.count(-1000), 0u);
}

// Cancelling removes the partial file and leaves the quiet entry only.
TEST_F(VidJob, CancelLeavesNoFileAndAQuietEntry) {
    vidReq().what = 1;
    vidStart();
    ASSERT_TRUE(vidRunning());
    RetroVidJob view;
    ASSERT_TRUE(vidJobView(view));
    EXPECT_EQ(view.startMs, ten);   // the whole recording
    videoTick();
    vidCancel();
    runToEnd();
    EXPECT_FALSE(std::filesystem::exists(fsPath(view.path)));
    EXPECT_TRUE(vidDonePath().empty());
    const auto quiet = journalLines(JournalFlag::quiet);
    ASSERT_FALSE(quiet.empty());
    EXPECT_EQ(quiet.back(), "Видео: отменено|1|");
    for (const std::string& l : journalLines(JournalFlag::error)) EXPECT_EQ(l.find("Видео не получилось"), std::string::npos);
}

// "По времени" that does not parse, or runs backwards, is an error and the
// box comes back with what was typed; no job starts.
TEST_F(VidJob, BadTimesReopenTheBoxWithTheTypedTexts) {
    struct Case {
        std::wstring from, to;
        std::string error;
    } cases[] = {{L"abc", fieldTime(ten + 20000), "Видео: не понял время — например 16.10 09:35:00|1|"},
                 {fieldTime(ten + 30000), fieldTime(ten + 20000),
                  "Видео: в этом отрезке записи нет (или начало позже конца)|1|"}};
    for (const Case& c : cases) {
        clearJournal();
        vidReq().what = 2;
        fieldSetText(rwVideo.text[0], c.from);
        fieldSetText(rwVideo.text[1], c.to);
        rwVideo.open = true;
        vidStart();
        EXPECT_FALSE(vidRunning());
        EXPECT_TRUE(rwVideo.open);
        EXPECT_EQ(rwVideo.text[0], c.from);
        EXPECT_EQ(rwVideo.text[1], c.to);
        EXPECT_EQ(journalLines(JournalFlag::error), std::vector<std::string>{c.error});
    }
    EXPECT_EQ(madeFrames, 0);
}

// A frame that cannot be read back ends the job failed with its reason.
TEST_F(VidJob, AFrameNotDrawnFailsTheVideo) {
    byTime(ten + 10000, ten + 12000);
    vidStart();
    ASSERT_NE(lastFrame, nullptr);
    lastFrame->failRead = true;
    RetroVidJob view;
    ASSERT_TRUE(vidJobView(view));
    runToEnd();
    EXPECT_FALSE(std::filesystem::exists(fsPath(view.path)));
    EXPECT_EQ(journalLines(JournalFlag::error).back(), "Видео не получилось: кадр не нарисован|1|");
}

// No surface: the error, no job, nothing left.
TEST_F(VidJob, NoSurfaceNoJob) {
    vidJobHooks().frame = [](int, int, float) { return std::unique_ptr<VidFrame>(); };
    vidReq().what = 1;
    vidStart();
    EXPECT_FALSE(vidRunning());
    EXPECT_EQ(journalLines(JournalFlag::error), std::vector<std::string>{"Видео: не создан кадр (Direct2D / WIC)|1|"});
}

// The bot's request: a range outside the recording is answered in its
// chat; one inside makes the video and sends it with the caption; the
// user's request and box are as before either way; a second request while
// one runs is refused.
TEST_F(VidJob, TheBotsVideoAndTheUsersRequestKept) {
    struct Sent {
        std::int64_t chat;
        std::wstring path;
        bool made;
        std::string reason, caption;
    };
    std::vector<Sent> sent;
    vidJobHooks().sendVideo = [&](std::int64_t chat, const std::wstring& path, bool made, const std::string& reason,
                                  const std::string& caption) { sent.push_back({chat, path, made, reason, caption}); };
    vidReq().speed = 0;
    vidReq().comp = 4;
    rwVideo.open = true;
    fieldSetText(rwVideo.text[0], L"typed");
    EXPECT_TRUE(vidForChat(rec, ten + 120000, ten + 180000, 77, "<b>BTC</b>"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].chat, 77);
    EXPECT_FALSE(sent[0].made);
    EXPECT_EQ(sent[0].reason, "в записи нет этого отрезка");
    EXPECT_FALSE(vidRunning());

    EXPECT_TRUE(vidForChat(rec, ten + 5000, ten + 5500, 77, "<b>BTC</b>"));
    ASSERT_TRUE(vidRunning());
    EXPECT_FALSE(vidForChat(rec, ten + 5000, ten + 5500, 78, "x"));
    EXPECT_EQ(vidReq().speed, 0);
    EXPECT_EQ(vidReq().comp, 4);
    EXPECT_EQ(vidReq().chatId, 0);
    EXPECT_TRUE(rwVideo.open);
    EXPECT_EQ(rwVideo.text[0], L"typed");
    runToEnd();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].made) << sent[1].reason;
    EXPECT_EQ(sent[1].caption, "<b>BTC</b>");
    EXPECT_EQ(sent[1].path, vidDonePath());
    Mp4Track t;
    ASSERT_TRUE(mp4Track(readAll(sent[1].path), t));
    EXPECT_EQ(t.sizes.size(), 16u);   // 500 ms at x1: ceil(500 / 33)
}

// A replay of the recording keeps its files while a video of the same
// recording runs to its end and lets its own load go.
TEST_F(VidJob, AVideoLeavesTheReplaysFilesHeld) {
    SymbolInfo s;
    std::shared_ptr<RetroState> replay = retroLoad(rec, s);
    ASSERT_TRUE(replay);
    auto held = [&] {
        RtrFileUse& u = rtrFileUse();
        std::lock_guard lock(u.mu);
        return u.replaying.count(file);
    };
    ASSERT_EQ(held(), 1u);
    byTime(ten + 1000, ten + 2000);
    vidStart();
    ASSERT_TRUE(vidRunning()) << (journalLines(JournalFlag::error).empty() ? "" : journalLines(JournalFlag::error).back());
    EXPECT_EQ(held(), 2u);
    runToEnd();
    for (int i = 0; i < 5000 && held() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(held(), 1u);
    EXPECT_TRUE(recUsed(file));   // what housekeeping asks before it deletes
    replay.reset();
}

// An encoder that hangs in a frame: 5 s after the cancel the job is dropped
// with the error, and the thread, let go later, ends on its own with its
// share of the encoder state.
struct Stuck {
    std::mutex mu;
    std::condition_variable cv;
    bool inFrame = false, release = false, gone = false;
};

class StuckEncoder final : public VidEncoder {
public:
    explicit StuckEncoder(std::shared_ptr<Stuck> s) : s_(std::move(s)) {}
    ~StuckEncoder() override {
        std::lock_guard<std::mutex> lock(s_->mu);
        s_->gone = true;
        s_->cv.notify_all();
    }
    bool open(const VidEncodeParams&, long&) override { return true; }
    bool frame(const std::uint8_t*, std::int64_t, long&) override {
        std::unique_lock<std::mutex> lock(s_->mu);
        s_->inFrame = true;
        s_->cv.notify_all();
        s_->cv.wait(lock, [&] { return s_->release; });
        return true;
    }
    bool finish() override { return true; }

private:
    std::shared_ptr<Stuck> s_;
};

TEST_F(VidJob, ASilentEncoderIsDroppedFiveSecondsAfterTheCancel) {
    auto stuck = std::make_shared<Stuck>();
    vidEncoderMakers() = {{"stuck", [stuck] { return std::make_unique<StuckEncoder>(stuck); }}};
    vidReq().what = 1;
    vidStart();
    ASSERT_TRUE(vidRunning());
    videoTick();
    {
        std::unique_lock<std::mutex> lock(stuck->mu);
        stuck->cv.wait(lock, [&] { return stuck->inFrame; });
    }
    vidCancel();
    videoTick();   // the cancel's stamp
    tickNow += 5000;
    videoTick();
    EXPECT_TRUE(vidRunning());   // not more than 5 s yet
    tickNow += 1;
    videoTick();
    EXPECT_FALSE(vidRunning());
    EXPECT_EQ(journalLines(JournalFlag::error).back(), "Видео: видео-кодек Windows не отвечает — остановлено|1|");
    {
        std::unique_lock<std::mutex> lock(stuck->mu);
        stuck->release = true;
        stuck->cv.notify_all();
        stuck->cv.wait(lock, [&] { return stuck->gone; });
    }
    vidEncoderMakers().clear();
}

TEST(VidCompression, TheBoxsChoiceOrTheCoins) {
    struct Case {
        int comp;
        std::wstring typed;
        std::int32_t want;
    } cases[] = {{0, L"", 7},       {1, L"", 1},        {3, L"", 5},          {5, L"", 20},
                 {6, L"", 7},       {6, L"0", 7},       {6, L"250000", 100000}, {6, L"35", 35},
                 {6, L"99999999999", 100000}};
    for (const Case& c : cases) EXPECT_EQ(vidCompression(c.comp, c.typed, 7), c.want) << c.comp << " " << toUtf8(c.typed);
}

// "как окно стакана": the first live ladder of the coin big enough, in
// even device pixels at the window's scale; none: 480 x 864 at 1.
TEST(VidLadderSize, TheCoinsLadderOrTheDefault) {
    Win w;
    w.kind = WinKind::tradingWin;
    w.dpi = 144;
    w.tree = makeLayoutNode();
    Panel* p = panelCreate("");
    p->key = "BNF:BTCUSDT";
    p->market = std::make_shared<Market>(SymbolInfo{});
    w.tree->ids = {p->id};
    w.tree->active = 0;
    w.tree->rect = {0, 0, 301, 500};
    winList.push_back(&w);
    const VidSize found = vidLadderSize("BNF:BTCUSDT", "BNF:BTCUSDT#r");
    const VidSize none = vidLadderSize("BNF:ETHUSDT", "BNF:ETHUSDT#r");
    winList.pop_back();
    panelRegistry.erase(p->id);
    EXPECT_EQ(found.width, 452);   // 301 x 1.5 = 451.5, rounded and made even
    EXPECT_EQ(found.height, 750);
    EXPECT_FLOAT_EQ(found.scale, 1.5f);
    EXPECT_EQ(none.width, 480);
    EXPECT_EQ(none.height, 864);
    EXPECT_FLOAT_EQ(none.scale, 1.0f);
}

TEST(VidFileName, ForbiddenCharactersBecomeDashes) {
    const std::wstring name = vidFileName("A/B:C*D?E\"F<G>H|I\\J", ten);
    EXPECT_EQ(name.substr(0, 20), L"A-B-C-D-E-F-G-H-I-J_");
    EXPECT_EQ(name.substr(name.size() - 4), L".mp4");
    EXPECT_EQ(name.size(), 20u + 19u + 4u);
}

}  // namespace
