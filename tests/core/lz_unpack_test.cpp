/*
 * Checks the LZ block decoder through its two entry points. UnpackLzBlock reports the output size
 * when given no buffer, and otherwise decodes and returns that size, or 0 on failure.
 * DecodeLzBlock takes both the packed and output sizes and returns 0 or -1. Hand-built token
 * streams pin down the escape byte, match codes and distance widths. Malformed blocks must fail in
 * both entry points. A test packer's output must round-trip with and without its repeat code.
 */
#include "core/lz_unpack.h"
#include "tests/support/lz_packer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromString(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Decodes through both entry points; returns the output or "<fail>".
std::string Unpack(const Bytes& block) {
    uint32_t size = UnpackLzBlock(block.data(), nullptr);
    // Eight 0xEE guard bytes follow the output; any other value there afterwards means a write
    // past the size.
    Bytes out(size + 8, 0xEE); // guard bytes after the output
    uint32_t got = UnpackLzBlock(block.data(), out.data());
    for (size_t i = size; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << "write past the output at " << i;
    Bytes exact(size);
    int32_t checked = DecodeLzBlock(block.data(), (uint32_t)block.size(), exact.data(), size);
    // A failure must show in both entry points, UnpackLzBlock returning 0 and DecodeLzBlock -1.
    // Only when both succeed are their outputs compared.
    if (got != size) {
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(checked, -1);
        return "<fail>";
    }
    EXPECT_EQ(checked, 0);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), exact);
    return std::string(exact.begin(), exact.end());
}

TEST(LzUnpack, HandMadeTokens) {
    struct Case {
        const char* what;
        uint32_t size;
        uint8_t escape;
        Bytes tokens;
        std::string expect;
    } cases[] = {
        {"escaped literal", 1, 0xC5, {0xC5, 0xC5}, "\xC5"},
        {"overlapping match, distance 1", 5, 0xC5, {0x41, 0xC5, 0x00, 0x00}, "AAAAA"},
        {"code 3 uses the previous distance + 1",
         13,
         0x10,
         {'A', 'B', 'C', 'D', 'E', 0x10, 0x00, 0x04, 0x10, 0x03},
         "ABCDEABCDDEAB"},
        {"code byte above the escape, length byte",
         45,
         0x10,
         {'A', 'B', 0x10, 0x00, 0x01, 0x10, 0x20, 0x01},
         "ABABAB" + std::string(39, ' ')},
        {"u16 and u24 distances",
         12,
         0x00,
         {'w', 'x', 'y', 'z', 0x00, 0x02, 0x03, 0x00, 0x00, 0x03, 0x07, 0x00, 0x00},
         "wxyzwxyzwxyz"},
    };
    // "BAB" repeated 13 times follows "ABABAB".
    std::string bab;
    for (int i = 0; i < 13; ++i)
        bab += "BAB";
    // The 39 spaces only fix the length at 45. The real output is "ABABAB" plus "BAB" 13 times,
    // which is 6 + 39 bytes.
    cases[3].expect = "ABABAB" + bab;
    // testlz::Block wraps each case's tokens with its output size and escape byte.
    for (auto& c : cases)
        EXPECT_EQ(Unpack(testlz::Block(c.size, c.escape, c.tokens)), c.expect) << c.what;
}

TEST(LzUnpack, EmptyTokenStreamWritesNothing) {
    Bytes block = testlz::Block(5, 0xC5, {});
    Bytes out(5, 0x77);
    // Without tokens nothing is written, yet the unchecked decoder still returns the promised 5.
    EXPECT_EQ(UnpackLzBlock(block.data(), out.data()), 5u);
    EXPECT_EQ(out, Bytes(5, 0x77));
    // The checked decoder calls a block that promises data but carries none malformed.
    EXPECT_EQ(DecodeLzBlock(block.data(), (uint32_t)block.size(), out.data(), 5), -1);
}

TEST(LzUnpack, MalformedBlocksFailWithoutStrayAccess) {
    struct Case {
        const char* what;
        uint32_t size;
        Bytes tokens;
    } cases[] = {
        {"distance before the output start", 5, {0x41, 0xC5, 0x00, 0x05}},
        {"code 3 before any match", 4, {0xC5, 0x03}},
        {"escape at the end", 2, {0x41, 0xC5}},
        {"u16 distance cut off", 5, {0x41, 0xC5, 0x01, 0x00}},
        {"length byte cut off", 40, {0x41, 0xC5, 0x04}},
        {"match longer than the output", 3, {0x41, 0xC5, 0x00, 0x00}},
        {"literal past the output", 1, {0x41, 0x42}},
        {"output shorter than promised", 10, {0x41, 0x42}},
    };
    // Every case uses escape 0xC5 and must fail in both decoders without touching the guard bytes.
    for (auto& c : cases)
        EXPECT_EQ(Unpack(testlz::Block(c.size, 0xC5, c.tokens)), "<fail>") << c.what;

    Bytes block = testlz::Block(1, 0xC5, {0x41});
    Bytes out(1);
    // Passing one byte fewer than the block holds makes the header's packed size exceed what was
    // given.
    EXPECT_EQ(DecodeLzBlock(block.data(), (uint32_t)block.size() - 1, out.data(), 1), -1)
        << "packed size too big";
    EXPECT_EQ(DecodeLzBlock(block.data(), 8, out.data(), 1), -1) << "shorter than a header";
    EXPECT_EQ(DecodeLzBlock(block.data(), (uint32_t)block.size(), out.data(), 0), -1) << "size mismatch";
    // More output than the tokens could produce (8195 bytes per 3 token bytes at most).
    Bytes huge = testlz::Block(8196, 0xC5, {0x41, 0xC5, 0x04});
    LzBlockHeader header;
    // 8196 bytes from three token bytes is past the stated 8195, so the header alone is refused.
    // The next block, one literal plus a match of 8195 at distance 1, gives exactly 8196 and is
    // accepted.
    EXPECT_EQ(ReadLzBlockHeader(huge.data(), (uint32_t)huge.size(), &header), -1);
    Bytes longest = testlz::Block(8196, 0xC5, {0x41, 0xC5, 0xFD, 0xFF, 0x00}); // length 8191 + 4, distance 1
    EXPECT_EQ(ReadLzBlockHeader(longest.data(), (uint32_t)longest.size(), &header), 0);
    EXPECT_TRUE(Unpack(longest) == std::string(8196, 'A'));
    // Rewrites the packed size at offset 4 to 5, below the header's size, so the unchecked decoder
    // returns 0.
    testlz::PutU32(block, 4, 5);
    EXPECT_EQ(UnpackLzBlock(block.data(), out.data()), 0u) << "packed size below the header";
}

TEST(LzUnpack, PackerRoundTrips) {
    // Text with repeats, every byte value, a long run (length byte), far matches (u16 and u24 distances).
    Bytes data = FromString("the quick brown fox jumps over the lazy dog; the quick brown fox again. ");
    for (int i = 0; i < 256; ++i)
        data.push_back((uint8_t)i);
    data.insert(data.end(), 20000, 'z');
    Bytes noise;
    uint32_t x = 12345;
    // A linear congruential generator gives 70000 bytes that repeat little, so matches that reach
    // back into them need distances above 65536.
    for (int i = 0; i < 70000; ++i) {
        x = x * 1103515245 + 12345;
        noise.push_back((uint8_t)(x >> 16));
    }
    data.insert(data.end(), noise.begin(), noise.end());
    data.insert(data.end(), noise.begin(), noise.begin() + 3000); // distance above 65536
    for (int i = 0; i < 200; ++i)
        data.insert(data.end(), {'a', 'b', 'c', (uint8_t)i, 'a', 'b', 'c', 'd', 'e'});
    // Each packed block must be smaller than its input and decode back exactly.
    for (bool repeat : {false, true}) {
        testlz::PackOptions opt;
        opt.useRepeatCode = repeat;
        Bytes block = testlz::Pack(data, opt);
        EXPECT_LT(block.size(), data.size());
        EXPECT_EQ(Unpack(block), std::string(data.begin(), data.end()));
    }
    // An empty input round-trips to empty output.
    EXPECT_EQ(Unpack(testlz::Pack(Bytes{})), "");
}

} // namespace
