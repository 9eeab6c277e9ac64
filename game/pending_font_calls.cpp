// Placeholders: the game's default-font calls draw nothing until the font subsystem lands.
#include "game/pending_font_calls.h"

int ChangeDefaultFontSize(int32_t) {
    return 0;
}
int ChangeDefaultFontThickness(int32_t) {
    return 0;
}
int ChangeDefaultFontKind(int32_t) {
    return 0;
}
int RenderDefaultFontText(int32_t, int32_t, const char*, uint32_t, uint32_t) {
    return 0;
}
int RenderDefaultFontFormatted(int32_t, int32_t, uint32_t, const char*, ...) {
    return 0;
}
int MeasureDefaultFontText(const char*, int32_t, int32_t) {
    return 0;
}
