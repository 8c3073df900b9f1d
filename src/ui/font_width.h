// Average character width of the interface fonts, for layouts that must not
// wait for a text measurement. UI thread only.
#pragma once
#include <string>

// Average character width of a font face as a fraction of its size.
float fontWidthFactor(const std::wstring& face);
float fontWidthFactor();   // of the interface font face
