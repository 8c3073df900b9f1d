#include "app/home_wiring.h"

#include <gtest/gtest.h>

#include "app/main_loop.h"
#include "homeserver/data_srv.h"
#include "marketdata/feed_clock.h"
#include "marketdata/feed_starter.h"

TEST(HomeWiring, LinkCardTexts) {
    struct Case {
        int32_t state;
        int64_t rtt;
        const char* status;
        const wchar_t* text;
    };
    const Case cases[] = {
        {linkNone, -1, "", L""},
        {linkConnecting, -1, "подключение…", L"подключение…"},
        {linkConnected, -1, "подключено · a", L"✓ сервер на связи"},
        {linkConnected, 37, "подключено · a", L"✓ сервер на связи, 37 мс"},
        {linkConnected, 0, "подключено · a", L"✓ сервер на связи, 0 мс"},
        {linkRefused, 12, "сервер Вартена не пустил: нет", L"✗ сервер Вартена не пустил: нет"},
        {linkLost, -1, "нет связи с сервером Вартена", L"✗ нет связи с сервером Вартена — данные напрямую"},
    };
    for (const Case& c : cases) EXPECT_EQ(linkCardText(c.state, c.rtt, c.status), c.text) << c.status;
}

// The feed starter's tick deadline as the windows' wall clock.
TEST(HomeWiring, RelayDeadlineOnTheWallClock) {
    setFeedClock({[] { return int64_t(5000); }, {}, {}});
    setShellClock({[] { return uint64_t(1); }, [] { return int64_t(1'700'000'000'000); }});
    serverRelayUntil[0] = 305000;
    serverRelayUntil[1] = 5000;
    EXPECT_EQ(relayWallUntil(0), 1'700'000'300'000);
    EXPECT_EQ(relayWallUntil(1), 0) << "a deadline reached is none";
    EXPECT_EQ(relayWallUntil(2), 0);
    EXPECT_EQ(relayWallUntil(-1), 0);
    EXPECT_EQ(relayWallUntil(26), 0);
    serverRelayUntil.fill(0);
    setShellClock({});
    setFeedClock({});
}
