/*
 * Unit tests for the low-level helpers: charset-aware byte and string routines, float truncation
 * and small maths, 128-bit multiply and divide, clock and date conversion, an intrusive linked
 * list and a growable byte ring buffer. Most tests are table-driven or build their state by hand,
 * then check results against fixed values or against the standard library. The clock test switches
 * to a manual clock and sets engine fields, then puts both back at its end. The ring buffer tests
 * set start, end and used directly to force wrap-around before they call reserve and read.
 */
#include "log_capture.h"

#include "core/byte_string.h"
#include "core/chain_list.h"
#include "core/engine.h"
#include "core/maths.h"
#include "core/ring_buffer.h"
#include "core/time_functions.h"

#include <cfenv>
#include <cmath>
#include <cstring>

namespace {
// Each row pairs a byte and a charset number with the expected lead-byte result. Charset 1 accepts
// 0x81 and 0xFC but rejects 0x80, 0xA0 and 0xFD, while charset 2 accepts 0x80.
TEST(ByteString, LeadBytesByCharset) {
    struct Case {
        uint8_t byte;
        int charset;
        int lead;
    } cases[] = {{0x81, 1, 1}, {0xFC, 1, 1}, {0x9F, 0, 1}, {0xE0, 7, 1}, {0x80, 1, 0}, {0xA0, 1, 0},
                 {0xFD, 1, 0}, {0x41, 1, 0}, {0x80, 2, 1}, {0x7F, 2, 0}, {0xA0, 3, 1}, {0xFF, 4, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(IsLeadByteInCharset(&c.byte, c.charset), c.lead)
            << std::hex << int(c.byte) << " " << c.charset;
}

// CompareBytes gives 0 when the first n bytes match and 1 otherwise, whichever side is larger. A
// length of 0 compares nothing, so it always matches.
TEST(ByteString, BytesCompareAndCopy) {
    EXPECT_EQ(CompareBytes("abc", "abd", 0), 0);
    EXPECT_EQ(CompareBytes("abc", "abd", 2), 0);
    EXPECT_EQ(CompareBytes("abc", "abd", 3), 1);
    EXPECT_EQ(CompareBytes("abd", "abc", 3), 1); // no ordering
    EXPECT_EQ(ComparePrefix("abc", "xyz", 0), 0);
    EXPECT_EQ(ComparePrefix("abc", "abc", -1), 1);
    char buf[16] = "0123456789";
    // The ranges overlap here. Bytes 2..6 receive "01234", which gives "0101234789". The next move
    // copies back the other way and gives "0123434789".
    MoveBytes(buf + 2, buf, 5);
    EXPECT_STREQ(buf, "0101234789");
    MoveBytes(buf, buf + 2, 5);
    EXPECT_STREQ(buf, "0123434789");
    FillBytes(buf, 'x', 3);
    EXPECT_EQ(std::string(buf, 4), "xxx3");
    // A zero length writes nothing, so buf[0] keeps the 'x' from the fill.
    CopyBytes(buf, "ab", 0);
    EXPECT_EQ(buf[0], 'x');
    CopyBytes(buf, "ab", 2);
    EXPECT_EQ(std::string(buf, 3), "abx");
}

// The buffer is prefilled with '#', so a missing terminator would show up as trailing '#'
// characters. CopyStringLimited copies at most n characters and always terminates; with n of 0 it
// leaves an empty string.
TEST(ByteString, StringCopiesAndCompares) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    CopyStringLimited(buf, "abcdef", 3);
    EXPECT_STREQ(buf, "abc");
    CopyStringLimited(buf, "abcdef", 0);
    EXPECT_STREQ(buf, "");
    CopyStringLimited(buf, "ab", 5);
    EXPECT_STREQ(buf, "ab");
    CopyString(buf, "xyz");
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(CompareStrings("xyz", "xyz"), 0);
    // Strings that differ give 1, not a signed ordering, just as with CompareBytes.
    EXPECT_EQ(CompareStrings("xyz", "xy"), 1);
}

// FindCharInString returns a pointer to the match or null, stepping over both bytes of each
// two-byte character.
TEST(ByteString, ScansStepOverTwoByteCharacters) {
    // 表 is 0x95 0x5C: its trail byte must not be taken for a backslash.
    const char* path = "表\\dir";
    EXPECT_EQ(FindCharInString(path, '\\'), path + 2);
    EXPECT_EQ(FindCharInString("表", '\\'), nullptr);
    EXPECT_EQ(FindCharInString("", 'a'), nullptr);
    EXPECT_EQ(FindCharInString("\x81", 0x81), nullptr); // a lead byte before the end stops the scan
    char text[] = "ab\x82\x61z\xA0y";                   // 0x82 0x61 is one character
    // UpperCaseString returns a pointer to the terminator. The 0x61 trail byte inside the two-byte
    // character stays lowercase, while single bytes such as 0xA0 pass through unchanged.
    char* end = UpperCaseString(text);
    EXPECT_STREQ(text, "AB\x82\x61Z\xA0Y");
    EXPECT_EQ(end, text + std::strlen(text));
    char cut[] = "a\x81";
    // A lone lead byte just before the terminator still ends the scan at the terminator, not past
    // it.
    EXPECT_EQ(UpperCaseString(cut), cut + 2);
    EXPECT_STREQ(cut, "A\x81");
}

// IntToString returns its output buffer and writes lowercase digits, with a minus sign for
// negatives in any radix. INT32_MIN comes out in full.
TEST(ByteString, IntToStringInRadixes) {
    struct Case {
        int value;
        int radix;
        const char* text;
    } cases[] = {{-255, 16, "-ff"},
                 {0, 10, "0"},
                 {35, 36, "z"},
                 {5, 2, "101"},
                 {INT32_MIN, 10, "-2147483648"},
                 {INT32_MAX, 16, "7fffffff"}};
    for (const Case& c : cases) {
        // Forty bytes hold a 32-bit value in binary plus a sign and a terminator.
        char out[40];
        EXPECT_EQ(IntToString(c.value, out, c.radix), out);
        EXPECT_STREQ(out, c.text);
    }
}

// Truncation must go toward zero under every rounding mode and must leave the current mode as it
// found it.
TEST(Maths, TruncationIgnoresTheRoundingMode) {
    int saved = std::fegetround();
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TONEAREST}) {
        std::fesetround(mode);
        EXPECT_EQ(TruncateFloatToInt(2.7f), 2);
        EXPECT_EQ(TruncateFloatToInt(-2.7f), -2);
        EXPECT_EQ(TruncateDoubleToInt(-0.5), 0);
        EXPECT_EQ(std::fegetround(), mode);
    }
    // The saved mode is restored so that the rest of the run uses the usual rounding.
    std::fesetround(saved);
    // Out-of-range values saturate to the int limits, and NaN gives 0.
    EXPECT_EQ(TruncateDoubleToInt(1e20), INT32_MAX);
    EXPECT_EQ(TruncateDoubleToInt(-1e20), INT32_MIN);
    EXPECT_EQ(TruncateDoubleToInt(NAN), 0);
}

TEST(Maths, SmallFunctions) {
    EXPECT_EQ(GetAbsoluteInt(-7), 7);
    EXPECT_EQ(GetAbsoluteFloat(-1.5f), 1.5f);
    EXPECT_TRUE(std::isnan(GetAbsoluteFloat(NAN)));
    EXPECT_EQ(GetSquareRootFloat(16.0f), 4.0f);
    float s, c;
    GetSineAndCosine(0.5f, &s, &c);
    EXPECT_FLOAT_EQ(s, std::sin(0.5f));
    EXPECT_FLOAT_EQ(c, std::cos(0.5f));
}

// Multiply64To128 writes the product as 16 little-endian bytes, so byte i holds bits 8i to 8i+7 of
// the reference __int128 product. In every case the quotient fits in 64 bits: for example
// (2^64-1)^2 divided by 2^64-1 gives 2^64-1.
TEST(Maths, WideMultiplyAndDivide) {
    struct Case {
        uint64_t a, b, divisor;
    } cases[] = {{0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
                 {123456789012345ull, 1000000, 2999999999ull},
                 {0, 5, 7},
                 {1ull << 63, 4, 3}};
    for (const Case& c : cases) {
        uint8_t product[16];
        Multiply64To128(&c.a, &c.b, product);
        unsigned __int128 expected = static_cast<unsigned __int128>(c.a) * c.b;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(product[i], static_cast<uint8_t>(expected >> (8 * i)));
        // q starts at 1 so that a divide that never writes its output fails the zero-product case.
        uint64_t q = 1;
        Divide128By64(product, &c.divisor, &q);
        EXPECT_EQ(q, static_cast<uint64_t>(expected / c.divisor));
    }
}

TEST(Time, ClocksAndDates) {
    // The manual clock starts 16 ms below the 32-bit limit. GetMillisecondCount drops the top bit,
    // giving 0x7FFFFFF0, which keeps the count non-negative.
    TestUseManualClock(TRUE, 0xFFFFFFF0u);
    EXPECT_EQ(GetMillisecondCount(), 0x7FFFFFF0);
    EXPECT_GE(GetMillisecondCount(), 0);
    g_engine.usePerformanceCounter = 0;
    // Without the performance counter, the microsecond count is the millisecond count times 1000.
    EXPECT_EQ(GetMicrosecondCount(0), 0xFFFFFFF0ll * 1000);
    g_engine.usePerformanceCounter = 1;
    g_engine.performanceFrequency = 1000000000;
    TestAdvanceClock(0x20); // wraps the 32-bit timer; the counter keeps counting
    EXPECT_EQ(GetMicrosecondCount(0), (0xFFFFFFF0ll + 0x20) * 1000);
    // The engine fields and the real clock are restored so that later tests see the platform
    // clock.
    g_engine.usePerformanceCounter = 0;
    g_engine.performanceFrequency = 0;
    TestUseManualClock(FALSE);

    DateTimeRecord d{};
    EXPECT_EQ(GetLocalDateTime(&d), 0);
    EXPECT_GE(d.year, 2020);
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    // The date converted from the current system file time is compared with the year and day from
    // GetLocalTime.
    FileTimeToDateTime(&ft, &d);
    EXPECT_EQ(d.year, st.wYear);
    EXPECT_EQ(d.day, st.wDay);
}

TEST(ChainList, InsertAfterHeadAndRemove) {
    ChainNode head, tail, a, b, c;
    // The head and tail sentinels get key -1 and are linked to each other, with null at the outer
    // ends.
    InitLinkedList(&head, &tail);
    EXPECT_EQ(head.key, -1);
    EXPECT_EQ(tail.key, -1);
    EXPECT_EQ(head.next, &tail);
    EXPECT_EQ(head.previous, nullptr);
    EXPECT_EQ(tail.next, nullptr);
    int data = 9;
    InsertListNodeAfter(&head, &a, 1, &data);
    InsertListNodeAfter(&head, &b, 2, nullptr);
    InsertListNodeAfter(&head, &c, 3, nullptr);
    std::vector<int> keys;
    // The walk stops at the tail, the only node whose next is null. Inserting after the head each
    // time reverses the order to 3, 2, 1.
    for (ChainNode* n = head.next; n->next; n = n->next)
        keys.push_back(n->key);
    EXPECT_EQ(keys, (std::vector<int>{3, 2, 1}));
    // RemoveListNode needs only the node itself; its neighbours are relinked around it.
    RemoveListNode(&b);
    keys.clear();
    for (ChainNode* n = head.next; n->next; n = n->next)
        keys.push_back(n->key);
    EXPECT_EQ(keys, (std::vector<int>{3, 1}));
    EXPECT_EQ(a.data, &data);
    EXPECT_EQ(tail.previous, &a);
}

TEST(RingBuffer, ReserveGrowsAndUnwraps) {
    ByteRingBuffer ring{};
    // The capacity of 1010 is consistent with used*3/2 + requested + 1000, with nothing held yet.
    ASSERT_EQ(ReserveRingBuffer(&ring, 10), 0);
    EXPECT_EQ(ring.capacity, 1010);
    // Fill so that the held bytes wrap round the end of storage.
    ring.start = ring.end = 1000;
    for (int i = 0; i < 20; ++i) {
        ring.data[ring.end] = static_cast<uint8_t>(i);
        ring.end = (ring.end + 1) % ring.capacity;
        ring.used++;
    }
    // The 20 held bytes wrap, 1000..1009 then 0..9. After the reserve they are stored contiguously
    // from 0, and the capacity is 30 + 2000 + 1000.
    ASSERT_EQ(ReserveRingBuffer(&ring, 2000), 0);
    EXPECT_EQ(ring.capacity, 20 * 3 / 2 + 2000 + 1000);
    EXPECT_EQ(ring.start, 0);
    EXPECT_EQ(ring.end, 20);
    uint8_t out[20];
    // A last argument of 1 reads without consuming, so used stays 20. A last argument of 0
    // consumes the bytes.
    ASSERT_EQ(ReadRingBuffer(&ring, out, 20, 1), 0);
    EXPECT_EQ(ring.used, 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(out[i], i);
    // Asking for more bytes than are held fails with -1 and reads nothing.
    EXPECT_EQ(ReadRingBuffer(&ring, out, 21, 0), -1);
    ASSERT_EQ(ReadRingBuffer(&ring, out, 20, 0), 0);
    EXPECT_EQ(ring.used, 0);
    FreeRingBuffer(&ring);
    EXPECT_EQ(ring.data, nullptr);
    EXPECT_EQ(ring.capacity, 0);
}

TEST(RingBuffer, ReadAcrossTheEndAndFailedGrowth) {
    LogCapture log;
    ByteRingBuffer ring{};
    ASSERT_EQ(ReserveRingBuffer(&ring, 1), 0);
    ring.start = ring.capacity - 2;
    ring.end = ring.capacity; // folds to 0
    ring.data[ring.capacity - 2] = 'a';
    ring.data[ring.capacity - 1] = 'b';
    ring.used = 2;
    // A reserve of 0 folds an end that equals the capacity back to 0.
    ReserveRingBuffer(&ring, 0);
    EXPECT_EQ(ring.end, 0);
    ring.data[0] = 'c';
    ring.end = 1;
    ring.used = 3;
    char out[3];
    // The read crosses the end of storage: 'a' and 'b' come from the top, 'c' from index 0.
    ASSERT_EQ(ReadRingBuffer(&ring, out, 3, 0), 0);
    EXPECT_EQ(std::string(out, 3), "abc");
    EXPECT_EQ(ring.start, 1);
    TestFailCall("HeapAlloc");
    // The failure size is 0*3/2 + 5000 + 1000 = 6000, since the read above emptied the buffer. On
    // failure the storage is released and the size is logged.
    EXPECT_EQ(ReserveRingBuffer(&ring, 5000), -1);
    TestClearFailures();
    EXPECT_EQ(ring.data, nullptr);
    EXPECT_EQ(ring.capacity, 0);
    EXPECT_NE(log.Read().find("リングバッファの再確保に失敗しました(確保しようとしたサイズ 6000 byte)"),
              std::string::npos);
    // A negative request is refused with -1.
    EXPECT_EQ(ReserveRingBuffer(&ring, -1), -1);
}
} // namespace
