#include "core/crash.h"

#include <gtest/gtest.h>

TEST(CrashText, FramesOfExeOtherModulesAndUnknown) {
    const std::uint64_t base = 0x140000000ull;
    std::vector<CrashFrame> frames = {
        {base + 0x1234, true, L"", 0},
        {0x7ffa00012345ull, false, L"ntdll.dll", 0x7ffa00000000ull},
        {0xdead0000ull, false, L"", 0},
    };
    EXPECT_EQ(crashReportText(0xC0000005, base + 0x99, base, frames),
              "Vantrel Dovarin crash\r\ncode 0xc0000005 at 0x140000099 (exe offset 0x99)\r\nstack (exe offsets):\r\n"
              "  0x1234\r\n  ntdll.dll +0x12345\r\n  ? +0xdead0000\r\n");
}

TEST(CrashText, NamesAndLines) {
    EXPECT_EQ(crashStamp("crash", 2025, 3, 7, 4, 5, 6, ".txt"), "crash-2025-03-07-040506.txt");
    EXPECT_EQ(crashStamp("heap", 2025, 12, 31, 23, 59, 58, ".dmp"), "heap-2025-12-31-235958.dmp");
    EXPECT_EQ(heapCorruptionLine(0xC0000374), "ПАДЕНИЕ программы: память повреждена (0xc0000374) — снимок в logs\\dumps");
    EXPECT_STREQ(crashLogLine, "ПАДЕНИЕ программы — подробности в logs\\crash-*.txt, снимок в logs\\dumps");
    EXPECT_EQ(werKeyFor(L"VantrelDovarin.exe"),
              L"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\VantrelDovarin.exe");
    EXPECT_EQ(exeFileNameOf(L"C:\\Program Files\\V\\VantrelDovarin.exe"), L"VantrelDovarin.exe");
    EXPECT_EQ(exeFileNameOf(L"plain.exe"), L"plain.exe");
}

TEST(DumpTrim, SevenDumpsKeepTheFiveNewest) {
    std::vector<DumpFile> files = {{L"a.dmp", 3}, {L"b.dmp", 7}, {L"c.dmp", 1}, {L"d.dmp", 5},
                                   {L"e.dmp", 6}, {L"new.dmp", 9}, {L"f.dmp", 2}};
    auto gone = dumpsToTrim(files);
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<std::wstring>{L"c.dmp", L"f.dmp"}));
    EXPECT_TRUE(dumpsToTrim({{L"x.dmp", 1}, {L"y.dmp", 2}}).empty());
}
