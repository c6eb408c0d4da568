// mixer_test.cpp: the software mixer: levels from volume and pan, clipping,
// the channel budget, 8-bit and 16-bit output, stepping through samples at
// other rates, level changes and restarts at zero crossings, ring writes,
// clones and freeing.
#include "platform/mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A block with its own buffers, and the voices made on it (freed at the end:
// the level lists are shared by the whole program).
struct test_mixer {
    vren_mixer_block block{};
    std::vector<int> left, right;
    std::vector<uint8_t> out8;
    std::vector<int16_t> out16;
    std::vector<vren_mixer_voice *> voices;

    test_mixer(int length, int stereo, int bits16, int max_sides = 16, int rate = 22050)
    {
        left.resize(length);
        right.resize(length);
        out8.assign(length * 2, 0xee);
        out16.assign(length * 2, 0x5555);
        block.output = bits16 ? static_cast<void *>(out16.data()) : static_cast<void *>(out8.data());
        block.left = left.data();
        block.right = stereo ? right.data() : nullptr;
        block.max_sides = max_sides;
        block.stereo = stereo;
        block.rate = rate;
        block.length = length;
        block.bits16 = bits16;
    }
    ~test_mixer()
    {
        for (vren_mixer_voice *voice : voices)
            vren_mixer_voice_free(voice);
    }
    vren_mixer_voice *voice(const std::vector<uint8_t> &bytes, int rate = 0)
    {
        vren_mixer_voice *v = vren_mixer_voice_new(&block, int(bytes.size()), bytes.data(), rate);
        if (v)
            voices.push_back(v);
        return v;
    }
    void forget(vren_mixer_voice *v)
    {
        std::erase(voices, v);
    }
    // Output sample i of channel c (0 left, 1 right) as a signed value
    // around silence.
    int at(int i, int c = 0) const
    {
        int index = block.stereo ? i * 2 + c : i;
        return block.bits16 ? out16[index] : out8[index] - 128;
    }
    void mix() { vren_mixer_mix_block(&block); }
};

TEST(MixerTables, LevelValues)
{
    EXPECT_EQ(vren_mixer_level_value(31, 255), 122);   // loudest sample at the top level
    EXPECT_EQ(vren_mixer_level_value(31, 0), -123);
    EXPECT_EQ(vren_mixer_level_value(31, 1), -122);
    EXPECT_EQ(vren_mixer_level_value(31, 128), 0);
    EXPECT_EQ(vren_mixer_level_value(31, 129), 0);     // (j - 1) L / 32 with j = 1
    EXPECT_EQ(vren_mixer_level_value(31, 127), 0);
    EXPECT_EQ(vren_mixer_level_value(16, 228), 49);
    EXPECT_EQ(vren_mixer_level_value(16, 28), -49);
    EXPECT_EQ(vren_mixer_level_value(0, 255), 0);
}

struct mix_voice {
    uint8_t byte;  // the whole sample is this byte
    int volume;
    int pan;
};

struct mix_case {
    const char *name;
    int stereo;
    int bits16;
    int max_sides;
    std::vector<mix_voice> voices;
    int want_left;   // signed, around silence
    int want_right;
};

class MixerCases : public ::testing::TestWithParam<mix_case> {};

TEST_P(MixerCases, SteadyOutput)
{
    const mix_case &c = GetParam();
    test_mixer m(64, c.stereo, c.bits16, c.max_sides);
    for (const mix_voice &v : c.voices) {
        vren_mixer_voice *voice = m.voice(std::vector<uint8_t>(100, v.byte));
        ASSERT_NE(voice, nullptr);
        vren_mixer_voice_set_loop(voice, 1);
        vren_mixer_voice_set_volume(voice, v.volume);
        vren_mixer_voice_set_pan(voice, v.pan);
        vren_mixer_voice_play(voice);
    }
    for (int round = 0; round < 2; round++) {
        m.mix();
        for (int i = 0; i < 64; i++) {
            ASSERT_EQ(m.at(i, 0), c.want_left) << "sample " << i;
            if (c.stereo) {
                ASSERT_EQ(m.at(i, 1), c.want_right) << "sample " << i;
            }
        }
    }
}

// 228 is 100 above silence: level L gives floor(99 L / 32).
INSTANTIATE_TEST_SUITE_P(Mixer, MixerCases, ::testing::Values(
    mix_case{"Silence8", 1, 0, 16, {}, 0, 0},
    mix_case{"Silence16", 1, 1, 16, {}, 0, 0},
    mix_case{"CentredHalfEachSide", 1, 0, 16, {{228, 0x7fff, 0}}, 46, 46},
    mix_case{"FullLeft", 1, 0, 16, {{228, 0x7fff, -0x8000}}, 95, 0},
    mix_case{"FullRight", 1, 0, 16, {{228, 0x7fff, 0x7fff}}, 0, 95},
    mix_case{"PanBeyondRangeClamps", 1, 0, 16, {{228, 0x7fff, 100000}}, 0, 95},
    // Centred, the right side gets the larger share: levels 7 and 8.
    mix_case{"QuarterVolume", 1, 0, 16, {{228, 0x4000, 0}}, 21, 24},
    mix_case{"VolumeZeroIsSilent", 1, 0, 16, {{228, 0, 0}}, 0, 0},
    mix_case{"NegativeVolumeIsSilent", 1, 0, 16, {{228, -5, 0}}, 0, 0},
    mix_case{"BelowSilence", 1, 0, 16, {{28, 0x7fff, -0x8000}}, -95, 0},
    mix_case{"Sum", 1, 0, 16, {{228, 0x7fff, -0x8000}, {28, 0x7fff, -0x8000}, {228, 0x7fff, 0}}, 46, 46},
    mix_case{"ClipHigh8", 1, 0, 16, {{255, 0x7fff, -0x8000}, {255, 0x7fff, -0x8000}}, 127, 0},
    mix_case{"ClipLow8", 1, 0, 16, {{0, 0x7fff, 0x7fff}, {0, 0x7fff, 0x7fff}}, 0, -128},
    mix_case{"Output16", 1, 1, 16, {{228, 0x7fff, -0x8000}}, 95 * 256, 0},
    mix_case{"ClipHigh16", 1, 1, 16, {{255, 0x7fff, 0}, {255, 0x7fff, 0}, {255, 0x7fff, 0}}, 127 * 256, 127 * 256},
    mix_case{"ClipLow16", 1, 1, 16, {{0, 0x7fff, -0x8000}, {0, 0x7fff, -0x8000}}, -127 * 256, 0},
    // Mono output puts every voice wholly on the one side, whatever its pan.
    mix_case{"MonoFull", 0, 0, 16, {{228, 0x7fff, 0}}, 95, 0},
    mix_case{"MonoIgnoresPan", 0, 0, 16, {{228, 0x7fff, 0x7fff}}, 95, 0},
    mix_case{"Mono16", 0, 1, 16, {{28, 0x7fff, 0}}, -95 * 256, 0},
    // The budget goes to the loudest sides first.
    mix_case{"BudgetLoudestFirst", 1, 0, 2,
             {{228, 0x4000, -0x8000}, {228, 0x7fff, -0x8000}, {228, 0x7fff, 0x7fff}}, 95, 95},
    mix_case{"BudgetOneSide", 1, 0, 1, {{228, 0x7fff, 0}, {228, 0x7fff, 0x7fff}}, 0, 95},
    mix_case{"BudgetZeroIsSilent", 1, 0, 0, {{228, 0x7fff, 0}}, 0, 0},
    mix_case{"MonoBudget", 0, 0, 1, {{228, 0x7fff, 0}, {228, 0x4000, 0}}, 95, 0}),
    [](const ::testing::TestParamInfo<mix_case> &info) { return std::string(info.param.name); });

TEST(Mixer, VoiceDefaultsAndBadArguments)
{
    test_mixer m(16, 1, 0);
    vren_mixer_voice *v = m.voice(std::vector<uint8_t>(10, 128));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->volume, 0x7fff);
    EXPECT_EQ(v->pan, 0);
    EXPECT_EQ(v->flags, VREN_MIXER_STEREO);  // stopped, no loop
    EXPECT_EQ(v->sample->refs, 1);
    EXPECT_EQ(vren_mixer_voice_position(v), 0);

    uint8_t byte = 128;
    EXPECT_EQ(vren_mixer_voice_new(&m.block, 0, &byte, 0), nullptr);
    EXPECT_EQ(vren_mixer_voice_new(&m.block, -4, &byte, 0), nullptr);
    EXPECT_EQ(vren_mixer_voice_new(&m.block, 1, &byte, -1), nullptr);
    // 1 Hz to 22050 Hz would make a sample far too long.
    std::vector<uint8_t> big(20000, 128);
    EXPECT_EQ(vren_mixer_voice_new(&m.block, int(big.size()), big.data(), 1), nullptr);
    // Converting a short sample down to nothing fails rather than making an empty voice.
    EXPECT_EQ(vren_mixer_voice_new(&m.block, 1, &byte, 44100), nullptr);
}

TEST(Mixer, RateConversionOnCreation)
{
    test_mixer m(8, 0, 0, 16, 22050);
    vren_mixer_voice *v = m.voice({200, 60, 228}, 11025);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->sample->length, 6);
    const uint8_t want[6] = {200, 200, 60, 60, 228, 228};
    EXPECT_EQ(std::memcmp(v->sample->data, want, 6), 0);

    vren_mixer_voice *w = m.voice({10, 20, 30, 40, 50, 60}, 44100);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->sample->length, 3);
    const uint8_t want_w[3] = {10, 30, 50};
    EXPECT_EQ(std::memcmp(w->sample->data, want_w, 3), 0);
}

TEST(Mixer, OneShotEndsAndStopsItself)
{
    test_mixer m(16, 0, 0);
    vren_mixer_voice *v = m.voice(std::vector<uint8_t>(10, 228));
    vren_mixer_voice_play(v);
    m.mix();
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m.at(i), i < 10 ? 95 : 0) << i;
    EXPECT_FALSE(v->flags & VREN_MIXER_PLAYING);
    EXPECT_EQ(vren_mixer_voice_position(v), 0);
    m.mix();
    EXPECT_EQ(m.at(0), 0);

    // Play starts it again from the beginning.
    vren_mixer_voice_play(v);
    m.mix();
    EXPECT_EQ(m.at(9), 95);
    EXPECT_EQ(m.at(10), 0);
}

TEST(Mixer, LoopWrapsAndPositionAdvances)
{
    test_mixer m(16, 1, 0);
    vren_mixer_voice *v = m.voice(std::vector<uint8_t>(10, 228));
    vren_mixer_voice_set_loop(v, 1);
    vren_mixer_voice_play(v);
    EXPECT_EQ(vren_mixer_voice_position(v), 0);  // restart pending
    m.mix();
    EXPECT_EQ(vren_mixer_voice_position(v), 6);
    EXPECT_EQ(m.at(15, 1), 46);
    m.mix();
    EXPECT_EQ(vren_mixer_voice_position(v), 2);
    EXPECT_EQ(v->right.position, v->left.position);  // the right follows the left
}

struct rate_case {
    int play_rate;
    int want_position;  // after one block of 100 at 22050 in a 1000-byte loop
};

class MixerRates : public ::testing::TestWithParam<rate_case> {};

TEST_P(MixerRates, PositionAfterOneBlock)
{
    test_mixer m(100, 1, 0, 16, 22050);
    vren_mixer_voice *v = m.voice(std::vector<uint8_t>(1000, 228));
    vren_mixer_voice_set_loop(v, 1);
    vren_mixer_voice_set_rate(v, GetParam().play_rate);
    vren_mixer_voice_play(v);
    m.mix();
    EXPECT_EQ(vren_mixer_voice_position(v), GetParam().want_position);
    EXPECT_EQ(m.at(99, 0), 46);
}

INSTANTIATE_TEST_SUITE_P(Mixer, MixerRates, ::testing::Values(
    rate_case{22050, 100}, rate_case{44100, 200}, rate_case{11025, 49},
    rate_case{33075, 149}, rate_case{22050 * 12, 200}, rate_case{0, 0}));

TEST(Mixer, SilentAndOverBudgetVoicesStillAdvance)
{
    test_mixer m(100, 1, 0, 1);
    vren_mixer_voice *quiet = m.voice(std::vector<uint8_t>(1000, 228));
    vren_mixer_voice *loud = m.voice(std::vector<uint8_t>(1000, 228));
    vren_mixer_voice *muted = m.voice(std::vector<uint8_t>(1000, 228));
    vren_mixer_voice_set_volume(quiet, 0x4000);
    vren_mixer_voice_set_volume(muted, 0);
    for (vren_mixer_voice *v : {quiet, loud, muted})
        vren_mixer_voice_play(v);
    m.mix();
    m.mix();
    EXPECT_EQ(m.at(0, 0), 46);  // only the loud voice's left side fits the budget
    EXPECT_EQ(m.at(0, 1), 0);
    for (vren_mixer_voice *v : {quiet, loud, muted})
        EXPECT_EQ(vren_mixer_voice_position(v), 200);
}

TEST(Mixer, VolumeChangeWaitsForZeroCrossing)
{
    // Three samples above silence, three below, looping; blocks of six.
    test_mixer m(6, 0, 0);
    vren_mixer_voice *v = m.voice({228, 228, 228, 28, 28, 28});
    vren_mixer_voice_set_loop(v, 1);
    vren_mixer_voice_play(v);
    m.mix();
    EXPECT_EQ(m.at(0), 95);
    EXPECT_EQ(m.at(3), -95);

    vren_mixer_voice_set_volume(v, 0x4000);  // level 15
    m.mix();
    const int want[6] = {95, 95, 95, -46, -46, -46};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(m.at(i), want[i]) << i;

    vren_mixer_voice_stop(v);  // fades out at the next crossing too
    m.mix();
    const int want_stop[6] = {46, 46, 46, 0, 0, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(m.at(i), want_stop[i]) << i;
    EXPECT_FALSE(v->flags & VREN_MIXER_PLAYING);
    m.mix();
    EXPECT_EQ(m.at(0), 0);
}

TEST(Mixer, RestartWaitsForZeroCrossing)
{
    // Values 10 apart so every sample reads back distinctly.
    test_mixer m(4, 0, 0);
    vren_mixer_voice *v = m.voice({138, 148, 158, 168, 118, 108, 98, 88});
    vren_mixer_voice_set_loop(v, 1);
    vren_mixer_voice_play(v);
    m.mix();  // plays 0..3
    vren_mixer_voice_play(v);
    m.mix();  // 4..7 are one run below silence: the whole block plays on
    EXPECT_EQ(m.at(0), vren_mixer_level_value(31, 118));
    EXPECT_EQ(m.at(3), vren_mixer_level_value(31, 88));
    m.mix();  // the block's end ended the wait: the restart has happened
    EXPECT_EQ(m.at(0), vren_mixer_level_value(31, 138));
    EXPECT_EQ(vren_mixer_voice_position(v), 4);
}

TEST(Mixer, RestartInTheMiddleOfARun)
{
    // The rest of the run above silence plays, then the sample starts over.
    test_mixer m(6, 0, 0);
    vren_mixer_voice *v = m.voice({228, 218, 28, 38, 208, 198});
    vren_mixer_voice_set_loop(v, 1);
    vren_mixer_voice_play(v);
    m.mix();
    v->left.position = 1;  // as if the voice were one sample further on
    vren_mixer_voice_play(v);
    m.mix();
    const uint8_t want[6] = {218, 228, 218, 28, 38, 208};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(m.at(i), vren_mixer_level_value(31, want[i])) << i;
    EXPECT_EQ(vren_mixer_voice_position(v), 5);
}

TEST(Mixer, RestartNearTheEndOfAOneShotIsKept)
{
    test_mixer m(4, 0, 0);
    vren_mixer_voice *v = m.voice({228, 228, 228, 228, 228, 228});
    vren_mixer_voice_play(v);
    m.mix();  // 0..3
    vren_mixer_voice_play(v);
    m.mix();  // 4, 5 reach the end during the fade: the restart goes on from 0
    EXPECT_TRUE(v->flags & VREN_MIXER_PLAYING);
    const int want[4] = {95, 95, 95, 95};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(m.at(i), want[i]) << i;
    EXPECT_EQ(vren_mixer_voice_position(v), 2);
}

TEST(Mixer, RingWrite)
{
    test_mixer m(4, 1, 0);
    vren_mixer_voice *v = m.voice(std::vector<uint8_t>(8, 0));
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(vren_mixer_voice_write(v, 5, five, 6), 1);  // wraps at the end
    const uint8_t want[8] = {3, 4, 5, 0, 0, 0, 1, 2};
    EXPECT_EQ(std::memcmp(v->sample->data, want, 8), 0);

    // Too long: the last 8 of 10 bytes, starting where they would have gone.
    const uint8_t ten[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    EXPECT_EQ(vren_mixer_voice_write(v, 10, ten, 3), 1);
    const uint8_t want_ten[8] = {15, 16, 17, 18, 19, 12, 13, 14};
    EXPECT_EQ(std::memcmp(v->sample->data, want_ten, 8), 0);

    EXPECT_EQ(vren_mixer_voice_write(v, 2, five, 8 * 3 + 1), 1);  // offset taken modulo the length
    EXPECT_EQ(v->sample->data[1], 1);
    EXPECT_EQ(vren_mixer_voice_write(v, 1, five, -1), 1);
    EXPECT_EQ(v->sample->data[7], 1);
    EXPECT_EQ(vren_mixer_voice_write(v, -1, five, 0), 0);
    EXPECT_EQ(vren_mixer_voice_write(v, 1, nullptr, 0), 0);
    EXPECT_EQ(vren_mixer_voice_write(v, 0, nullptr, 0), 1);
}

TEST(Mixer, RingWriteLongerThanTheVoice)
{
    test_mixer m(4, 1, 0);
    vren_mixer_voice *v = m.voice(std::vector<uint8_t>(32768, 128));
    std::vector<uint8_t> data(40000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i % 251);
    EXPECT_EQ(vren_mixer_voice_write(v, 40000, data.data(), 0), 1);
    // The last 32768 bytes, the first of them at (0 + 40000 - 32768) mod 32768.
    int start = 40000 - 32768;
    for (int k = 0; k < 32768; k++)
        ASSERT_EQ(v->sample->data[(start + k) % 32768], data[40000 - 32768 + k]) << k;
}

TEST(Mixer, CloneSharesTheSampleAndOutlivesTheOriginal)
{
    test_mixer m(8, 1, 0);
    vren_mixer_voice *v = m.voice(std::vector<uint8_t>(8, 228));
    vren_mixer_voice_set_loop(v, 1);
    vren_mixer_voice_set_pan(v, -0x8000);
    vren_mixer_voice_play(v);
    m.mix();
    vren_mixer_voice *c = vren_mixer_voice_clone(v);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->sample, v->sample);
    EXPECT_EQ(v->sample->refs, 2);
    EXPECT_EQ(c->flags, VREN_MIXER_LOOP | VREN_MIXER_STEREO);  // stopped
    EXPECT_EQ(c->left.level_used, 0);
    EXPECT_EQ(c->pan, -0x8000);

    m.forget(v);
    vren_mixer_voice_free(v);  // unlinks it while playing
    m.voices.push_back(c);
    m.mix();
    EXPECT_EQ(m.at(0, 0), 0);
    const uint8_t low[8] = {28, 28, 28, 28, 28, 28, 28, 28};
    vren_mixer_voice_write(c, 8, low, 0);
    vren_mixer_voice_play(c);
    m.mix();
    EXPECT_EQ(m.at(0, 0), -95);
    EXPECT_EQ(m.at(0, 1), 0);
}

TEST(Mixer, FreeingPlayingVoicesLeavesTheListsSound)
{
    test_mixer m(8, 1, 0);
    std::vector<vren_mixer_voice *> made;
    for (int i = 0; i < 5; i++) {
        vren_mixer_voice *v = m.voice(std::vector<uint8_t>(8, 228));
        vren_mixer_voice_set_loop(v, 1);
        vren_mixer_voice_play(v);
        made.push_back(v);
    }
    // Free from the middle, the head and the tail of the same level list.
    for (int index : {2, 4, 0}) {
        m.forget(made[index]);
        vren_mixer_voice_free(made[index]);
    }
    m.mix();
    EXPECT_EQ(m.at(0, 0), 92);  // two voices at level 15
}

}  // namespace
