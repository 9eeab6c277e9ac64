// Progress files: "./data/state0.dat" (area selection state) and "./data/state1.dat" (cleared flags).
#pragma once

#include <cstdint>

// The area selection's saved values.
struct ProgressValues {
    int32_t selectedArea; // 0-47
    int32_t firstRow;     // 0-36, the area shown in the list's top row
    uint8_t modeUnlocked; // the hiragana-less mode may be chosen
    int32_t mode;         // 0 normal, 1 hiragana-less
};

extern ProgressValues g_progress;

// Writes both files; each goes to a synced temporary file first, then both replace the old ones.
// Refuses to write while the last LoadProgress found a file that exists but could not be read.
// False when the pair on the disk does not hold this progress yet: the log says why, the progress in
// memory is kept (no load replaces it) and every later save writes it again.
bool SaveProgress(int32_t selectedArea, int32_t firstRow, uint8_t modeUnlocked, int32_t mode);
// Finishes a save cut short between its renames first. While a save has failed, the files are not
// read over the newer progress in memory: the values of that save are returned, and a file that
// could not be read before and can now adds its cleared flags and unlock.
// A file holding bytes a save never writes, or shorter or longer than a save writes it, is read as
// far as it makes sense; the log says once what is wrong with it, and its start (at most 64 KiB) is
// copied beside itself ("state1.dat.damaged", then "state1.dat.damaged2", ...) before a save
// replaces it, unless the newest copy already holds the same bytes.
void LoadProgress(int32_t* selectedArea, int32_t* firstRow, uint8_t* modeUnlocked, int32_t* mode);
void ClearProgress();
// Removes state1.dat: 1 when the file was removed, 0 otherwise.
int32_t DeleteProgressFile();
// Forgets what earlier loads and saves found (unreadable or damaged files, unsaved progress), as a fresh
// start of the program would; for tests.
void ForgetProgressFileState();
// At the program's end, while the last save failed: says once, in the log and on the terminal,
// which file could not be written, why, and what of the progress the files lack. True when it did.
bool ReportUnsavedProgress();
// The record reset's removal of state1.dat: true when the file is gone afterwards, also when there
// was none to remove.
bool ResetProgressFile();
