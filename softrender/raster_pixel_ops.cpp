// Whole-pixel saturating add and subtract.
#include "softrender/raster.h"

uint32_t AddPixelSaturated32(uint32_t addend, uint32_t target) {
    // Bits 8 and 16 are cleared before the add, so each catches the carry of the byte below; fill
    // turns a carry into 0xFF across that byte (200 + 100 in byte 0 gives 0xFF), and the cleared
    // bits come back from either operand.
    const uint32_t sum = (addend & 0x00FEFEFFu) + (target & 0x00FEFEFFu);
    const uint32_t carry = sum & 0x01010100u;
    const uint32_t fill = carry - (carry >> 8);
    return fill | ((addend | target) & 0x00010100u) | sum;
}

uint16_t AddPixelSaturated16(uint16_t addend, uint16_t target) {
    const uint32_t a = addend, d = target;
    const uint32_t sum = (a & 0xF7DEF7DFu) + (d & 0xF7DEF7DFu);
    const uint32_t carry = sum & 0x08210820u;
    const uint32_t fill = carry - (carry >> 5);
    return (uint16_t)(fill | ((a | d) & 0x0820u) | sum);
}

uint32_t SubtractPixelSaturated32(uint32_t subtrahend, uint32_t target) {
    const uint32_t t = (target | 0x01010100u) - (subtrahend & 0xFEFEFEFFu);
    const uint32_t m = t & 0x01010100u;
    return t & (m - (m >> 8));
}

uint16_t SubtractPixelSaturated16(uint16_t subtrahend, uint16_t target) {
    // Guard bits at 5, 11 and 16 are set above each field; a field that borrows clears its guard,
    // and the mask then zeroes that field.
    const uint32_t t = ((uint32_t)target | 0x08210820u) - ((uint32_t)subtrahend & 0xF7DEF7DFu);
    const uint32_t m = t & 0x08210820u;
    return (uint16_t)(t & (m - (m >> 5)));
}
