// The state files saved on a click (hot keys, algorithms, connections, the
// watch-list filter, the Telegram bot) go to the disk on the file writer's
// thread: the save returns with the bytes queued, and the file on the disk
// holds exactly the text the save took when the writer gets to it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accounts/conns.h"
#include "app/hot_keys.h"
#include "core/data_folder.h"
#include "core/file_writer.h"
#include "core/globals.h"
#include "features/algos/algo_edit.h"
#include "marketdata/watch_list.h"
#include "settings/tg_bot_state.h"
#include "temp_data_dir.h"
#include "write_watch.h"

namespace {

struct SaveCase {
    const char* name;
    std::vector<const wchar_t*> files;
    std::function<void()> change;                     // a change the save must carry
    std::function<void()> save;
    std::function<std::vector<std::string>()> text;   // each file's text as the save takes it
    std::function<void()> undo;                       // back to the state before
};

const SaveCase saveCases[] = {
    {"hot keys", {L"keys.txt", L"keymodes.txt"}, [] { hotKeys[25] = {70, 1}; }, [] { hotKeysSave(); },
     [] { return std::vector<std::string>{keysText(), keyModesText()}; },
     [] { hotKeys[25] = {actionDefs[25].defaultKey, actionDefs[25].defaultMods}; }},
    {"algorithms", {L"algos.txt"}, [] { algoCfgs["BNF:BTCUSDT"] = AlgoCfg{}; }, [] { algosSave(); },
     [] { return std::vector<std::string>{algosText()}; }, [] { algoCfgs.clear(); }},
    {"connections", {L"conns.txt"},
     [] {
         Conn c;
         c.exch = 0;
         c.name = L"Основной";
         c.enabled = true;
         conns = {c};
     },
     [] { connsSave(); }, [] { return std::vector<std::string>{connsText(conns)}; }, [] { conns.clear(); }},
    {"watch list", {L"watch.txt"}, [] { watchFilter().coin = "BTC"; }, [] { watchSave(); },
     [] { return std::vector<std::string>{watchText(watchFilter())}; }, [] { watchFilter() = WatchFilter{}; }},
    {"Telegram bot", {L"tgbot.txt"},
     [] {
         tgBot.on = true;
         tgState.chat = 424242;
     },
     [] { tgSave(); }, [] { return std::vector<std::string>{tgBotText()}; },
     [] {
         tgBot.on = false;
         tgState = TgState{};
     }},
};

}  // namespace

// Each save wrote its files on the calling thread, so a click waited for the
// disk. With the writer held on another file the save returns at once: the
// disk still has the old file, a load already sees the new text, and the
// writer then puts down the bytes the save took, whatever changed since.
TEST(StateSaves, ReturnWithoutWaitingForTheDisk) {
    const std::vector<Conn> savedConns = conns;
    for (const SaveCase& c : saveCases) {
        SCOPED_TRACE(c.name);
        TempDataDir dir;
        ASSERT_FALSE(algosSaveHook);
        ASSERT_FALSE(tgSaveHook);
        std::vector<std::wstring> paths;
        for (const wchar_t* f : c.files) {
            paths.push_back(dir.path() + L"\\" + f);
            ASSERT_TRUE(writeFileAtomic(paths.back(), "old"));
        }
        {
            WriteWatch watch;
            watch.holdFirst = true;
            queueFileWrite(dir.path() + L"\\other.txt", "x");
            watch.waitWrites(1);   // the writer is held: whatever comes next stays queued
            c.change();
            c.save();
            const std::vector<std::string> text = c.text();
            for (std::size_t i = 0; i < paths.size(); ++i) {
                EXPECT_EQ(readFile(paths[i]), "old") << i;
                EXPECT_EQ(loadStateFile(paths[i]).text, text[i]) << i;
            }
            c.undo();   // the text was taken at the save: later changes do not reach these files
            watch.release();
            ASSERT_TRUE(flushFileWrites());
            for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(readFile(paths[i]), text[i]) << i;
        }
    }
    conns = savedConns;
}
