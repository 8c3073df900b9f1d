// The host build opens no dialog.
#include "app/report_dialog.h"

std::atomic<void*> reportDlg{nullptr};

void reportDialog() {}
