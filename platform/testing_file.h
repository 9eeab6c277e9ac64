// Test controls: files.
#pragma once

#include "platform/win32_types.h"

#include <string>
#include <vector>

// Records, in order, what reaches the disk: "flush <path>" for FlushFileBuffers, "move <from> <to>"
// for MoveFileExA and "folder <path>" for the folder sync of MOVEFILE_WRITE_THROUGH (host paths).
void TestRecordFileSyncs(BOOL on);
std::vector<std::string> TestTakeFileSyncs();

// The next `times` ReadFile calls that ask for more than `maxBytes` bytes deliver only `maxBytes` and
// still report success, as a read cut short by the device does (-1: every such call).
void TestShortenReads(DWORD maxBytes, int times = 1);

// Makes a folder behave as read-only (creating, writing into, renaming and removing its files fail
// with ERROR_ACCESS_DENIED; reading works) or as on a full disk (files can be created, renamed and
// removed, but a write puts nothing down and fails with ERROR_DISK_FULL). The folder is a host path;
// kNone (or a null folder) lifts it.
enum class TestFolderFault { kNone, kReadOnly, kDiskFull };
void TestSetFolderFault(const char* folder, TestFolderFault fault);

// Ends the process with SIGKILL at the call of that name ("CreateFileA", "WriteFile",
// "FlushFileBuffers", "MoveFileExA", "DeleteFileA") that comes after `skip` more of them: before it
// acts, after it has acted, or (WriteFile) with half its bytes written. For tests in a child process.
enum class TestCut { kBefore, kMidway, kAfter };
void TestKillAtFileCall(const char* callName, int skip, TestCut cut);

// Puts every file control back to its default.
void TestResetFileControls();
