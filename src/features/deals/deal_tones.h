// The three notification tones (WAV files built in memory on first use and
// kept for the run) and the deal notice of a fill on an instrument shown in
// a background tab. UI thread only.
#pragma once
#include <functional>
#include <string>
#include <vector>

class Journal;
struct LayoutNode;
struct Win;

// The WAV bytes of tone 0, 1 or 2 (empty for another index): 22050 Hz mono
// 16-bit PCM, each note followed by 551 samples of silence.
const std::string& toneWav(int index);
// Plays the tone without waiting; one that cannot be played is skipped.
void playTone(int index);

struct DealToastDeps {
    std::function<bool(const LayoutNode* tree, const std::string& key)> treeHasKey;
    std::function<void(int tone)> playTone;
    bool sound = false;    // a tone on a deal in another tab
    bool notice = false;   // an event-journal entry on a deal in another tab
};
// Drains the journal's tab-fill queue: every background tab of a trading
// window that shows a panel of the key is marked (once), with the tone and
// the entry the settings ask for.
void dealToast(Journal& journal, const std::vector<Win*>& windows, const DealToastDeps& deps);
