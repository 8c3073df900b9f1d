// Painting of a main trading window of 8 panel frames with its title bar on a
// recording canvas: a full repaint, and a partial repaint after one panel
// changed. Prints the cost in µs against the targets (500 µs full, 100 µs
// partial) and against a baseline measured in the same run: the same number
// of draw calls recorded straight into the canvas.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/layout_tree.h"
#include "app/paint.h"
#include "app/redraw.h"
#include "app/win_os_fake.h"
#include "core/step_timer.h"
#include "ladder/panel.h"
#include "ui/recording_canvas.h"
#include "ui/text_formats.h"
#include "ui/theme_slots.h"

namespace {

constexpr int panelsPerWindow = 8;
constexpr int rounds = 4000;

LayoutNode* grid(std::vector<Panel*>& panels, int n, LayoutNode* parent) {
    LayoutNode* node = makeLayoutNode();
    node->parent = parent;
    if (n == 1) {
        Panel* p = panelCreate("BNF:BENCH" + std::to_string(panels.size()));
        panels.push_back(p);
        node->ids = {p->id};
        return node;
    }
    node->isSplit = 1;
    node->dir = static_cast<std::uint8_t>(n % 2);
    node->a = grid(panels, n / 2, node);
    node->b = grid(panels, n - n / 2, node);
    return node;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    ShellState shell;
    makeFixedFormats();
    std::uint64_t now = 1000000;
    diagHooks().tickMs = [&] { return now; };
    paintHooks.present = [](Win&, std::int32_t, const std::vector<RectI>&, bool) {};
    std::vector<Panel*> panels;
    openWin(true, {0, 0, 1420, 880}, false, tradingWin, nullptr);
    Win* w = winList.back();
    freeLayout(w->tree);
    w->tree = grid(panels, panelsPerWindow, nullptr);
    RecordingCanvas rec;
    rec.size = {1420, 880};
    rec.calls.reserve(4096);
    w->cv = &rec;
    w->swapChain = reinterpret_cast<IDXGISwapChain1*>(&rec);   // never called: present is the hook

    std::size_t fullCalls = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        rec.calls.clear();
        w->fullRedraw = 1;
        paintWin(*w);
        fullCalls = rec.calls.size();
    }
    const double full = seconds(std::chrono::steady_clock::now() - t0);

    std::size_t partialCalls = 0;
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        rec.calls.clear();
        panels[3]->scrOn = !panels[3]->scrOn;   // a leaf whose hash changes
        panels[3]->kind = (i & 1) ? watchPanel : ladderPanel;
        paintWin(*w);
        partialCalls = rec.calls.size();
    }
    const double partial = seconds(std::chrono::steady_clock::now() - t1);

    // Baseline: as many plain fills and texts recorded as a full repaint makes.
    const auto t2 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        rec.calls.clear();
        for (std::size_t k = 0; k < fullCalls; ++k) {
            if (k % 3 == 0)
                rec.text(L"BENCH/USDT", {0, 0, 100, 22}, colorF(th::text.rgb, 1), *uiText);
            else
                rec.fillRect({0, 0, 100, 22}, colorF(th::bg.rgb, 1));
        }
    }
    const double baseline = seconds(std::chrono::steady_clock::now() - t2);

    const double fullUs = full * 1e6 / rounds, partialUs = partial * 1e6 / rounds, baseUs = baseline * 1e6 / rounds;
    std::printf("full repaint: %.2f us (%zu draw calls; target under 500 us)\n", fullUs, fullCalls);
    std::printf("partial repaint, one panel changed: %.2f us (%zu draw calls; target under 100 us)\n", partialUs,
                partialCalls);
    std::printf("the full repaint's draw calls recorded straight: %.2f us\n", baseUs);
    std::printf("full / recorded straight: %.2f\n", baseUs > 0 ? fullUs / baseUs : 0.0);
    std::printf("partial / recorded straight: %.2f\n", baseUs > 0 ? partialUs / baseUs : 0.0);
    std::printf("full / target: %.4f\npartial / target: %.4f\n", fullUs / 500.0, partialUs / 100.0);
    w->swapChain = nullptr;
    w->cv = nullptr;
    paintHooks = PaintHooks{};
    diagHooks() = DiagHooks{};
    return 0;
}
