// Screener templates as the panel helpers read them. UI thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ScrTemplate {
    std::string name;
    std::int32_t direction = 0;   // 1 rise, 2 fall, otherwise both
    double thresholdPct = 0;
    std::int32_t windowMin = 0;
};
extern std::vector<ScrTemplate> scrTemplates;
// The template of that name, or null.
const ScrTemplate* scrTemplate(const std::string& name);
