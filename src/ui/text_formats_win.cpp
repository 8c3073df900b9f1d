#include <windows.h>

#include <dwrite_2.h>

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
// Marks and pictographs the UI face lacks (the ladder's buttons and labels,
// the caption buttons) are drawn from a symbol face: those ranges ask the
// symbol faces first, everything else goes as the system maps it. Made once;
// null when this DirectWrite has no fallback builder.
IDWriteFontFallback* symbolFallback() {
    static IDWriteFontFallback* made = nullptr;
    static bool tried = false;
    if (tried || !dwriteFactory) return made;
    tried = true;
    IDWriteFactory2* f2 = nullptr;
    if (FAILED(dwriteFactory->QueryInterface(__uuidof(IDWriteFactory2), reinterpret_cast<void**>(&f2))) || !f2)
        return nullptr;
    IDWriteFontFallbackBuilder* b = nullptr;
    if (SUCCEEDED(f2->CreateFontFallbackBuilder(&b)) && b) {
        // Arrows, technical, geometric shapes, symbols and dingbats, then the
        // pictographs of the upper planes.
        static const DWRITE_UNICODE_RANGE ranges[] = {{0x2190, 0x2BFF}, {0x1F000, 0x1FAFF}};
        const WCHAR* families[] = {L"Segoe UI Symbol", L"Segoe UI Emoji", L"Symbola", L"DejaVu Sans"};
        b->AddMapping(ranges, 2, families, 4, systemFonts(), nullptr, nullptr, 1.0f);
        IDWriteFontFallback* system = nullptr;
        if (SUCCEEDED(f2->GetSystemFontFallback(&system)) && system) {
            b->AddMappings(system);
            system->Release();
        }
        if (FAILED(b->CreateFontFallback(&made))) made = nullptr;
        b->Release();
    }
    f2->Release();
    return made;
}

void useSymbolFallback(IDWriteTextFormat* t) {
    IDWriteFontFallback* fallback = symbolFallback();
    IDWriteTextFormat1* t1 = nullptr;
    if (!fallback || FAILED(t->QueryInterface(__uuidof(IDWriteTextFormat1), reinterpret_cast<void**>(&t1))) || !t1)
        return;
    t1->SetFontFallback(fallback);
    t1->Release();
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
    useSymbolFallback(t);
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
