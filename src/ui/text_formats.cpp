#include "ui/text_formats.h"

#include <cmath>
#include <memory>

#include "core/globals.h"
#include "core/step_timer.h"
#include "core/format.h"
#include "settings/settings_values.h"
#include "ui/edit_state.h"
#include "ui/measure_text.h"

TextFormat* tinyBold = nullptr;
TextFormat* bigBold = nullptr;
TextFormat* uiText = nullptr;
TextFormat* uiBold = nullptr;
TextFormat* smallText = nullptr;
TextFormat* headBold = nullptr;
TextFormat* mainFont = nullptr;
TextFormat* mainFontSmall = nullptr;
std::map<int, TextFormat*> ladderFonts;

namespace {
// The ladder fonts live until exit like the other caches' formats.
struct LadderFontsAtExit {
    ~LadderFontsAtExit() {
        for (auto& [key, f] : ladderFonts) freeTextFormat(f);
        ladderFonts.clear();
    }
};
}  // namespace

const std::vector<std::wstring> fallbackFamilies = {L"Segoe UI", L"Tahoma", L"Arial", L"Liberation Sans",
                                                     L"DejaVu Sans"};

TextFormat* newTextFormat(const std::wstring& family, float size, int weight) {
    // DirectWrite refuses a size of 0 or less; so does this, before asking.
    if (!(size > 0) || !std::isfinite(size)) return nullptr;
    auto* f = new TextFormat;
    f->family = family;
    f->size = size;
    f->weight = weight;
    if (!nativeFormat(*f)) {
        delete f;
        return nullptr;
    }
    return f;
}

void freeTextFormat(TextFormat* f) {
    if (!f) return;
    nativeFree(*f);
    delete f;
}

bool makeTextFormat(float size, int weight, TextFormat*& out) {
    out = newTextFormat(L"Segoe UI", size, weight);
    return out != nullptr;
}

void makeFixedFormats() {
    makeTextFormat(9, 600, tinyBold);
    makeTextFormat(17, 700, bigBold);
    makeTextFormat(12.5f, 400, uiText);
    makeTextFormat(12.5f, 600, uiBold);
    makeTextFormat(10.5f, 400, smallText);
    makeTextFormat(16, 600, headBold);
}

namespace {
// Formats of the caches live until exit; the map frees them then.
struct FreeFormat {
    void operator()(TextFormat* f) const { freeTextFormat(f); }
};
using FormatCache = std::map<int, std::unique_ptr<TextFormat, FreeFormat>>;

TextFormat* cached(FormatCache& cache, int key, const std::wstring& family, float size, int weight) {
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    TextFormat* made = newTextFormat(family, size, weight);
    // A format asked before the text system is up is not kept, so a later
    // call makes it once the system is there.
    if (made) cache[key] = std::unique_ptr<TextFormat, FreeFormat>(made);
    return made;
}
}  // namespace

TextFormat* uiFont(float size, bool bold) {
    static FormatCache cache;
    const int key = static_cast<int>(std::lroundf(2 * size)) * 2 + (bold ? 1 : 0);
    // The first caller's exact size is kept for every size of its half DIP.
    return cached(cache, key, L"Segoe UI", size, bold ? 600 : 400);
}

TextFormat* boldFont(float size) {
    static FormatCache cache;
    const int key = static_cast<int>(std::lroundf(2 * size));
    return cached(cache, key, L"Segoe UI", static_cast<float>(key) / 2, 600);
}

TextFormat* ladderFont(float rowHeight) {
    const int key = static_cast<int>(std::lroundf(2 * rowFontSize(rowHeight)));
    auto it = ladderFonts.find(key);
    if (it != ladderFonts.end()) return it->second;
    // Made after the map, so it runs before the map goes at exit.
    static LadderFontsAtExit freeAtExit;
    TextFormat* made = newTextFormat(uiFontFace, static_cast<float>(key) / 2, settings::values.fontBold ? 700 : 400);
    // Not kept before the text system is up, as the other caches.
    if (made) ladderFonts[key] = made;
    return made;
}

unsigned fontsRebuilt = 0;

void fontsRebuild() {
    ++fontsRebuilt;
    measureCacheReset();
    for (auto& [key, f] : ladderFonts) freeTextFormat(f);
    ladderFonts.clear();
    freeTextFormat(mainFont);
    freeTextFormat(mainFontSmall);
    const auto& v = settings::values;
    const int weight = v.fontBold ? 700 : 400;
    mainFont = newTextFormat(uiFontFace, v.font, weight);
    mainFontSmall = newTextFormat(uiFontFace, v.font - 2, weight);
}

void setTextAlign(TextFormat& f, int align) {
    if (align < 0 || align > 2) align = 0;
    if (f.align == align) return;
    f.align = align;
    nativeAlign(f);
}

float textMetrics(const std::wstring& text, TextFormat* f) {
    if (text.empty() || !f) return 0;
    setTextAlign(*f, 0);
    float width = 0;
    if (!nativeWidth(*f, text, 8000, 100, width)) return 0;
    return width;
}

std::wstring pickFamily(const std::wstring& wanted, const std::function<bool(const std::wstring&)>& has,
                        const std::wstring& firstOfSystem) {
    if (has(wanted)) return wanted;
    for (const auto& f : fallbackFamilies)
        if (f != wanted && has(f)) return f;
    return firstOfSystem.empty() ? wanted : firstOfSystem;
}

std::string familyFallbackLine(const std::wstring& wanted, const std::wstring& used) {
    return "Шрифт «" + toUtf8(wanted) + "» не найден в системе — текст рисуется шрифтом «" + toUtf8(used) + "»";
}
