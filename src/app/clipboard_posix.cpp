// Host stand-in of the clipboard: an in-process clipboard; no window to repaint.
#include <string>

#include "app/clipboard.h"

namespace {
std::wstring hostClipboard;
bool putOnHostClipboard(void*, const std::wstring& text) {
    hostClipboard = text;
    return true;
}
void noRepaint(void*) {}
}  // namespace

void copyToClipboard(void* hwnd, const std::string& utf8) {
    copyToClipboardWith(hwnd, utf8, putOnHostClipboard, noRepaint);
}
