// Small shared helpers of the windows, panels and accounts: status texts
// written by workers, the clipboard and its notice, captions and labels,
// price geometry of ladders and charts, the demo reset, the settings-window
// page scope and protobuf field readers. UI thread unless stated.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ladder/panel.h"

struct Win;

// --- status texts (any thread writes; the UI copies under the same mutex) ---
void setRetroStatus(const std::wstring& text);
void setTgStatus(const std::wstring& text);
void setUpdStatus(const std::wstring& text);
std::wstring retroStatus();
std::wstring tgStatus();     // starts as "выключен"
std::wstring updStatus();

// The update offer, guarded by the update status's mutex.
struct UpdateOffer {
    int state = 0;          // 3, 4, 5: a newer version is known
    int code = 0;           // offered version code
};
void setUpdateOffer(const UpdateOffer& offer);
UpdateOffer updateOffer();

// --- text fields and clipboard -------------------------------------------------
// Sets a field's text; when it is the field being typed in and its last
// keystroke was less than 1500 ms ago, caret and anchor move to the end.
void fieldSetText(std::wstring& field, const std::wstring& text);

struct ClipNotice {
    std::wstring text;
    std::uint64_t untilMs = 0;    // drawn while the tick has not passed it
};
extern ClipNotice clipNotice;
constexpr std::uint64_t clipNoticeMs = 1500;

// Puts the UTF-8 text on the clipboard as Unicode text and shows the notice
// "Скопировано: …", or the failure notice when the clipboard is held by
// another program; every open window is invalidated so the notice is drawn.
void copyToClipboard(void* hwnd, const std::string& utf8);
// The same with the clipboard and the window repaint passed in.
using ClipboardPut = bool (*)(void* hwnd, const std::wstring& text);
void copyToClipboardWith(void* hwnd, const std::string& utf8, ClipboardPut put,
                         void (*invalidate)(void* hwnd));
// The three copy commands of the menus.
void copyCommand(const std::string& utf8);

// --- captions and labels ----------------------------------------------------
std::wstring tabCaption(const Win& w, int n);
std::wstring orderKindName(int kind);

// Window magnet search: keeps the nearest candidate and its text.
struct MagnetBest {
    long dist = 0x7FFFFFFF;
    long dx = 0, dy = 0;
    std::string text;         // "окно l,t–r,b" of the best candidate
};
struct RectL {
    long left = 0, top = 0, right = 0, bottom = 0;
};
// True when the candidate became the best.
bool winRectText(MagnetBest& best, long dist, long dx, long dy, const RectL& r);

float setPageScroll();
int dealsDropSlot(float x);
float ladderPriceY(const Panel& panel, const RectF& rect, const LadderView& view, double price);

// --- accounts ---------------------------------------------------------------
// Asks for confirmation, then resets the demo account.
void demoReset();
enum class Answer { No, Yes };
void demoResetAnswered(Answer answer);
constexpr const wchar_t* demoResetQuestion =
    L"Сбросить демо-счёт: баланс 10 000 $, позиции и заявки демо — удаляются?";

void retroAccSnap(const RetroPlayer& player);

// --- settings windows --------------------------------------------------------
// Swaps a settings window's own page state in for its lifetime.
class SetScope {
public:
    explicit SetScope(Win* w);
    ~SetScope();
    SetScope(const SetScope&) = delete;
    SetScope& operator=(const SetScope&) = delete;

private:
    Win* w_;
    Win* prev_;
    std::int32_t saved_;
    bool active_ = false;
    std::int32_t own_ = -1;
};

// --- decoded protobuf messages -------------------------------------------------
namespace sparse {
// Field number -> that field's length-delimited values.
using mexcSpot = std::map<int, std::vector<std::string>>;
}
std::string pbText(const sparse::mexcSpot& msg, int field);
double pbNum(const sparse::mexcSpot& msg, int field);
