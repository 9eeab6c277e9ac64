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

// Puts every file control back to its default.
void TestResetFileControls();
