/*
 * Holds the state and behaviour of a colour popup and of an eyedropper that picks a colour from
 * the screen. Mouse, character and key handlers change one global state kept as hue, saturation
 * and value; each change of colour goes out at once through its `onChange`, so cancelling means
 * reporting the initial colour again. The eyedropper's mouse handler only leaves a picked colour
 * in an atomic, and the regular tick takes it from there into the popup. The same tick starts and
 * ends the picking as Alt is pressed and let go.
 */
#include "ui/color_edit.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "settings/theme_files.h"
#include "ui/text_field.h"
#include "ui/win.h"

ColorEdit colorEdit;

namespace {

// Anything at or below 0, and NaN too, gives 0; from 1 up gives 255. Between them it rounds to
// nearest: 0.5 becomes 128.
int channelByte(float v) {
    if (v > 0 && v < 1) return static_cast<int>(std::lround(v * 255));
    return v > 0 ? 255 : 0;
}

// The right and bottom edges are outside, so rectangles that share an edge never both claim a
// point.
bool inside(const RectF& r, float x, float y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

}  // namespace

// `c` is the strongest channel, `x` the middle one, and `m` lifts all three to the wanted
// brightness. For 30, 1, 1: c = 1, x = 0.5, m = 0, giving 0xFF8000. Hues from 300 up keep the
// initial assignment, so 360 comes out red like 0.
std::int32_t hsvToRgb(float h, float s, float v) {
    const float c = v * s;
    const float x = c * (1 - std::fabs(std::fmod(h / 60, 2.0f) - 1));
    float r = c, g = 0, b = x;
    if (h < 60) r = c, g = x, b = 0;
    else if (h < 120) r = x, g = c, b = 0;
    else if (h < 180) r = 0, g = c, b = x;
    else if (h < 240) r = 0, g = x, b = c;
    else if (h < 300) r = x, g = 0, b = c;
    const float m = v - c;
    return channelByte(m + r) << 16 | channelByte(m + g) << 8 | channelByte(m + b);
}

void rgbToHsv(std::int32_t rgb) {
    const float r = static_cast<float>((rgb >> 16) & 0xFF) / 255, g = static_cast<float>((rgb >> 8) & 0xFF) / 255,
                b = static_cast<float>(rgb & 0xFF) / 255;
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    ColorEdit& e = colorEdit;
    e.value = mx;
    e.saturation = mx > 0 ? d / mx : 0;
    // A grey has no hue of its own, so the former one stays, and the hue does not jump to red when
    // a drag passes through grey or black.
    if (d <= 0) return;
    float h = 0;
    if (mx == r) h = 60 * std::fmod((g - b) / d, 6.0f);
    else if (mx == g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
    // With red strongest and more blue than green the result is negative: 0xFF0080 gives about
    // -30, which becomes 330.
    if (h < 0) h += 360;
    e.hue = h;
}

// Resets everything but the host and reports nothing; a caller that wants the initial colour back
// has to send it before this call, which drops `onChange`.
void colorEditClose() {
    Win* host = colorEdit.host;
    colorEdit = ColorEdit{};
    colorEdit.host = host;
}

void colorEditOpen(const std::wstring& title, std::int32_t rgb, std::function<void(std::uint32_t)> onChange,
                   Win* host) {
    colorEditClose();
    ColorEdit& e = colorEdit;
    e.open = true;
    e.title = title;
    e.initial = rgb & 0xFFFFFF;
    e.onChange = std::move(onChange);
    e.host = host;
    // Runs after the reset, so a grey starting colour gets the default hue and not the one of the
    // previous edit. Opening does not call `onChange`.
    rgbToHsv(e.initial);
}

// Reports the colour as given and not as converted back from hue, saturation and value, so
// rounding cannot alter a typed or picked colour.
void colorEditSet(std::int32_t rgb) {
    rgbToHsv(rgb);
    if (colorEdit.onChange) colorEdit.onChange(static_cast<std::uint32_t>(rgb));
}

ColorEditRects colorEditRects(float w, float h) {
    // Centred in the given size: at 1000 by 700 the popup starts at 265, 185. In a smaller area
    // the start turns negative and the popup overhangs evenly on both sides.
    const float x0 = (w - 470) / 2, y0 = (h - 330) / 2, x1 = x0 + 470, y1 = y0 + 330;
    ColorEditRects r;
    r.popup = {x0, y0, x1, y1};
    r.square = {x0 + 16, y0 + 44, x0 + 236, y0 + 264};
    r.hueBar = {x0 + 248, y0 + 44, x0 + 272, y0 + 264};
    r.was = {x0 + 290, y0 + 44, x0 + 370, y0 + 84};
    r.now = {x0 + 370, y0 + 44, x0 + 450, y0 + 84};
    for (int i = 0; i < 4; ++i) r.fields[i] = {x0 + 330, y0 + 100 + 36.0f * i, x0 + 450, y0 + 128 + 36.0f * i};
    r.cancel = {x1 - 210, y1 - 46, x1 - 112, y1 - 14};
    r.done = {x1 - 104, y1 - 46, x1 - 16, y1 - 14};
    return r;
}

void colorEditDrag(const ColorEditRects& r, float x, float y) {
    ColorEdit& e = colorEdit;
    if (e.dragMode == 1) {
        const float s = (x - r.square.left) / (r.square.right - r.square.left);
        const float v = 1 - (y - r.square.top) / (r.square.bottom - r.square.top);
        // A rectangle without width gives 0/0, and `clamp` would let that NaN through, so the old
        // value is kept. Outside the square the nearest edge counts; 55 into its 220 units gives
        // saturation 0.25.
        e.saturation = std::isnan(s) ? e.saturation : std::clamp(s, 0.0f, 1.0f);
        e.value = std::isnan(v) ? e.value : std::clamp(v, 0.0f, 1.0f);
    } else if (e.dragMode == 2) {
        const float h = (y - r.hueBar.top) / (r.hueBar.bottom - r.hueBar.top) * 360;
        e.hue = std::isnan(h) ? e.hue : std::clamp(h, 0.0f, hueBarEnd);
    } else {
        return;
    }
    if (e.onChange) e.onChange(static_cast<std::uint32_t>(hsvToRgb(e.hue, e.saturation, e.value)));
}

// Ends the typing in a field and reports a colour even if the text was unusable. Field 0 needs
// exactly six hex digits, fields 1 to 3 are red, green and blue; an empty or short text leaves the
// current colour.
void colorEditApply() {
    ColorEdit& e = colorEdit;
    if (e.field < 0) return;
    std::int32_t rgb = hsvToRgb(e.hue, e.saturation, e.value);
    if (e.field >= 1 && e.field <= 3 && !e.fieldText.empty()) {
        // Adding digits stops once the number reaches 100000, so it can't pass 999999 and
        // overflow. Anything above 254 then counts as 255.
        long n = 0;
        for (wchar_t c : e.fieldText)
            if (c >= L'0' && c <= L'9' && n < 100000) n = n * 10 + (c - L'0');
        const int byte = n <= 0 ? 0 : n > 254 ? 255 : static_cast<int>(n);
        const int shift = e.field == 1 ? 16 : e.field == 2 ? 8 : 0;
        // Replaces one byte only: 0x112233 with "255" in the green field becomes 0x11FF33.
        rgb = (rgb & ~(0xFF << shift)) | (byte << shift);
    } else if (e.field == 0 && e.fieldText.size() == 6) {
        std::int32_t v = 0;
        bool ok = true;
        for (wchar_t c : e.fieldText) {
            const int d = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1;
            ok = ok && d >= 0;
            v = v << 4 | std::max(d, 0);
        }
        if (ok) rgb = v;
    }
    e.field = -1;
    e.fieldText.clear();
    colorEditSet(rgb);
}

void colorEditPress(const ColorEditRects& r, float x, float y) {
    ColorEdit& e = colorEdit;
    if (!e.open) return;
    // Typed text is committed before the press is looked at, so pressing Done keeps it. On Cancel
    // the initial colour is reported afterwards and wins.
    colorEditApply();
    // The narrow bar is easier to hit with 6 units more on each side. It then starts at 242, still
    // clear of the square's end at 236.
    const RectF widenedBar{r.hueBar.left - 6, r.hueBar.top, r.hueBar.right + 6, r.hueBar.bottom};
    if (inside(r.square, x, y) || inside(widenedBar, x, y)) {
        e.dragMode = inside(r.square, x, y) ? 1 : 2;
        if (fieldSystem.capture && e.host) fieldSystem.capture(e.host->hwnd);
        colorEditDrag(r, x, y);
        return;
    }
    if (inside(r.cancel, x, y) || !inside(r.popup, x, y)) {
        if (e.onChange) e.onChange(static_cast<std::uint32_t>(e.initial));
        colorEditClose();
        return;
    }
    if (inside(r.done, x, y)) {
        colorEditClose();
        return;
    }
    for (int i = 0; i < 4; ++i)
        if (inside(r.fields[i], x, y)) {
            e.field = i;
            e.fieldText.clear();
            return;
        }
}

void colorEditChar(wchar_t c) {
    ColorEdit& e = colorEdit;
    if (!e.open || e.field < 0) return;
    if (e.field == 0) {
        // `iswxdigit` may accept other characters depending on the locale, hence the ASCII limit.
        // Letters are stored in upper case because `colorEditApply` reads only A to F.
        if (!std::iswxdigit(static_cast<wint_t>(c)) || c > 0x7F) return;
        if (editRoom(e.fieldText, hexFieldLimit)) editChar(e.fieldText, static_cast<wchar_t>(std::towupper(c)));
        return;
    }
    if (c >= L'0' && c <= L'9' && editRoom(e.fieldText, channelFieldLimit)) editChar(e.fieldText, c);
}

// While the popup is open each key counts as handled, even one that does nothing, unless it comes
// from a window other than the host. Enter and Escape work in two steps: first they end the field
// being typed in, and only the next press closes the popup.
bool colorEditKey(const Win* w, int key) {
    ColorEdit& e = colorEdit;
    if (!e.open || (w && e.host && w != e.host)) return false;
    switch (key) {
        case vk::enter:
            if (e.field >= 0) colorEditApply();
            else colorEditClose();
            break;
        case vk::escape:
            if (e.field >= 0) {
                e.field = -1;
                e.fieldText.clear();
            } else {
                if (e.onChange) e.onChange(static_cast<std::uint32_t>(e.initial));
                colorEditClose();
            }
            break;
        case vk::back:
            if (e.field >= 0) editBackspace(e.fieldText);
            break;
        case vk::tab:
            colorEditApply();
            break;
        default:
            break;
    }
    return true;
}

void slotColorEdit(std::int32_t slot, std::int32_t rgb, const std::wstring& title, Win* host) {
    // The slot's state from before the edit is copied into the callback, so each later pick is
    // passed on together with the same starting point. Without a theme host, or with a slot
    // outside its rows, the defaults stay.
    ThemePickStart start;
    start.row = slot;
    start.shownRgb = rgb;
    if (ThemeHost* h = themeHost(); h && slot >= 0 && static_cast<std::size_t>(slot) < h->rowCount()) {
        const ThemeRow row = h->row(static_cast<std::size_t>(slot));
        start.hadOwn = row.hasOwn;
        start.ownRgb = row.ownRgb;
    }
    colorEditOpen(title, rgb, [start](std::uint32_t c) { themeSlotPick(start, static_cast<std::int32_t>(c)); }, host);
}

void gradientFill(Win& w, const RectF& r, PointF start, PointF end, std::span<const GradientStop> stops) {
    if (w.cv && !stops.empty()) w.cv->fillGradient(r, start, end, stops);
}

void drawColorSquare(Win& w, const ColorEditRects& r) {
    const RectF& sq = r.square;
    // Two layers make the square: white to the full hue from left to right for saturation, then
    // clear to opaque black downwards for value. This matches `colorEditDrag`, where the top edge
    // is value 1.
    const GradientStop across[] = {{0, colorF(0xFFFFFF, 1)}, {1, colorF(hsvToRgb(colorEdit.hue, 1, 1), 1)}};
    gradientFill(w, sq, {sq.left, sq.top}, {sq.right, sq.top}, across);
    const GradientStop down[] = {{0, colorF(0, 0)}, {1, colorF(0, 1)}};
    gradientFill(w, sq, {sq.left, sq.top}, {sq.left, sq.bottom}, down);
    GradientStop hues[7];
    for (int i = 0; i < 7; ++i) hues[i] = {static_cast<float>(i) / 6, colorF(hsvToRgb(60.0f * static_cast<float>(i % 6), 1, 1), 1)};
    const RectF& bar = r.hueBar;
    gradientFill(w, bar, {bar.left, bar.top}, {bar.left, bar.bottom}, hues);
}

// Holds at most one pick, -1 meaning none. A second press before the next tick replaces the first.
std::atomic<std::int32_t> pickedColor{-1};
bool pickerActive = false;
// Set while a taken press still awaits its release. The release must be taken as well, or the
// window under the pointer would get a button-up without its button-down.
bool pressSwallowed = false;
ScreenPoint cursorPoint;

ScreenPoint pickerPlace(ScreenPoint p, const RectI& m) {
    // Sits right of and below the pointer, and flips to the other side near the monitor's edge.
    // With a right edge of 1920, x 1700 gives 1722, but x 1800 gives 1602.
    return {p.x + 197 < m.right ? p.x + 22 : p.x - 198, p.y + 93 < m.bottom ? p.y + 22 : p.y - 94};
}

void colorPickMove(ScreenPoint p) {
    cursorPoint = p;
    PickerSystem& s = pickerSystem();
    if (!s.windowExists || !s.windowExists()) return;
    RectI m{};
    if (!s.monitorRect || !s.monitorRect(p, m)) return;
    if (s.placeWindow) s.placeWindow(pickerPlace(p, m));
}

// Returns true when the event is to be kept from other windows. Moves return false, so the pointer
// itself keeps moving.
bool eyeDropMouse(MouseEvent e, ScreenPoint p) {
    if (pickerActive) {
        switch (e) {
            case MouseEvent::Move: colorPickMove(p); return false;
            case MouseEvent::LeftDown:
                pickedColor.exchange(screenPixel(p.x, p.y));
                pressSwallowed = true;
                return true;
            case MouseEvent::LeftUp:
                if (!pressSwallowed) return false;
                pressSwallowed = false;
                return true;
            default: return false;
        }
    }
    if (e == MouseEvent::LeftUp && pressSwallowed) {
        pressSwallowed = false;   // the release of a press taken just before Alt was let go
        return true;
    }
    return false;
}

void eyeDropTick() {
    PickerSystem& s = pickerSystem();
    // The pick is taken out before anything else, so one made just before Alt was released still
    // counts. With the popup closed it is dropped and cannot turn up in a later edit.
    const std::int32_t picked = pickedColor.exchange(-1);
    if (picked >= 0 && colorEdit.open) {
        colorEditSet(picked);
        // Text being typed is thrown away without being applied, since it would overwrite the
        // picked colour.
        colorEdit.field = -1;
        colorEdit.fieldText.clear();
        if (colorEdit.host) colorEdit.host->invalidate();
    }
    if (colorEdit.open && s.ownAppInFront && s.ownAppInFront() && s.altHeld && s.altHeld()) {
        if (pickerActive) return;
        if (s.ensureWindow) s.ensureWindow();   // without it the hook still picks
        if (s.installHook && !(s.hookInstalled && s.hookInstalled())) s.installHook();
        pickerActive = true;
        if (s.releaseAltQuietly) s.releaseAltQuietly();
        ScreenPoint p;
        if (s.cursorPos && s.cursorPos(p)) colorPickMove(p);
        if (s.crossCursor) s.crossCursor();
        return;
    }
    if (pickerActive) {
        pickerActive = false;
        if (s.hideWindow) s.hideWindow();
    }
    // The hook outlives the picking until the swallowed press has had its release; a later tick
    // then removes it.
    if (s.hookInstalled && s.hookInstalled() && !pressSwallowed && s.removeHook) s.removeHook();
}
