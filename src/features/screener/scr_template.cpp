#include "features/screener/scr_template.h"

#include <cstdio>
#include <cstring>

std::vector<ScrTemplate> scrTemplates;
std::function<void()> screenersSaveHook;

void screenersSave() {
    if (screenersSaveHook) screenersSaveHook();
}

ScrTemplate& scrTemplateNew() {
    for (int n = 1;; ++n) {
        const std::string name = "Шаблон " + std::to_string(n);
        if (scrTemplate(name)) continue;
        ScrTemplate t;
        t.name = name;
        scrTemplates.push_back(std::move(t));
        return scrTemplates.back();
    }
}

const ScrTemplate* scrTemplate(const std::string& name) {
    for (const auto& t : scrTemplates)
        if (t.name == name) return &t;
    return nullptr;
}

std::wstring scrTemplateLabel(const Panel& panel, bool compact) {
    const ScrTemplate* t = scrTemplate(panel.scrName);
    if (!t) return L"шаблон не найден";
    const wchar_t* mark = t->direction == 1 ? L"↑" : t->direction == 2 ? L"↓" : L"↑↓";
    const wchar_t* suffix = panel.scrOn ? L"" : compact ? L" ·стоп" : L"  (остановлен)";
    // Numbers through the narrow printf: "C"-locale texts in both builds.
    char pct[48], mins[16];
    std::snprintf(pct, sizeof pct, compact ? "%g" : "%.1f", t->thresholdPct);
    std::snprintf(mins, sizeof mins, "%d", t->windowMin);
    const std::wstring p(pct, pct + std::strlen(pct)), m(mins, mins + std::strlen(mins));
    std::wstring s = std::wstring(mark) + L" " + p + (compact ? L"%/" + m + L"м" : L"% за " + m + L" мин");
    return s + suffix;
}
