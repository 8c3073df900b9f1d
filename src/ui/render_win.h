// The process-wide Direct2D and DirectWrite factories of the Windows build,
// made by startRender. UI thread only.
#pragma once
#include <d2d1_1.h>
#include <cstddef>
#include <dwrite.h>

class TextLayoutCache;

extern ID2D1Factory* d2dFactory;
extern IDWriteFactory* dwriteFactory;

// The texts the window canvases drew, laid out once and kept (bounded by
// maxTextLayouts); a format's layouts go before the format is freed.
constexpr std::size_t maxTextLayouts = 4096;
TextLayoutCache& textLayouts();
