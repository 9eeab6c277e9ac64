// Byte and string functions that respect two-byte characters, and text formatting.
#pragma once

#include <cstdarg>
#include <cstdint>

// The engine's character-set index (0 default, 1 Japanese, 2 Korean, 3 traditional Chinese,
// 4 simplified Chinese) and the code page chosen with it; set when the main window is created.
extern int32_t g_engineCharset;
extern int32_t g_engineCodePage;
// The character-set index for the layers above core.
int32_t GetEngineCharset();

// 1 when *p starts a two-byte character of that character set, else 0.
int IsLeadByteInCharset(const uint8_t* p, int32_t charsetIndex);

void FillBytes(void* dst, uint8_t value, uint32_t count);
void CopyBytes(void* dst, const void* src, int32_t count);
void MoveBytes(void* dst, const void* src, uint32_t count);
int32_t CompareBytes(const void* a, const void* b, uint32_t count);
int32_t ComparePrefix(const void* a, const void* b, int32_t count);
void CopyString(char* dst, const char* src);
void CopyStringLimited(char* dst, const char* src, int32_t max);
int32_t CompareStrings(const char* a, const char* b);
const char* FindCharInString(const char* s, uint8_t c);
char* UpperCaseString(char* s);
char* IntToString(int32_t value, char* out, int32_t radix);

// printf-style formatting into the caller's buffer. The buffer must hold the whole text.
int FormatText(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void FormatTextV(char* buffer, const char* format, va_list args);
// Bounded variant: at most size - 1 characters and a terminating zero; a two-byte character cut in
// half at the end is dropped. Returns the length written.
int FormatTextBounded(char* buffer, uint32_t size, const char* format, va_list args);
