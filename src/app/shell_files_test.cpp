#include "app/shell_files.h"

#include <gtest/gtest.h>

#include "core/data_folder.h"
#include "net/hosts.h"
#include "temp_data_dir.h"

// Values outside their ranges are skipped; reading stops at the first word
// that does not parse, keeping what came before.
TEST(ShellFiles, ScalesAndTimeframesKeepTheirRanges) {
    std::map<std::string, std::int32_t> s;
    parseScales("BNF:A 5\nBNF:B 100001\nBNF:C 0\nBNF:D 100000\nBNF:E 1.5 BNF:F 7", s);
    EXPECT_EQ(s, (std::map<std::string, std::int32_t>{{"BNF:A", 5}, {"BNF:D", 100000}}));
    std::map<std::string, std::int32_t> t;
    parseChartMinutes("A 1441 B 1440 C 1 D x E 5", t);
    EXPECT_EQ(t, (std::map<std::string, std::int32_t>{{"B", 1440}, {"C", 1}}));
}

TEST(ShellFiles, AsterChoice) {
    bool alt = true;
    EXPECT_TRUE(parseAsterWs("2", alt));
    EXPECT_FALSE(alt);
    EXPECT_TRUE(parseAsterWs("1\r\n", alt));
    EXPECT_TRUE(alt);
    EXPECT_FALSE(parseAsterWs("", alt));
    EXPECT_TRUE(alt);   // nothing read: unchanged
}

// scales.txt round-trips through the loader, one line per symbol.
TEST(ShellFiles, ScalesSaveAndLoad) {
    TempDataDir dir;
    priceScales = {{"BNF:BTCUSDT", 10}, {"KRS:XBTUSD", 250}};
    ASSERT_TRUE(scalesSave());
    EXPECT_EQ(readFile(dataDir() + L"\\scales.txt"), "BNF:BTCUSDT 10\nKRS:XBTUSD 250\n");
    priceScales.clear();
    scalesLoad();
    EXPECT_EQ(priceScales.size(), 2u);
    EXPECT_EQ(priceScales["KRS:XBTUSD"], 250);
    priceScales.clear();
}
