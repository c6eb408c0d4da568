// rng_test.cpp: the MT19937 generator against the standard library's.
#include "assets/rng.h"

#include <gtest/gtest.h>

#include <random>

TEST(Rng, ReferenceSeedMatchesStandardGenerator)
{
    rng_seed(5489);
    std::mt19937 reference(5489);
    for (int i = 0; i < 5000; i++)
        ASSERT_EQ(rng_next(), reference()) << "output " << i + 1;
}

TEST(Rng, TenThousandthOutputIsPublishedValue)
{
    rng_seed(5489);
    uint32_t value = 0;
    for (int i = 0; i < 10000; i++)
        value = rng_next();
    EXPECT_EQ(value, 4123659995u);
}

TEST(Rng, ReseedingRestartsTheSequenceOfThatSeed)
{
    // Other seeds check the initialisation formula; reseeding mid-sequence
    // must forget the old state, as the race start relies on.
    for (uint32_t seed : {0u, 1u, 38400u, 0xffffffffu}) {
        rng_seed(5489);
        for (int i = 0; i < 700; i++)
            rng_next();
        rng_seed(seed);
        std::mt19937 reference(seed);
        for (int i = 0; i < 1500; i++)
            ASSERT_EQ(rng_next(), reference()) << "seed " << seed << " output " << i + 1;
    }
}
