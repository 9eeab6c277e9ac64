/*
 * Checks the engine's generator against the standard library's MT19937 loaded with the same state.
 * An unseeded generator must match seed 4357, and a seeded one must match word for word for 1300
 * words. The paired batch path must give the same output as the plain one. The bounded draw must
 * equal the high 32 bits of a full word times max+1.
 */
#include "core/random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>

namespace {
// A reference generator: the standard library's MT19937 loaded with the state of the 1998 seeding.
std::mt19937 referenceFor(uint32_t seed) {
    std::ostringstream state;
    uint32_t s = seed;
    // Each of the 624 state words takes its high 16 bits from one value of the sequence s*69069+1
    // and its low 16 bits from the high half of the next value, so the sequence advances twice per
    // word.
    for (int i = 0; i < 624; ++i) {
        uint32_t word = s & 0xFFFF0000u;
        s = s * 69069u + 1u;
        word |= s >> 16;
        s = s * 69069u + 1u;
        state << word << ' ';
    }
    state << 624;
    std::mt19937 engine;
    std::istringstream in(state.str());
    in >> engine;
    return engine;
}

TEST(Random, UnseededStartsFromSeed4357) {
    // Checked in a freshly started copy of this program, where nothing has seeded the generator yet.
    std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::mt19937 ref = referenceFor(4357);
            for (int i = 0; i < 1300; ++i)
                if (NextRandomWord() != ref()) std::exit(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(Random, SeededWordsMatchTheReference) {
    // Both ends of the 32-bit range are included as seeds. Each run of 1300 words is longer than
    // two full 624-word refills.
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
        SeedRandom(seed);
        std::mt19937 ref = referenceFor(seed);
        for (int i = 0; i < 1300; ++i)
            ASSERT_EQ(NextRandomWord(), ref()) << seed << " " << i;
    }
}

TEST(Random, PairedBatchEqualsPlainBatch) {
    // Both states start from the same values and are advanced for three rounds, one through each
    // path. Every round's 624 outputs must agree.
    uint32_t a[625], b[625], outA[624], outB[624];
    uint32_t s = 777;
    for (int i = 0; i < 624; ++i)
        a[i] = b[i] = (s = s * 1664525u + 1013904223u);
    for (int round = 0; round < 3; ++round) {
        GenerateRandomBatch(a, outA, 0);
        GenerateRandomBatch(b, outB, 1);
        for (int i = 0; i < 624; ++i)
            ASSERT_EQ(outA[i], outB[i]) << round << " " << i;
    }
}

TEST(Random, UpToStaysWithinBoundsAndScalesTheWord) {
    for (uint32_t max : {0u, 1u, 5u, 47u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        SeedRandom(2024);
        std::mt19937 ref = referenceFor(2024);
        for (int i = 0; i < 2000; ++i) {
            uint32_t word = ref();
            uint32_t v = GetRandomUpTo(max);
            ASSERT_LE(v, max);
            ASSERT_EQ(v, static_cast<uint32_t>((static_cast<uint64_t>(word) * (uint64_t(max) + 1)) >> 32))
                << max;
        }
    }
    SeedRandom(5);
    std::mt19937 ref = referenceFor(5);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(GetRandomUpTo(1), ref() >> 31);
}
} // namespace
