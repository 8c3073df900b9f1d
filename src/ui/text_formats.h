// Text formats: the fixed formats, the size-keyed caches, the ladder fonts and
// the main formats in the user's face, all centred vertically and never
// wrapping; plus the uncached width of a text. A format DirectWrite refuses is
// kept and returned as null. UI thread only; the caches have no locks.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One text format. The platform part (an IDWriteTextFormat in the Windows
// build) sits behind native; family is what the format asked for, drawnFamily
// what the system draws it with.
struct TextFormat {
    std::wstring family;
    std::wstring drawnFamily;
    float size = 0;
    int weight = 400;
    int align = 0;   // 0 leading, 1 trailing, 2 centred
    void* native = nullptr;
};

// Fixed formats, made by makeFixedFormats at start-up; null until then or
// when refused.
extern TextFormat* tinyBold;    // Segoe UI 9, 600
extern TextFormat* bigBold;     // 17, 700
extern TextFormat* uiText;      // 12.5, 400
extern TextFormat* uiBold;      // 12.5, 600
extern TextFormat* smallText;   // 10.5, 400
extern TextFormat* headBold;    // 16, 600
// The main formats in the user's face, remade by fontsRebuild.
extern TextFormat* mainFont;
extern TextFormat* mainFontSmall;
// Ladder fonts by key lroundf(2 * rowFontSize(row height)).
extern std::map<int, TextFormat*> ladderFonts;

// Makes a format of the common properties; null when the platform refuses it
// (a size of 0 or less is refused before it gets there).
TextFormat* newTextFormat(const std::wstring& family, float size, int weight);
void freeTextFormat(TextFormat* f);
// A "Segoe UI" format; false and a null format when refused.
bool makeTextFormat(float size, int weight, TextFormat*& out);
void makeFixedFormats();

TextFormat* uiFont(float size, bool bold);
TextFormat* boldFont(float size);
TextFormat* ladderFont(float rowHeight);
// Frees every ladder font and the main formats, empties the measure cache,
// and makes the main formats again from the face and font settings.
void fontsRebuild();
// Counts the rebuilds: a kept draw call's format is gone once it moved.
extern unsigned fontsRebuilt;

// Sets the alignment a later draw of the shared format uses.
void setTextAlign(TextFormat& f, int align);

// Width of a text in DIPs with trailing blanks, uncached; 0 on any failure.
float textMetrics(const std::wstring& text, TextFormat* f);

// The families tried, in order, after the one a format names.
extern const std::vector<std::wstring> fallbackFamilies;
// The family to draw a wanted family with: the wanted one when the system has
// it, else the first fallback the system has, else the system's first family
// (else the wanted one, left to the system).
std::wstring pickFamily(const std::wstring& wanted, const std::function<bool(const std::wstring&)>& has,
                        const std::wstring& firstOfSystem);
// The day-log line of a family drawn with another.
std::string familyFallbackLine(const std::wstring& wanted, const std::wstring& used);

// Platform side (text_formats_win.cpp with DirectWrite, a stand-in on the host).
bool nativeFormat(TextFormat& f);      // resolves drawnFamily and makes native
void nativeFree(TextFormat& f);
void nativeAlign(TextFormat& f);
// Width of a layout of the text in a box of maxWidth x maxHeight; false on failure.
bool nativeWidth(const TextFormat& f, std::wstring_view text, float maxWidth, float maxHeight, float& width);
