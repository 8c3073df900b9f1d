// The controls of a ladder drawn over its body: the clock band, the small
// buttons of the button column with their hints, and the replay player bar;
// plus which hint button the pointer rests on. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "ui/theme_color.h"

struct LadderGeom;
struct Panel;
struct Win;

// The ladder's eight top buttons in hint order: Chart, Clock, Reset, Sync,
// Scale, Algorithms, Settings, Record.
constexpr int ladderButtonCount = 8;
struct LadderButtons {
    RectF r[ladderButtonCount];
};
// The same buttons of a geometry, in hint order.
LadderButtons hintButtons(const LadderGeom& g);

// The ladder button under the pointer and since when (ms).
struct LadderHintState {
    std::int32_t panel = 0;
    std::int32_t button = -1;
    std::int64_t sinceMs = 0;
};
LadderHintState& ladderHintState();

// Which button of a ladder shows its hint now (0..7), -1 none: the pointer
// (hoverX, hoverY of the window under it) must rest 500 ms on the same button
// of the same ladder. `hovered` tells whether w is the window under the
// pointer; area is the panel's rectangle. Called while the ladder is drawn.
int ladderButtonAt(bool hovered, float hoverX, float hoverY, const LadderButtons& buttons, const RectF& area,
                   const Panel& panel, std::int64_t nowMs);
// The hint of a button, Russian or English.
const char* ladderButtonHint(int button, bool english);

// The symbol keys whose ladders are recorded on demand (the "⏺" button).
extern std::set<std::string> recordedKeys;

// What the player bar reads of a replay and sets with the clicks: the part
// of a replay's state (features/replay/retro_play.h) this layer knows.
struct RetroView {
    struct Span {
        std::int64_t fromMs = 0, toMs = 0;
    };
    std::int64_t startMs = 0, endMs = 0;   // the recording
    std::int64_t nowMs = 0;                // the replay clock
    bool playing = false;
    std::int64_t lastTickMs = 0;           // tick (ms) of the last advance; a play or pause click stamps it
    std::int32_t speedIndex = 2;           // into 0.25, 0.5, 1, 2, 4, 8, 16
    std::vector<Span> spans;               // the recording's blocks, oldest first
    std::vector<Span> stretches;           // own positions: open and close
    // Written by the bar.
    RectF bar, rewindBtn, playBtn, forwardBtn, speedBtn, timeline, timeBox;
};
constexpr int retroSpeedCount = 7;
extern const double retroSpeeds[retroSpeedCount];

// What the controls read of the shell and the later services; installed at
// start-up. Empty members: no countdown, the serving account's leverage, no
// replay view, not drawn offscreen.
struct LadderButtonHooks {
    // The signed countdown text of the panel's symbol, empty when none.
    std::function<std::wstring(const Panel&)> countdownText;
    // The leverage of the panel's symbol.
    std::function<int(const Panel&)> leverage;
    // The replay state of a replay panel, null for any other.
    std::function<RetroView*(const Panel&)> replayView;
    // The panel is drawn for a screenshot or a video frame.
    std::function<bool()> offscreen;
};
LadderButtonHooks& ladderButtonHooks();

// The clock band under the body; moves Panel::clockBand a step to its target
// and switches off a countdown whose text is gone.
void drawClockBand(Win& w, const LadderGeom& g, Panel& p);
// The buttons of the button column and the hint of the one the pointer rests on.
void drawLadderButtons(Win& w, const LadderGeom& g, Panel& p);
// One small button: left out unless it lies wholly within the tape area's
// top and bottom.
void drawLadderButton(Win& w, const LadderGeom& g, const RectF& r, const std::wstring& text, bool on,
                      ThemeColor background);
// The player bar across the top of a replay panel's body.
void drawReplayBar(Win& w, const LadderGeom& g, Panel& p);
