// The process-wide Direct2D and DirectWrite factories of the Windows build,
// made by startRender. UI thread only.
#pragma once
#include <d2d1_1.h>
#include <dwrite.h>

extern ID2D1Factory* d2dFactory;
extern IDWriteFactory* dwriteFactory;
