// The replay video's openh264 settings, in one place for its encoder and for
// the benchmark that times openh264 alone with the same settings.
#pragma once
#include <wels/codec_api.h>

// Initialises a created encoder for the video: one layer of width x height
// at 30 frames a second and the bitrate, screen content, a key frame every
// 60, one slice, one thread, no skipped frames, only errors logged. The
// result of InitializeExt (cmResultSuccess when it started).
int vidOpenh264Init(ISVCEncoder* enc, int width, int height, int bitrate);
