// The update download's parallel parts: six compressed parts from a
// scripted update role that answers each part after 50 ms, fetched by four
// workers against the same download by one worker in the same run. Prints
// both times and the ratio (target under 0.5). A benchmark: it never fails
// on speed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "core/data_folder.h"
#include "core/format.h"
#include "core/status_texts.h"
#include "core/update_state.h"
#include "homeserver/servers.h"
#include "homeserver/update.h"
#include "net/hash.h"
#include "net/secp256k1.h"
#include "paired_timing.h"
#include "ws_script.h"

namespace {

const std::string pin(64, '7');
constexpr int partDelayMs = 50;

std::string gzipStored(const std::string& plain);

// A link per connection whose peer answers "wexez" with the part after 50 ms.
void serveParts(const std::string& gz) {
    wsLinkFactory = [gz] {
        auto s = std::make_shared<Script>();
        s->upgrade.certSha256 = pin;
        s->peer = [gz](Script& sc, const std::string& sent) {
            const J m = J::parse(sent);
            const int64_t off = m.get("a").get("off").int64(0), n = m.get("a").get("n").int64(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(partDelayMs));
            const std::string part = gz.substr(static_cast<std::size_t>(std::min<int64_t>(off, gz.size())),
                                               static_cast<std::size_t>(n));
            sc.push(WsRead::Message,
                    J::object({{"id", m.get("id")}, {"r", base64(bytesOf(part))}}).dump());
        };
        return std::make_unique<ScriptLink>(s);
    };
}

double downloadMs(int workers) {
    updHooks().maxWorkers = workers;
    updState = updNewer;
    const double t0 = wallNs();
    updDownload();
    while (updThreads.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double ms = (wallNs() - t0) / 1e6;
    if (updState.load() != updReady) std::printf("  the download failed: %ls\n", updStatus().c_str());
    return ms;
}

// A gzip member of stored deflate blocks: its size is the file's plus a few
// bytes, so the offer has the six parts wanted.
std::string gzipStored(const std::string& plain) {
    std::string g("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10);
    for (std::size_t at = 0; at < plain.size() || at == 0;) {
        const std::size_t n = std::min<std::size_t>(65535, plain.size() - at);
        const bool last = at + n == plain.size();
        g += static_cast<char>(last ? 1 : 0);
        g += static_cast<char>(n & 0xff);
        g += static_cast<char>(n >> 8);
        g += static_cast<char>(~n & 0xff);
        g += static_cast<char>((~n >> 8) & 0xff);
        g.append(plain, at, n);
        at += n;
        if (last) break;
    }
    uint32_t crc = 0xffffffffu;
    for (unsigned char c : plain) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0 - (crc & 1)));
    }
    crc ^= 0xffffffffu;
    const uint32_t size = static_cast<uint32_t>(plain.size());
    for (uint32_t v : {crc, size})
        for (int b = 0; b < 4; ++b) g += static_cast<char>((v >> (8 * b)) & 0xff);
    return g;
}

}  // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vd-update-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setDataDirOverride(toWide(dir.string()));
    setHomePinsForTests({pin, pin});
    const std::wstring program = toWide((dir / "VantrelDovarin.exe").string());
    updHooks().programPath = [program] { return program; };

    // A file of 2.9 MiB: six parts of 512 KiB.
    std::mt19937 rnd(1);
    std::string file(5 * 524288 + 300000, '\0');
    for (char& c : file) c = static_cast<char>(rnd());
    file[0] = 'M';
    file[1] = 'Z';
    const std::string gz = gzipStored(file);
    // A key of this run only signs the run's offer.
    Bytes key(32);
    std::random_device random;
    for (uint8_t& b : key) b = static_cast<uint8_t>(random());
    const AffinePoint q = secpPublicKey(u256FromBytes(key));
    setUpdKeyForTests(hexOf(secpCompressed(q)));
    UpdOffer o;
    o.code = 9902;
    o.name = "0.99.2";
    o.sha256 = hexOf(sha256(bytesOf(file)));
    o.size = static_cast<int64_t>(file.size());
    o.zsize = static_cast<int64_t>(gz.size());
    const EcdsaSig sig = ecdsaSign(sha256(bytesOf(updSignedText(o))), key);
    o.sig = hexOf(sig.r) + hexOf(sig.s);
    setUpdOffer(o);
    serveParts(gz);

    const UpdParts plan = updPartsOf(o.zsize);
    double one = 0, four = 0;
    for (int round = 0; round < 3; ++round) {
        one += downloadMs(1);
        four += downloadMs(4);
    }
    std::printf("update download of %lld parts, each answered after %d ms: four workers %.0f ms, one worker %.0f ms, "
                "ratio %.2f (target under 0.50)\n",
                static_cast<long long>(plan.parts), partDelayMs, four / 3, one / 3, four / one);
    wsLinkFactory = nullptr;
    std::filesystem::remove_all(dir);
    return 0;
}
