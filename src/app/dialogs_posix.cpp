// Host stand-ins of the message box and the dialog messages: no dialog ever
// exists, and no one is there to answer.
#include "app/dialogs.h"

#include "accounts/demo_acc.h"

void demoReset() { demoResetAnswered(Answer::No); }

Reply askYesNoCancel(void*, const std::wstring&, const std::wstring&) { return Reply::Cancel; }

bool askYesNo(void*, const std::wstring&, const std::wstring&) { return false; }

bool askWarnYesNo(void*, const std::wstring&, const std::wstring&) { return false; }

bool askOkCancel(void*, const std::wstring&, const std::wstring&) { return false; }

void postRouteText(const std::wstring&) {}
