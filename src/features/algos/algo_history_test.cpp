/*
 * Fills the list and its file, runs the clear action through a function pointer and checks that
 * the rows, the scroll offset and the file's contents are gone.
 */
#include "features/algos/algo_history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/data_folder.h"
#include "temp_data_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(HistoryActions, ClearEmptiesListScrollAndFile) {
    TempDataDir tmp;
    struct Case {
        const char* name;
        // A reference, so the checks see the live list that the action changes.
        HistoryList& list;
        std::wstring path;
        void (*clear)();
    };
    const Case cases[] = {
        {"screener", scanHistory(), scanHistPath(), clearScanHistory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.list.rows = {"a", "b"};
        c.list.scroll = 120.0f;
        ASSERT_TRUE(writeFileAtomic(c.path, "1 2 3\r\n4 5 6\r\n"));
        c.clear();
        EXPECT_TRUE(c.list.rows.empty());
        EXPECT_EQ(c.list.scroll, 0.0f);
        // Clearing truncates the file and does not delete it.
        EXPECT_TRUE(fs::exists(fsPath(c.path)));
        EXPECT_EQ(fs::file_size(fsPath(c.path)), 0u);
    }
}

}  // namespace
