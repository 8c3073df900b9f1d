#include <windows.h>

#include <dwrite.h>

#include <map>
#include <set>

#include "core/step_timer.h"
#include "ui/render_win.h"
#include "ui/text_formats.h"
#include "ui/text_layout_cache.h"

namespace {
IDWriteFontCollection* systemFonts() {
    static IDWriteFontCollection* c = nullptr;
    if (!c && dwriteFactory && FAILED(dwriteFactory->GetSystemFontCollection(&c, FALSE))) c = nullptr;
    return c;
}

std::wstring firstFamily(IDWriteFontCollection* c) {
    if (!c || c->GetFontFamilyCount() == 0) return {};
    IDWriteFontFamily* fam = nullptr;
    IDWriteLocalizedStrings* names = nullptr;
    std::wstring out;
    if (SUCCEEDED(c->GetFontFamily(0, &fam)) && SUCCEEDED(fam->GetFamilyNames(&names)) && names->GetCount() > 0) {
        UINT32 n = 0;
        if (SUCCEEDED(names->GetStringLength(0, &n))) {
            out.resize(n + 1);
            if (FAILED(names->GetString(0, out.data(), n + 1))) n = 0;
            out.resize(n);
        }
    }
    if (names) names->Release();
    if (fam) fam->Release();
    return out;
}

// The family to draw with; a family the system lacks is reported once.
std::wstring drawnFamilyOf(const std::wstring& wanted) {
    static std::map<std::wstring, std::wstring> resolved;
    auto it = resolved.find(wanted);
    if (it != resolved.end()) return it->second;
    IDWriteFontCollection* c = systemFonts();
    if (!c) return wanted;
    auto has = [c](const std::wstring& f) {
        UINT32 index = 0;
        BOOL exists = FALSE;
        return SUCCEEDED(c->FindFamilyName(f.c_str(), &index, &exists)) && exists;
    };
    const std::wstring used = pickFamily(wanted, has, firstFamily(c));
    if (used != wanted) diagLog(familyFallbackLine(wanted, used), false);
    return resolved[wanted] = used;
}
}  // namespace

bool nativeFormat(TextFormat& f) {
    if (!dwriteFactory) return false;
    f.drawnFamily = drawnFamilyOf(f.family);
    IDWriteTextFormat* t = nullptr;
    if (FAILED(dwriteFactory->CreateTextFormat(f.drawnFamily.c_str(), nullptr, static_cast<DWRITE_FONT_WEIGHT>(f.weight),
                                               DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, f.size, L"ru-ru",
                                               &t)) ||
        !t)
        return false;
    t->SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT_CENTER);
    t->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
    f.native = t;
    nativeAlign(f);
    return true;
}

void nativeFree(TextFormat& f) {
    if (f.native) textLayouts().dropFormat(f.native);
    if (f.native) static_cast<IDWriteTextFormat*>(f.native)->Release();
    f.native = nullptr;
}

void nativeAlign(TextFormat& f) {
    if (!f.native) return;
    static const DWRITE_TEXT_ALIGNMENT byAlign[] = {DWRITE_TEXT_ALIGNMENT_LEADING, DWRITE_TEXT_ALIGNMENT_TRAILING,
                                                    DWRITE_TEXT_ALIGNMENT_CENTER};
    static_cast<IDWriteTextFormat*>(f.native)->SetTextAlignment(byAlign[f.align >= 0 && f.align <= 2 ? f.align : 0]);
}

bool nativeWidth(const TextFormat& f, std::wstring_view text, float maxWidth, float maxHeight, float& width) {
    if (!f.native || !dwriteFactory) return false;
    IDWriteTextLayout* l = nullptr;
    if (FAILED(dwriteFactory->CreateTextLayout(text.data(), static_cast<UINT32>(text.size()),
                                               static_cast<IDWriteTextFormat*>(f.native), maxWidth, maxHeight, &l)) ||
        !l)
        return false;
    DWRITE_TEXT_METRICS m{};
    const bool ok = SUCCEEDED(l->GetMetrics(&m));
    l->Release();
    if (ok) width = m.widthIncludingTrailingWhitespace;
    return ok;
}
