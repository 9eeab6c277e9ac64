// The log line for a picture that was recognised but is broken.
#pragma once

// Writes "<format>画像のデータが不正です：<reason>" as one log line.
void LogBadPicture(const char* format, const char* reason);
