// Translation of typical status lines with the English interface on: tr on
// texts already in its result cache, the full replacement pass a new text
// costs, and a plain std::unordered_map look-up of the same texts (with the
// copy of the result tr also makes) as the baseline. Prints ns per call and
// the ratios.

#include "settings/settings_values.h"
#include "ui/text_table.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

const std::vector<std::wstring>& statusLines() {
    static const std::vector<std::wstring> lines = {
        L"подключение…",
        L"нет связи, повтор через 5 с",
        L"Подключено — BNF",
        L"загрузка стакана…",
        L"ожидание данных…",
        L"SL сработал @ 43125.5",
        L"Баланс 1234.56 $, позиций: 3",
        L"Скринер · Шаблон 2",
        L"Нет подключения BNF",
        L"Запись: 12 стаканов",
        L"ОШИБКА BYF: биржа не приняла запрос (10001 invalid qty)",
        L"Стакан",
        L"Пн",
        L"BTCUSDT 43125.5",
    };
    return lines;
}

template <class F>
double bestNsPerCall(int callsPerRound, F&& body) {
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        body();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / callsPerRound);
    }
    return best;
}

}  // namespace

int main() {
    settings::values.lang = 1;
    const auto& lines = statusLines();
    std::unordered_map<std::wstring, std::wstring> plain;
    for (const auto& s : lines) plain.emplace(s, tr(s));
    std::size_t sink = 0;

    constexpr int cachedReps = 20000;
    const int cachedCalls = cachedReps * static_cast<int>(lines.size());
    const double cachedNs = bestNsPerCall(cachedCalls, [&] {
        for (int r = 0; r < cachedReps; ++r)
            for (const auto& s : lines) sink += tr(s).size();
    });
    const double mapNs = bestNsPerCall(cachedCalls, [&] {
        for (int r = 0; r < cachedReps; ++r)
            for (const auto& s : lines) {
                const auto it = plain.find(s);
                sink += (it == plain.end() ? s : std::wstring(it->second)).size();
            }
    });
    constexpr int freshReps = 200;
    const int freshCalls = freshReps * static_cast<int>(lines.size());
    const double freshNs = bestNsPerCall(freshCalls, [&] {
        for (int r = 0; r < freshReps; ++r)
            for (const auto& s : lines) sink += trReplace(s).size();
    });

    // The two roads must agree.
    for (const auto& s : lines)
        if (tr(s) != plain.at(s) || trReplace(s) != plain.at(s)) {
            std::printf("translations differ\n");
            return 1;
        }
    std::printf("text table, %zu status lines (sink %zu)\n", lines.size(), sink % 10);
    std::printf("tr, cached:            %8.1f ns per call\n", cachedNs);
    std::printf("tr, new text:          %8.1f ns per call\n", freshNs);
    std::printf("unordered_map lookup:  %8.1f ns per call\n", mapNs);
    std::printf("ratio cached / map:    %8.2fx\n", cachedNs / mapNs);
    std::printf("ratio new text / map:  %8.2fx\n", freshNs / mapNs);
    return 0;
}
