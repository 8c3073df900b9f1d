// Hostile exchange replies: the REST error texts, ban
// hints, Retry-After values, server-time readers, URL split and host
// lookups must give their failure results, never a crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/json.h"
#include "net/clock.h"
#include "net/host_limits.h"
#include "net/hosts.h"
#include "net/http.h"

// The host lookups read hosts.txt from the data folder, which they create: the
// run keeps to a folder of its own (VD_DATA_DIR, else an empty one in the temp
// folder), never the user's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (dataDirOverride().empty()) {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vd-net-reply-fuzz";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        setDataDirOverride(toWide(dir.string()));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t status = 400 + data[0] % 130;  // 400..529: every error path of the REST routine
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    static const bool hooked = [] {
        restSleepHook = [](int64_t) {};
        return true;
    }();
    (void)hooked;
    restHook = [&](const std::string&, const std::string&, const HttpHeaders&, const std::string&,
                   const std::string&) { return HttpReply{status, body}; };
    try {
        liveErrorOf("GET", "https://api.example.com/p?q=1", {}, "", "");
    } catch (const LiveError&) {
    }
    restHook = nullptr;

    int64_t tick = 1000;
    HostLimits limits(LimitClock{[&] { return tick; }, [&](int64_t ms) { tick += ms; },
                                 [] { return int64_t(1700000000000); }});
    limits.onReply("api.binance.com", data[0] & 1 ? 418 : 429, body, retryAfterSeconds(body));
    (void)limits.pauseLeft("fapi.binance.com");
    (void)limits.admit(body, body, (data[0] & 2) != 0);
    (void)requestWeight(hostLimitKey(body), body);

    (void)serverTimeOf(J::parse(body));
    (void)jNum(J::parse(body), "p");
    (void)splitUrl(body);
    (void)urlEncode(body);
    int port = 0;
    (void)mapHostText(body, 443, &port);
    return 0;
}
