// The bot's picture of a live ladder: the picture's size from the ladder's
// place on screen, the drawing of the panel off-screen (export mode, with
// the panel's drawing state put back afterwards) and the time stamp, the
// caption, and the upload as "sendPhoto" or one text saying why not. The
// bitmap, the render target and the PNG are the platform's (tg_shot_win.cpp).
// UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct Panel;
struct Win;

// Pixels of the picture and the scale from the panel's DIPs to them.
struct TgShotSize {
    int width = 480;
    int height = 864;
    float scale = 1;
};
constexpr int tgShotMaxSide = 2400;
// The size for a leaf of that DIP width and height in a window of that DPI:
// scaled (at least 1), rounded, each side at most 2400 and even; a leaf of
// 159 px wide or 199 px high or less gives 480 x 864 at scale 1.
TgShotSize tgShotSize(float widthDip, float heightDip, float dpi);
// The size for the panel's first leaf in the trading windows (tab by tab, the
// shown tab by its current tree); 480 x 864 when it is in none.
TgShotSize tgShotSizeOf(std::int32_t panelId);

// The stamp: the local "%d.%m %H:%M" and ":" with the seconds.
std::wstring tgShotStamp(std::int64_t wallMs);
// "<b>symbol</b> · %H:%M:%S" and, when an algorithm serves the panel,
// " · kind: state"; every outside text escaped.
std::string tgShotCaption(const Panel& p, std::int64_t wallMs);

constexpr const char* tgShotClosedText = "Этот стакан уже закрыт.";
constexpr const char* tgShotFailedText = "картинка не получилась (Direct2D / WIC)";

// Draws the picture into a window whose frame has begun, scaled to the
// picture: the background, the panel in a leaf of the picture's DIP size with
// the ladder header's right part kept free for the stamp, the stamp. The
// panel's own drawing state (its centre, slide-ins, price column, ticker
// place) is as before afterwards. The window gets the leaf as its tree.
void tgShotPaint(Win& w, std::int32_t panelId, const TgShotSize& size, std::int64_t wallMs);

// Makes the picture: a window over a bitmap of the size, paint called
// between the frame's begin and end, then the PNG bytes. False when any
// step failed.
using TgShotRender = std::function<bool(const TgShotSize& size, const std::function<void(Win&)>& paint,
                                        std::string& png)>;
// The platform's: WIC and Direct2D on Windows; fails on the host.
bool tgShotRenderPng(const TgShotSize& size, const std::function<void(Win&)>& paint, std::string& png);

// The bot's screenshot of the panel for the chat (the hook the button
// calls): one "sendPhoto" upload, or one text.
void tgLadderShot(std::int64_t chat, std::int32_t panelId);
void tgLadderShotWith(std::int64_t chat, std::int32_t panelId, const TgShotRender& render);
