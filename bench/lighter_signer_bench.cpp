// Times one Lighter signer round trip as the connector makes it (an "order"
// request through SignerProc::call to the tests' signer child: the request
// line, the child's signing, the reply read and parsed) against a bare pipe
// echo of a line of the same length through /bin/cat in the same run.
// Targets: under 1 ms and at most 2x the bare echo.
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/data_folder.h"
#include "paired_timing.h"
#include "venues/signer_proc.h"

namespace {

volatile std::size_t sink;

}  // namespace

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vd-lighter-signer-bench";
    std::filesystem::create_directories(dir);
    setDataDirOverride(dir.wstring());
    hostSignerProgram = VD_TEST_SIGNER;
    SignerProc proc;
    proc.call(J::object({{"op", J("init")}, {"key", J("k")}, {"account", J(5)}, {"apiKey", J(9)}, {"chain", J(304)}}));
    const J order = J::object({{"op", J("order")}, {"market", J(1)}, {"coi", J(123456789012LL)}, {"base", J(1000)},
                               {"price", J(1000)}, {"ask", J(0)}, {"type", J(0)}, {"tif", J(1)}, {"reduce", J(0)},
                               {"trigger", J(0)}, {"expiry", J(-1)}, {"nonce", J(40)}});
    const std::string reply = proc.call(order).dump();
    if (reply.find("txInfo") == std::string::npos) {
        std::printf("the test signer did not answer: %s\n", reply.c_str());
        return 1;
    }
    std::unique_ptr<SignerChild> cat = platformSignerEdge().start(L"/bin/cat");
    if (!cat) {
        std::printf("no /bin/cat\n");
        return 1;
    }
    const std::string line = std::string(reply.size(), 'x') + "\n";
    char buf[4096];
    const Paired t = timePaired(
        [&](int) {
            cat->write(line);
            std::size_t got = 0;
            while (got < line.size()) {
                const int n = cat->read(buf, sizeof buf, 1000);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            sink = got;
        },
        [&](int) { sink = proc.call(order).size(); }, 2000);
    cat->end();
    proc.shutdown();
    std::filesystem::remove_all(dir);
    std::printf("bare pipe echo of a reply-sized line       %8.0f ns\n", t.base);
    std::printf("signer round trip of one order             %8.0f ns  ratio %5.2f  (targets <= 2 and < 1000000 ns: %s)\n",
                t.work, t.ratio, t.ratio <= 2 && t.work < 1000000 ? "met" : "MISSED");
    return 0;
}
