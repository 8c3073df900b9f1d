#include "marketdata/rest_template.h"

#include "marketdata/fetch_tools.h"

std::string fillRest(std::string_view tpl, const RestValues& values) {
    std::string out;
    out.reserve(tpl.size() + 32);
    std::size_t i = 0;
    while (i < tpl.size()) {
        if (tpl[i] == '<') {
            const std::size_t close = tpl.find('>', i + 1);
            if (close != std::string_view::npos) {
                const std::string_view name = tpl.substr(i + 1, close - i - 1);
                const std::pair<std::string_view, std::string>* hit = nullptr;
                for (const auto& v : values)
                    if (v.first == name) hit = &v;
                if (hit) {
                    out += hit->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += tpl[i++];
    }
    return out;
}

const J& atKeyPath(const J& v, std::string_view path) {
    const J* at = &v;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        at = &at->get(path.substr(0, dot));
        if (dot == std::string_view::npos) break;
        path.remove_prefix(dot + 1);
    }
    return *at;
}

void addSymbolValues(RestValues& values, const std::string& symbol) {
    const SplitText parts = splitFirst(symbol, ':');
    values.emplace_back("s", symbol);
    values.emplace_back("pt", parts.found ? parts.before : std::string());
    values.emplace_back("ps", parts.found ? parts.after : symbol);
}

std::string jsonInner(std::string_view s) {
    const std::string q = jsonQuote(s);
    return q.substr(1, q.size() - 2);
}
