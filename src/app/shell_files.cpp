#include "app/shell_files.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/data_folder.h"
#include "net/hosts.h"

std::map<std::string, std::int32_t> priceScales;
std::map<std::string, std::int32_t> chartMinutes;

namespace {
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Whole-number word (no fraction, no exponent).
bool integer(const std::string& w, long long& v) {
    if (w.empty()) return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtoll(w.c_str(), &end, 10);
    return end == w.c_str() + w.size() && errno == 0;
}

// "key integer" pairs, up to the first word that is not a whole number.
template <class Keep>
void pairs(std::string_view text, Keep keep) {
    const std::vector<std::string> w = words(text);
    for (std::size_t i = 0; i + 1 < w.size(); i += 2) {
        long long n = 0;
        if (!integer(w[i + 1], n)) return;
        keep(w[i], static_cast<double>(n));
    }
}

std::string readText(const std::wstring& name) { return loadStateFile(dataDir() + L"\\" + name).text; }
}  // namespace

void parseScales(std::string_view text, std::map<std::string, std::int32_t>& out) {
    pairs(text, [&](const std::string& k, double v) {
        if (v >= 1 && v <= 100000) out[k] = static_cast<std::int32_t>(v);
    });
}

void parseChartMinutes(std::string_view text, std::map<std::string, std::int32_t>& out) {
    pairs(text, [&](const std::string& k, double v) {
        if (v >= 1 && v <= 1440) out[k] = static_cast<std::int32_t>(v);
    });
}

bool parseAsterWs(std::string_view text, bool& alt) {
    const std::vector<std::string> w = words(text);
    long long v = 0;
    if (w.empty() || !integer(w[0], v)) return false;
    alt = v == 1;
    return true;
}

void scalesLoad() { parseScales(readText(L"scales.txt"), priceScales); }
void chartMinutesLoad() { parseChartMinutes(readText(L"chart_tf.txt"), chartMinutes); }
std::wstring asterWsPath() { return dataDir() + L"\\aster_ws.txt"; }
void asterWsLoad() {
    bool alt = false;
    if (parseAsterWs(loadStateFile(asterWsPath()).text, alt)) asterAltStream.store(alt);
}

std::string scalesText(const std::map<std::string, std::int32_t>& m) {
    std::string out;
    for (const auto& [k, v] : m) out += k + " " + std::to_string(v) + "\n";
    return out;
}

bool scalesSave() { return writeFileAtomic(dataDir() + L"\\scales.txt", scalesText(priceScales)); }
bool chartMinutesSave() { return writeFileAtomic(dataDir() + L"\\chart_tf.txt", scalesText(chartMinutes)); }
