// The whole road of a depth diff: frame text through the book parse and the
// level scanner into the market's book sides under its mutex, against the
// same frames parsed by nlohmann::json and applied to the same maps here.
// Prints ns per level update, frames per second and the ratio.

#include "core/json.h"
#include "core/market.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int frameCount = 100000;
constexpr int levelsPerFrame = 20;   // 10 bids, 10 asks

std::vector<std::string> makeFrames() {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    out.reserve(frameCount);
    char buf[64];
    int64_t id = 1000;
    for (int f = 0; f < frameCount; ++f) {
        std::string s = "{\"e\":\"depthUpdate\",\"E\":1700000000000,\"s\":\"BTCUSDT\",\"U\":" + std::to_string(id + 1) +
                        ",\"u\":" + std::to_string(id + 5) + ",\"pu\":" + std::to_string(id) + ",\"b\":[";
        id += 5;
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < levelsPerFrame / 2; ++i) {
                const double price = side == 0 ? 50000.0 - (rng() % 500) * 0.1 : 50000.1 + (rng() % 500) * 0.1;
                const double qty = (rng() % 4 == 0) ? 0 : (rng() % 100000) / 1000.0;
                std::snprintf(buf, sizeof buf, "%s[\"%.1f\",\"%.3f\"]", i ? "," : "", price, qty);
                s += buf;
            }
            s += side == 0 ? "],\"a\":[" : "]}";
        }
        out.push_back(std::move(s));
    }
    return out;
}

template <class Map>
void setLevel(Map& side, double price, double qty) {
    if (qty > 0) {
        side[price] = qty;
    } else {
        side.erase(price);
    }
}

double ownRoad(const std::vector<std::string>& frames, Market& m) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& f : frames) {
        J j = J::parseBook(f);
        std::lock_guard lk(m.mu);
        j.get("b").levels([&](double p, double q) { setLevel(m.bids, p, q); });
        j.get("a").levels([&](double p, double q) { setLevel(m.asks, p, q); });
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

double nlohmannRoad(const std::vector<std::string>& frames, Market& m) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const std::string& f : frames) {
        nlohmann::json j = nlohmann::json::parse(f);
        std::lock_guard lk(m.mu);
        for (const auto& l : j["b"]) {
            setLevel(m.bids, std::stod(l[0].get_ref<const std::string&>()), std::stod(l[1].get_ref<const std::string&>()));
        }
        for (const auto& l : j["a"]) {
            setLevel(m.asks, std::stod(l[0].get_ref<const std::string&>()), std::stod(l[1].get_ref<const std::string&>()));
        }
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    const std::vector<std::string> frames = makeFrames();
    const double levels = static_cast<double>(frameCount) * levelsPerFrame;
    Market own, ref;
    ownRoad(frames, own);            // warm the maps and the allocator
    nlohmannRoad(frames, ref);
    const double ownNs = ownRoad(frames, own);
    const double refNs = nlohmannRoad(frames, ref);
    if (own.bids != ref.bids || own.asks != ref.asks) {
        std::printf("books differ between the two roads\n");
        return 1;
    }
    std::printf("parseBook+levels: %.1f ns per level update, %.0f frames/s\n", ownNs / levels, frameCount / (ownNs / 1e9));
    std::printf("nlohmann::json:   %.1f ns per level update, %.0f frames/s\n", refNs / levels, frameCount / (refNs / 1e9));
    std::printf("ratio: %.2fx\n", refNs / ownNs);
    return 0;
}
