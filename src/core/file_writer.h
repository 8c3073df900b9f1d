// Writes state files on one background thread, so that a click never waits
// for the disk. The latest bytes queued for a path replace older ones not yet
// written; each file goes to the disk through writeFileAtomic. A write that
// fails stays queued (unless newer bytes come) and is tried again. Any thread
// queues; flushFileWrites, for the close and the end of the session, returns
// once everything queued before it has been written or has failed.
#pragma once
#include <functional>
#include <string>

void queueFileWrite(const std::wstring& path, std::string bytes);
// The newest bytes queued for a path and not yet on the disk (or being
// written now); false when there are none. Readers see their own writes.
bool pendingFileWrite(const std::wstring& path, std::string& bytes);
// Writes what is queued now, waiting for a write under way; false when one
// of them failed (the bytes then stay queued).
bool flushFileWrites();

// Called on the writing thread when a write of the path fails for the first
// time after it last succeeded (the old file is kept and the bytes stay
// queued), with a short reason in the program's words. One per path; an
// empty function removes it.
void setFileWriteFailNote(const std::wstring& path, std::function<void(const std::string& reason)> note);

// Tests: forgets everything still queued (writes that keep failing).
void dropFileWrites();

// Tests: called on the writing thread after each write, with its result.
extern std::function<void(const std::wstring& path, bool ok)> fileWriteDoneHook;
