#include "settings/settings_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "settings/settings_shell.h"
#include "settings_state.h"

namespace {

class FakeShell final : public SettingsShell {
public:
    std::wstring openPath, savePath;
    bool yes = true;
    int restarts = 0;
    std::wstring pickOpenPath(void*, const std::vector<FileFilter>&) override { return openPath; }
    std::wstring pickSavePath(void*, const std::vector<FileFilter>&, const std::wstring&,
                              const std::wstring&) override {
        return savePath;
    }
    bool askYesNo(void*, const std::wstring&) override { return yes; }
    void restartProgram() override { ++restarts; }
};

struct BundleTest : ::testing::Test {
    SettingsStateGuard state;
    FakeShell shell;
    void SetUp() override { setSettingsShell(&shell); }
    bool pending() const { return std::filesystem::exists(state.dir.fs() / "import-pending"); }
    void importBytes(const std::string& bytes) {
        state.put("in.vtl", bytes);
        shell.openPath = state.dir.path() + L"\\in.vtl";
        settingsImport(nullptr);
    }
};

TEST_F(BundleTest, StripLocalLines) {
    EXPECT_EQ(stripLocalLines("proxy 2 h:1\r\nrowh 11\r\nproxyx 1\r\nfont 11 0"), "rowh 11\r\nproxyx 1\r\nfont 11 0\n");
}

TEST_F(BundleTest, ExportImportApplyRoundTrip) {
    state.put("settings.txt", "proxy 2 old:8080\r\nrowh 14\r\n");
    state.put("layout.txt", "L1\r\n");
    state.put("keys.dat", "sealed");
    state.put("themes\\Dark blue.theme", "name=Dark blue\r\nbg=000000\r\n");
    shell.savePath = state.dir.path() + L"\\out.vtl";
    settingsExport(nullptr);
    const std::string bundle = state.file("out.vtl");
    ASSERT_EQ(bundle.substr(0, 18), "VERIRUVARURAROV 1\n");
    EXPECT_EQ(bundle.find("proxy "), std::string::npos);
    EXPECT_EQ(bundle.find("sealed"), std::string::npos);
    EXPECT_NE(bundle.find("@@FILE themes\\Dark blue.theme 27\n"), std::string::npos);
    EXPECT_EQ(state.journalTexts().back(), "Настройки сохранены в файл (без ключей бирж и прокси)");

    // The other computer: its own proxy line stays, the rest comes in.
    state.put("settings.txt", "proxy 1 mine:3128\r\nrowh 20\r\n");
    state.put("themes\\Dark blue.theme", "name=Dark blue\r\nbg=FFFFFF\r\n");
    shell.openPath = shell.savePath;
    settingsImport(nullptr);
    EXPECT_EQ(shell.restarts, 1);
    ASSERT_TRUE(pending());
    importApply();
    EXPECT_FALSE(pending());
    // The old settings.txt rewrote itself at export (rowh 14, no proxy change) without the proxy line.
    const std::string now = state.file("settings.txt");
    EXPECT_EQ(now.substr(0, 19), "proxy 1 mine:3128\r\n");
    EXPECT_EQ(now.find("old:8080"), std::string::npos);
    EXPECT_EQ(state.file("themes\\Dark blue.theme"), "name=Dark blue\r\nbg=000000\r\n");
    // The backup holds the files replaced, and only those.
    std::filesystem::path backup;
    for (const auto& e : std::filesystem::directory_iterator(state.dir.fs()))
        if (e.path().filename().string().rfind("backup-", 0) == 0) backup = e.path();
    ASSERT_FALSE(backup.empty());
    EXPECT_TRUE(std::filesystem::exists(backup / "settings.txt"));
    EXPECT_TRUE(std::filesystem::exists(backup / "layout.txt"));
    EXPECT_FALSE(std::filesystem::exists(backup / "conns.txt"));
    EXPECT_TRUE(std::filesystem::exists(backup / "themes" / "Dark blue.theme"));
    EXPECT_NE(state.dir.logText().find("Настройки импортированы; прежние — в "), std::string::npos);
}

TEST_F(BundleTest, EntryNames) {
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"settings.txt", true},        {"fingoal.txt", true},          {"keys.dat", false},
        {"proxies.txt", false},        {"..\\settings.txt", false},    {"C:settings.txt", false},
        {"themes\\a b.theme", true},   {"themes\\", false},            {"themes\\.theme", false},
        {"themes\\a.txt", false},      {"themes\\sub\\a.theme", false}, {"themes\\..\\a.theme", false},
        {"themes/a.theme", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bundleNameAllowed(c.name), c.ok) << c.name;
}

TEST_F(BundleTest, MalformedBundlesAreRefusedWhole) {
    const std::string head = "VERIRUVARURAROV 1\n@@FILE layout.txt 3\nabc\n";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"length past the end", head + "@@FILE fill.txt 99\nab\n"},
        {"no length", head + "@@FILE fill.txt\nab\n"},
        {"length not a number", head + "@@FILE fill.txt x2\nab\n"},
        {"length does not fit", head + "@@FILE fill.txt 1\nab\n"},
        {"garbage between entries", head + "junk\n@@FILE fill.txt 2\nab\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(bundleParse(c.bytes).ok);
        importBytes(c.bytes);
        EXPECT_FALSE(pending());
        EXPECT_EQ(shell.restarts, 0);
        EXPECT_EQ(state.journalTexts().back(), "Файл настроек повреждён — ничего не импортировано");
    }
    importBytes("not a bundle");
    EXPECT_EQ(state.journalTexts().back(), "Это не файл настроек Vantrel Dovarin");
}

TEST_F(BundleTest, ImportWritesOnlyPermittedEntries) {
    BundleWriter w;
    w.text = bundleHeader;
    bundleAddFile(w, "keys.dat", "xx");
    bundleAddFile(w, "themes\\", "q");
    bundleAddFile(w, "settings.txt", "proxy 2 evil:1\r\nrowh 15\r\n");
    bundleAddFile(w, "themes\\My theme.theme", "bg=1");
    importBytes(w.text);
    EXPECT_EQ(shell.restarts, 1);
    const auto p = state.dir.fs() / "import-pending";
    EXPECT_FALSE(std::filesystem::exists(p / "keys.dat"));
    EXPECT_EQ(state.file("import-pending\\settings.txt"), "rowh 15\r\n");
    EXPECT_EQ(state.file("import-pending\\themes\\My theme.theme"), "bg=1");
    EXPECT_NE(state.dir.logText().find("Импорт настроек: 2 файлов — при перезапуске"), std::string::npos);
    importApply();
    EXPECT_FALSE(pending());   // nothing stray keeps it pending

    importBytes("VERIRUVARURAROV 1\n");   // only the header: 0 files, still a restart
    EXPECT_EQ(shell.restarts, 2);
}

// A failed file used to keep every pending file, so the applied ones were
// applied again at every start, over the user's later changes.
TEST_F(BundleTest, EachPendingFileIsUsedOnceAndAPartialImportIsReported) {
    state.put("import-pending\\layout.txt", "new\r\n");
    state.put("import-pending\\fill.txt", "A:X 2\r\n");
    state.put("import-pending\\themes\\t.theme", "bg=1\r\n");
    // layout.txt cannot be replaced: a folder with a file in it stands there.
    state.put("layout.txt\\in the way", "x");
    importApply();
    EXPECT_FALSE(pending());
    EXPECT_EQ(state.file("fill.txt"), "A:X 2\r\n");
    EXPECT_EQ(state.file("themes\\t.theme"), "bg=1\r\n");
    ASSERT_FALSE(state.journalTexts().empty());
    EXPECT_EQ(state.journalTexts().back(), "Настройки импортированы не полностью: не записаны layout.txt");
    const std::string log = state.dir.logText();
    EXPECT_NE(log.find("! Настройки импортированы не полностью: не записаны layout.txt"), std::string::npos) << log;
    EXPECT_EQ(log.find("Настройки импортированы; прежние"), std::string::npos);
    // The file not applied is kept in the backup folder, not lost.
    std::filesystem::path backup;
    for (const auto& e : std::filesystem::directory_iterator(state.dir.fs()))
        if (e.path().filename().string().rfind("backup-", 0) == 0) backup = e.path();
    ASSERT_FALSE(backup.empty());
    EXPECT_TRUE(std::filesystem::exists(backup / "not-applied" / "layout.txt"));

    // The user changes a file; the next start leaves it alone.
    state.put("fill.txt", "A:X 5\r\n");
    importApply();
    EXPECT_EQ(state.file("fill.txt"), "A:X 5\r\n");
}

}  // namespace
