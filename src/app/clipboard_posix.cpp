// Host stand-in of the clipboard: an in-process clipboard; no window to repaint.
#include <string>

#include "app/clipboard.h"
#include "ui/text_field.h"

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

void installFieldClipboard() {
    fieldSystem.clipPut = [](void* hwnd, const std::wstring& text) {
        return putForField(hwnd, text, putOnHostClipboard, noRepaint);
    };
}
