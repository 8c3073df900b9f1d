// The host has no system H.264 encoder: openh264 makes every video.
#include "features/replay/vid_encoder.h"

std::unique_ptr<VidEncoder> vidSystemEncoder() { return nullptr; }
const char* vidEncoderName() { return "openh264"; }
