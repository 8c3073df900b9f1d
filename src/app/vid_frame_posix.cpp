// The host build has no imaging component: no video frame is made.
#include "app/vid_frame.h"

std::unique_ptr<VidFrame> vidFrameMake(int, int, float) { return nullptr; }
