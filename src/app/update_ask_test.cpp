// The offer window's notes and the main loop's update step: shown once per
// request while an offer is stored, its answer, the message box in its
// place, and the hand-over of a written version to the installation.
#include "app/update_ask.h"

#include <gtest/gtest.h>

#include "core/format.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "homeserver/update.h"
#include "temp_data_dir.h"
#include "wait_until.h"

namespace {

TEST(UpdNotesShown, Sections) {
    const std::string three = "0.99.3\nбыстрее стаканы\n0.99.2\nновое окно\n0.99.1\nисправления\n";
    const struct {
        const char* name;
        std::string notes, offered, shown;
    } cases[] = {
        {"the newer sections", three, "0.99.3", "0.99.3\nбыстрее стаканы\n0.99.2\nновое окно"},
        {"no header: all", "исправления\nи ещё\n", "0.99.2", "исправления\nи ещё\n"},
        {"lines before the first header belong nowhere", "Выпуск\n1.0\nмного нового\r\n", "1.0.0",
         "1.0\nмного нового"},
        {"1.0 is 1.0.0, and only the offered one", "0.99.0\nстарое\n1.0\nновое\n", "1.0.0", "1.0\nновое"},
        {"nothing newer: the offered section", "0.99.1\nэто мы\n", "0.99.1", "0.99.1\nэто мы"},
        {"headers of old versions only: all", "0.98\nстарое\n", "0.99.2", "0.98\nстарое\n"},
        {"a header with blanks", " 0.99.2 \r\nтекст", "0.99.2", " 0.99.2 \r\nтекст"},
        {"not headers", "v0.99.2\n0.99.\n1\nтекст", "0.99.2", "v0.99.2\n0.99.\n1\nтекст"},
    };
    for (const auto& c : cases) EXPECT_EQ(updNotesShown(c.notes, c.offered), c.shown) << c.name;
}

struct AskRig {
    TempDataDir dir;
    std::vector<UpdAskView> shown;
    int answer = 2;
    int boxes = 0;
    bool boxYes = false;
    UpdAskWindow window = [this](const UpdAskView& v) {
        shown.push_back(v);
        return answer;
    };
    UpdAskBox box = [this](const UpdAskView&) {
        ++boxes;
        return boxYes;
    };
    AskRig() {
        UpdOffer o;
        o.code = 9902;
        o.name = "0.99.2";
        o.notes = "0.99.2\nновое\n0.99.1\nстарое";
        setUpdOffer(o);
        updState = updNewer;
        updShowReq = true;
        updShown = false;
        const std::wstring program = dir.path() + L"\\VantrelDovarin.exe";
        updHooks().programPath = [program] { return program; };
    }
    ~AskRig() {
        EXPECT_TRUE(waitUntil([] { return updThreads.load() == 0; }));
        updHooks() = UpdHooks{};
        updState = updIdle;
        updShowReq = false;
        updShown = false;
        setUpdOffer({});
        setUpdStatus(L"");
    }
};

TEST(UpdateAsk, ShownOncePerRequestAndLater) {
    AskRig rig;
    updateAsk(rig.window, rig.box);
    ASSERT_EQ(rig.shown.size(), 1u);
    EXPECT_EQ(rig.shown[0].label, L"Доступна версия 0.99.2 (у вас 0.99.1)");
    EXPECT_EQ(rig.shown[0].notes, L"0.99.2\nновое");
    EXPECT_EQ(rig.shown[0].caption, L"Vantrel Dovarin — обновление");
    EXPECT_EQ(rig.shown[0].question, L"Обновить сейчас? Программа перезапустится, окна и настройки сохранятся.");
    EXPECT_FALSE(updShowReq.load());
    EXPECT_TRUE(updShown);
    EXPECT_EQ(updStatus(), L"Есть версия 0.99.2 — меню «Обновление»");
    EXPECT_EQ(updState.load(), updNewer);
    updateAsk(rig.window, rig.box);   // no new request: not again
    EXPECT_EQ(rig.shown.size(), 1u);
    EXPECT_EQ(rig.boxes, 0);
}

TEST(UpdateAsk, NotWithoutARequestOrAnOffer) {
    AskRig rig;
    updShowReq = false;
    updateAsk(rig.window, rig.box);
    updShowReq = true;
    updState = updChecking;   // the menu's ask waits for the check
    updateAsk(rig.window, rig.box);
    EXPECT_TRUE(rig.shown.empty());
    EXPECT_TRUE(updShowReq.load());
}

TEST(UpdateAsk, UpdateStartsTheDownload) {
    AskRig rig;
    rig.answer = 1;
    updateAsk(rig.window, rig.box);
    EXPECT_NE(updState.load(), updNewer);   // downloading, or already failed: the offer is not signed
}

TEST(UpdateAsk, TheBoxStandsInForAWindowThatCannotBeMade) {
    AskRig rig;
    rig.answer = 0;
    updateAsk(rig.window, rig.box);
    EXPECT_EQ(rig.boxes, 1);
    EXPECT_EQ(updStatus(), L"Есть версия 0.99.2 — меню «Обновление»");
}

// A written version goes to the installation on the next pass; the
// installation refuses a file no signed record stands for.
TEST(UpdateAsk, AWrittenVersionIsHandedToTheInstallation) {
    AskRig rig;
    updShowReq = false;
    updState = updReady;
    updateAsk(rig.window, rig.box);
    EXPECT_EQ(updState.load(), updFailed);
    EXPECT_EQ(updStatus(), L"Обновление: файл повреждён (контрольная сумма не совпала)");
    EXPECT_TRUE(rig.shown.empty());
}

}  // namespace
