// The engine's log: "Log.txt" in the start-up directory, a millisecond prefix and TAB indents at
// each line start, CR LF line ends; every piece also goes to the debugger output.
#pragma once

#include <cstdint>

struct LogState {
    // kept across the window set-up
    char folder[260];   // the directory current at engine start; empty until then
    char name[64];      // "Log.txt", or the dated name
    uint32_t startTime; // timeGetTime when the file was created
    int32_t logOff;     // settings (no setter): nothing written
    int32_t datedName;
    int32_t noTimePrefix;
    // reset by the window set-up
    int32_t indent;
    int32_t midLine;
};
extern LogState g_logState;

// The folder the log file goes in (the directory current at engine start).
void SetLogFolder(const char* folder);
const char* GetLogFolder();
int CreateLogFile();
int AppendLogText(const char* text);
int AppendLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int IncreaseLogIndent();
int DecreaseLogIndent();
