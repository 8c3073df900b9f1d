#include "features/screener/scr_template.h"

std::vector<ScrTemplate> scrTemplates;

const ScrTemplate* scrTemplate(const std::string& name) {
    for (const auto& t : scrTemplates)
        if (t.name == name) return &t;
    return nullptr;
}
