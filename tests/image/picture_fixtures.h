// Pictures made at test time with ImageMagick, and helpers to decode and compare them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/loaded_image.h"

namespace picture_fixtures {

// Folder of the generated files; created with the three sources on first use:
// src.pam (7x5 with alpha), opaque.pam (the same without alpha), grey.pam (7x5 grey ramp).
const std::string& Dir();
constexpr int kWidth = 7, kHeight = 5;

// Runs /usr/bin/convert with `args` (paths relative to Dir()); false when it fails.
bool Convert(const std::string& args);
std::vector<uint8_t> ReadBytes(const std::string& name);
void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes);
// ImageMagick's own reading of the file: R, G, B, A bytes per pixel. ImageMagick keeps Targa rows in
// file order and records the orientation: autoOrient applies it.
std::vector<uint8_t> ReferenceRgba(const std::string& name, bool autoOrient = false);

// Decodes a memory block through the dispatch; -1 when refused.
int DecodeBytes(const std::vector<uint8_t>& bytes, LoadedImage* out);
// Any decoded image as R, G, B, A bytes per pixel.
std::vector<uint8_t> ToRgba(LoadedImage* image);

// Largest channel difference; alpha is skipped when compareAlpha is false.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool compareAlpha);

// Points the engine log at Dir()/Log.txt; TakeLog returns what was written since and empties it.
void CaptureLog();
std::string TakeLog();

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x);
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x);

} // namespace picture_fixtures
