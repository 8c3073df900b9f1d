// What the updater's own files share (update.cpp, update_download.cpp,
// update_install.cpp): the paths, the failure reports and the signed record
// of the file waiting to be installed.
#pragma once
#include <string>

#include "core/status_texts.h"

namespace upd {

std::wstring programPath();
std::wstring newPath();    // program path + ".new"
std::wstring oldPath();    // program path + ".old"
// versionsDir() + "\VantrelDovarin_" + name + ext.
std::wstring keptPath(const std::wstring& name, const wchar_t* ext);
inline constexpr wchar_t keptPrefix[] = L"VantrelDovarin_";

void status(const std::string& text);
// updState 6, the status "Обновление: " + text, and a journal error when
// `journal` is set.
void failed(const std::string& text, bool journal);

// The signed record of the file beside the program that the next updInstall
// puts in place: the download's offer, or the rollback's record.
void setPending(const UpdOffer& record);
UpdOffer pending();

// A signed record as the versions folder keeps it (VantrelDovarin_<name>.sig):
// the signed text, then the signature's hex and "\n".
std::string recordText(const UpdOffer& o);
// The record back; code 0 when the text is no record or its signature does
// not verify.
UpdOffer recordOf(const std::string& text);

// The plain version text a file name may be made of: digits and single dots,
// starting and ending with a digit, at most 24 characters.
bool plainVersionName(const std::string& name);

}  // namespace upd
