#include "core/support_text.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isTokenChar(char c) { return isDigit(c) || isLetter(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isCont(unsigned char c) { return (c & 0xC0) == 0x80; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Prefix of at most limit bytes that does not split a UTF-8 character.
std::string_view cutUtf8(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t n = limit;
    while (n > 0 && isCont(static_cast<unsigned char>(s[n]))) --n;
    return s.substr(0, n);
}

bool matchesLower(std::string_view text, std::size_t p, std::string_view key) {
    if (text.size() - p < key.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (lower(text[p + i]) != key[i]) return false;
    return true;
}

constexpr std::string_view secretKeys[] = {"listenkey=", "token=",    "signature=",  "apikey=", "api-key: ",
                                           "secret=",    "password=", "passphrase=", "bearer "};

bool endsValue(char c) { return isSpace(c) || c == '"' || c == '&' || c == ')' || c == ','; }
}  // namespace

std::string logTail(std::string_view text, std::size_t limitBytes) {
    if (text.size() <= limitBytes) return std::string(text);
    const std::size_t cut = text.size() - limitBytes;
    const std::size_t lf = text.find('\n', cut);
    std::string_view tail = lf == std::string_view::npos ? text.substr(cut) : text.substr(lf + 1);
    std::string out = "…(начало журнала не отправлено: " + std::to_string(cut / 1024) + " КБ)\n";
    out.append(tail);
    return out;
}

std::string maskSecrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t p = 0;
    while (p < n) {
        // Keys of query parameters and headers: the value goes.
        bool keyed = false;
        for (std::string_view key : secretKeys) {
            if (!matchesLower(text, p, key)) continue;
            out.append(text.substr(p, key.size()));
            p += key.size();
            if (p == n) return out;
            std::size_t q = p;
            while (q < n && !endsValue(text[q])) ++q;
            if (q == n) return out + "***";
            if (q > p) out += "***";
            p = q;
            keyed = true;
            break;
        }
        if (keyed) continue;
        const char c = text[p];
        // user:password@ in an address.
        if (c == '/' && p + 1 < n && text[p + 1] == '/') {
            std::size_t s = p + 2, r = s;
            while (r < n && text[r] != '@' && text[r] != '/' && !isSpace(text[r])) ++r;
            if (r < n && text[r] == '@' && text.substr(s, r - s).find(':') != std::string_view::npos) {
                out += "//***";
                p = r;
                continue;
            }
        }
        if (!isTokenChar(c) || (p > 0 && isTokenChar(text[p - 1]))) {
            out += c;
            ++p;
            continue;
        }
        // A whole token: long runs of mixed letters and digits are keys,
        // hashes or signatures wherever they stand.
        std::size_t e = p;
        int digits = 0, letters = 0;
        while (e < n && isTokenChar(text[e])) {
            digits += isDigit(text[e]);
            letters += isLetter(text[e]);
            ++e;
        }
        if (e - p >= 32 && digits >= 4 && letters >= 4)
            out += "***";
        else
            out.append(text.substr(p, e - p));
        p = e;
    }
    return out;
}

namespace {
constexpr std::string_view digestSigns[] = {
    "! ",          "Быстрая модель", "расхождение",     "просит реже", "бан",       "заблокирован",
    "Rate limit",  "HTTP 429",       "HTTP 418",        "приватный поток", "ЗАВИСАНИЕ", "ПАДЕНИЕ",
    "Insufficient", "не встала",     "Синхронизировано", "запущен ==="};

struct Kind {
    long long count = 0;
    std::string first, last, example;
    std::size_t order = 0;
};

std::string kindKey(std::string_view line) {
    std::size_t i = (line.size() > 13 && line[2] == ':' && line[5] == ':') ? 13 : 0;
    std::string key;
    while (i < line.size() && key.size() < 300) {
        if (isDigit(line[i])) {
            key += '#';
            ++i;
            while (i < line.size() &&
                   (isDigit(line[i]) ||
                    ((line[i] == ',' || line[i] == '.') && i + 1 < line.size() && isDigit(line[i + 1]))))
                ++i;
            continue;
        }
        // Whole characters, so that the 300-byte stop never splits one.
        key += line[i++];
        while (i < line.size() && isCont(static_cast<unsigned char>(line[i]))) key += line[i++];
    }
    return key;
}
}  // namespace

std::string logDigest(std::string_view text, int maxKinds) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t lf = text.find('\n', at);
        std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view l = text.substr(at, end - at);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        lines.push_back(l);
        if (lf == std::string_view::npos) break;
        at = lf + 1;
    }

    std::map<std::string, long long> rebuilds;
    std::vector<std::string> starts;
    std::unordered_map<std::string, Kind> kinds;
    for (std::string_view l : lines) {
        if (l.find("— пересборка") != std::string_view::npos) {
            std::string name = "?";
            std::size_t a = l.find(" (");
            if (a != std::string_view::npos) {
                std::size_t b = l.find("):", a + 2);
                if (b != std::string_view::npos) name = std::string(l.substr(a + 2, b - a - 2));
            }
            ++rebuilds[name];
            continue;
        }
        if (l.empty()) continue;
        bool sign = false;
        for (std::string_view s : digestSigns)
            if (l.find(s) != std::string_view::npos) { sign = true; break; }
        if (!sign) continue;
        std::string time = (l.size() > 12 && l[2] == ':') ? std::string(l.substr(0, 8)) : std::string();
        if (l.find("запущен ===") != std::string_view::npos) {
            starts.emplace_back(cutUtf8(l, 80));
            continue;
        }
        auto [it, fresh] = kinds.try_emplace(kindKey(l));
        Kind& k = it->second;
        if (fresh) {
            k.first = time;
            k.example = std::string(cutUtf8(l, 240));
            k.order = kinds.size();
        }
        ++k.count;
        k.last = time;
    }

    std::vector<const Kind*> order;
    order.reserve(kinds.size());
    for (auto& [key, k] : kinds) order.push_back(&k);
    std::sort(order.begin(), order.end(), [](const Kind* a, const Kind* b) {
        return a->count != b->count ? a->count > b->count : a->order < b->order;
    });

    std::string out = "Строк в журнале: " + std::to_string(lines.size()) + "\n";
    if (!starts.empty()) {
        out += "Запуски программы: " + std::to_string(starts.size()) + "\n";
        for (std::size_t i = starts.size() > 6 ? starts.size() - 6 : 0; i < starts.size(); ++i)
            out += "  " + starts[i] + "\n";
    }
    if (!rebuilds.empty()) {
        out += "Пересборки стаканов:";
        for (auto& [name, n] : rebuilds) out += " " + name + " " + std::to_string(n);
        out += "\n";
    }
    out += "Признаки (сколько раз, первый — последний, пример):\n";
    const std::size_t shown = std::min(order.size(), static_cast<std::size_t>(std::max(maxKinds, 0)));
    for (std::size_t i = 0; i < shown; ++i) {
        const Kind& k = *order[i];
        out += "  " + std::to_string(k.count) + "× " + k.first;
        if (k.last != k.first) out += " — " + k.last;
        out += "  " + k.example + "\n";
    }
    if (order.size() > shown) out += "  … ещё видов: " + std::to_string(order.size() - shown) + "\n";
    return out;
}
