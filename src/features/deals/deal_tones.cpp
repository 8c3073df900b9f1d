/*
 * Builds three short tones as WAV bytes in memory and reports fills on instruments that are shown
 * in background tabs. buildWav makes the samples first, because the header in front of them states
 * their size; toneWav keeps the results and playTone hands them to the system. dealToast goes
 * through its own callbacks and not through playTone directly.
 */
#include "features/deals/deal_tones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "core/format.h"
#include "core/journal.h"
#include "core/sys_os.h"
#include "ui/win.h"

namespace {

constexpr int sampleRate = 22050;
// 551 / 22050 is about 25 ms.
constexpr int pauseSamples = 551;

struct Note {
    int hz;
    int ms;
};

// Low byte first, as WAV requires, whatever the host's byte order.
void put16(std::string& b, std::uint16_t v) {
    b += char(v & 0xff);
    b += char(v >> 8);
}
void put32(std::string& b, std::uint32_t v) {
    put16(b, std::uint16_t(v & 0xffff));
    put16(b, std::uint16_t(v >> 16));
}

std::string buildWav(std::initializer_list<Note> notes) {
    std::string data;
    for (const Note& n : notes) {
        const int count = (n.ms * sampleRate) / 1000;
        for (int k = 0; k < count; ++k) {
            // Fades each note in and out over 176.4 samples, 8 ms, as an abrupt start or end would
            // click.
            const double ramp = std::min(1.0, std::min(k, count - k) / 176.4);
            const double v = std::sin(n.hz * 6.28318530717958 * k / sampleRate) * 12000 * ramp;
            put16(data, std::uint16_t(std::int16_t(v)));
        }
        for (int k = 0; k < pauseSamples; ++k) put16(data, 0);
    }
    std::string b;
    b.reserve(data.size() + 44);
    b += "RIFF";
    // The size excludes the first 8 bytes: 44 of header less 8 is 36.
    put32(b, std::uint32_t(data.size() + 36));
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, 1);
    put32(b, sampleRate);
    put32(b, sampleRate * 2);
    put16(b, 2);
    put16(b, 16);
    b += "data";
    put32(b, std::uint32_t(data.size()));
    b += data;
    return b;
}

}  // namespace

const std::string& toneWav(int index) {
    static const std::string none;
    static std::array<std::string, 3> tones;
    static std::once_flag once;
    if (index < 0 || index > 2) return none;
    std::call_once(once, [] {
        tones[0] = buildWav({{880, 90}, {1320, 140}});
        tones[1] = buildWav({{1320, 110}, {990, 150}});
        tones[2] = buildWav({{1175, 70}});
    });
    return tones[index];
}

void playTone(int index) {
    const std::string& wav = toneWav(index);
    if (!wav.empty()) sysos::playWavAsync(wav.data(), wav.size());
}

void dealToast(Journal& journal, const std::vector<Win*>& windows, const DealToastDeps& deps) {
    for (const std::string& key : journal.takeTabFills())
        for (Win* w : windows) {
            if (!w || w->kind != 0 || w->tabs.empty()) continue;
            for (int t = 0; t < int(w->tabs.size()); ++t) {
                if (t == w->activeTab) continue;
                if (!deps.treeHasKey || !deps.treeHasKey(w->tabs[t], key)) continue;
                // A tab already marked fails the insert, so further fills stay silent until the
                // mark is removed.
                if (!w->tabNotices.insert(t).second) continue;
                if (deps.sound && deps.playTone) deps.playTone(2);
                if (deps.notice)
                    journal.add("Сделка во вкладке «" + toUtf8(tabCaption(*w, t)) + "»: " + key, false, false, {});
            }
        }
}
