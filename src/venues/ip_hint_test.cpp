/*
 * Checks the hint that is added to an exchange's refusal when the message concerns a key bound to
 * an IP: which messages earn it, which address is picked out of the text, and that an installed
 * hint reaches the line built for a refused login. The first two tests call the functions
 * directly; the last goes through the installed hook.
 */
#include "venues/ip_hint.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "net/ws_rpc.h"

TEST(IpWhitelistHint, OnlyForMessagesAboutAnIpRestriction) {
    const std::string tail = "(напрямую) — добавьте этот адрес в белый список ключа на бирже или снимите ограничение по IP.";
    struct Case {
        const char* msg;
        std::string hint;
    };
    const Case cases[] = {
        {"Invalid API-key, IP, or permissions for action.",
         " Похоже, ключ привязан к IP: запрос пришёл " + tail},
        {"request ip mismatch: 203.0.113.7 not allowed",
         " Похоже, ключ привязан к IP: запрос пришёл с адреса 203.0.113.7 " + tail},
        {"IP 10.1.2.3 is not in the WhiteList", " Похоже, ключ привязан к IP: запрос пришёл с адреса 10.1.2.3 " + tail},
        {"apikey not in white-list (1.2.3.4.5 ignored, then 8.8.4.4)",
         " Похоже, ключ привязан к IP: запрос пришёл с адреса 8.8.4.4 " + tail},
        {"Signature for this request is not valid.", ""},
        {"zipcode wrong", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ipWhitelistHint(c.msg, L"api.example.com"), c.hint) << c.msg;
}

TEST(FirstIpv4, SkipsNumbersThatAreNoAddress) {
    EXPECT_EQ(firstIpv4("from 256.1.1.1 and 1.2.3"), "");
    EXPECT_EQ(firstIpv4("v1.2.3.4"), "1.2.3.4");
    EXPECT_EQ(firstIpv4("1234.1.1.1 then 9.9.9.9."), "9.9.9.9");
}

TEST(IpWhitelistHint, InstalledHintEndsUpInTheRefusedLoginLine) {
    installIpHint();
    const std::string line =
        loginRefusedLine("ws.example.com", J::parse(R"({"msg":"IP 1.2.3.4 not in whitelist"})"), "", 0);
    // Removed before the check, so tests that run later start without the hint.
    setIpHint(nullptr);
    EXPECT_NE(line.find("напрямую) Похоже, ключ привязан к IP: запрос пришёл с адреса 1.2.3.4 (напрямую) — добавьте "
                        "этот адрес в белый список ключа на бирже или снимите ограничение по IP. — повтор через 5 с"),
              std::string::npos);
}
