// Progress files: "./data/state0.dat" (area selection state) and "./data/state1.dat" (cleared flags).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The area selection's saved values.
struct ProgressValues {
    int32_t selectedArea; // 0-47
    int32_t firstRow;     // 0-36, the area shown in the list's top row
    uint8_t modeUnlocked; // the hiragana-less mode may be chosen
    int32_t mode;         // 0 normal, 1 hiragana-less
};

extern ProgressValues g_progress;

// Writes both files; each goes to a temporary file first and then replaces the old one.
// Returns false (and keeps the previous files) when a write fails.
bool SaveProgress(int32_t selectedArea, int32_t firstRow, uint8_t modeUnlocked, int32_t mode);
void LoadProgress(int32_t* selectedArea, int32_t* firstRow, uint8_t* modeUnlocked, int32_t* mode);
void ClearProgress();
int32_t DeleteProgressFile();

// The write call used for the progress files (fwrite by default); tests replace it to simulate a failing disk.
using ProgressWriteFunction = size_t (*)(const void* data, size_t size, size_t count, FILE* file);
void SetProgressWriteFunction(ProgressWriteFunction write);
