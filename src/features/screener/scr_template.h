// Screener templates as the list panels read them, and a panel's label of
// its template. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ladder/panel.h"

struct ScrTemplate {
    std::string name;
    std::int32_t direction = 0;   // 1 rise, 2 fall, otherwise both
    double thresholdPct = 0;
    std::int32_t windowMin = 0;
};
extern std::vector<ScrTemplate> scrTemplates;
// The template of that name, or null.
const ScrTemplate* scrTemplate(const std::string& name);
// "↑ 2.5%/15м" (compact) or "↑ 2.5% за 15 мин" of the panel's template, with
// the stopped mark while the panel's screener does not run.
std::wstring scrTemplateLabel(const Panel& panel, bool compact);
