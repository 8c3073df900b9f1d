// Host stand-ins of the clipboard, the message box and window messages: an
// in-process clipboard, and no dialog ever exists.
#include <string>

#include "core/panel_helpers.h"
#include "core/win_utils.h"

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

void demoReset() { demoResetAnswered(Answer::No); }  // no one to ask

void postRouteText(const std::wstring&) {}
