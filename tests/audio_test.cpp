// audio_test.cpp: choosing the audio driver, the wrappers, and the readback
// driver that the shell records audio through (one block per tick).
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/mixer.h"
#include "support/test_support.h"

namespace {

// Drives the mixer through the readback driver, where sound moves on when vren_audio_read_block is
// called and not with the clock, so positions and bytes can be checked exactly. A typical test
// sets any options first, opens audio, makes voices from it and reads blocks; others check how
// opening and the wrappers fail. The fixture keeps the open audio and the voices, frees the voices
// before closing, and then checks that no driver is left current.
const int record_rate = 88320;   // one 690-sample block per tick of 1/128 s
// Samples a side; a block of stereo bytes is twice this, 1380 bytes.
const int record_block = 690;

class Audio : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("VREN_OPTIONS");
        vren_options_reset();
        log_path = test_temp_dir() + "/audio.log";
        setenv("VREN_LOGFILE", log_path.c_str(), 1);
        vren_log_reset_for_tests();
    }
    // Also runs after opens that failed, when audio is null and the check shows that nothing
    // stayed current.
    void TearDown() override
    {
        for (vren_voice *voice : voices)
            vren_voice_free(voice);
        if (audio)
            vren_audio_close(audio);
        EXPECT_EQ(vren_audio_current, nullptr);
        unsetenv("VREN_OPTIONS");
        unsetenv("VREN_LOGFILE");
        vren_options_reset();
        vren_log_reset_for_tests();
    }
    // Call it before opening audio, as the tests look for the effect of an option in the open
    // itself.
    void options(const char *text)
    {
        setenv("VREN_OPTIONS", text, 1);
        vren_options_reset();
    }
    vren_voice *voice(const std::vector<uint8_t> &bytes, int rate = 0)
    {
        vren_voice *v = vren_voice_new(audio, int(bytes.size()), bytes.data(), rate);
        if (v)
            voices.push_back(v);
        return v;
    }
    std::string log_path;
    vren_audio *audio = nullptr;
    // Freed by TearDown(), so a test that frees a voice itself must take it out of here.
    std::vector<vren_voice *> voices;
};

TEST_F(Audio, ReadbackBlocksAreOneTickOfStereoBytes)
{
    audio = vren_audio_open_readback(nullptr, record_rate, record_block);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(vren_audio_current, &vren_readback_driver);
    // The pointer from the readback driver is a vren_mixer_block underneath, so its settings can
    // be read through the cast.
    const vren_mixer_block *block = reinterpret_cast<const vren_mixer_block *>(audio);
    EXPECT_EQ(block->rate, record_rate);
    EXPECT_EQ(block->length, record_block);
    EXPECT_EQ(block->stereo, 1);
    EXPECT_EQ(block->bits16, 0);
    EXPECT_EQ(block->max_sides, 16);
    EXPECT_EQ(vren_audio_update(audio), 1);

    // With nothing playing, both channels of the whole block are silence.
    const uint8_t *bytes = vren_audio_read_block(audio);
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 2 * record_block; i++)
        ASSERT_EQ(bytes[i], 128) << i;

    std::string log = test_read_file(log_path);
    EXPECT_NE(log.find("Opening readback audio...\n"), std::string::npos);
    EXPECT_NE(log.find("Audio opened!\n"), std::string::npos);
}

TEST_F(Audio, ReadsAdvancePlayingVoicesByWholeBlocks)
{
    audio = vren_audio_open_readback(nullptr, record_rate, record_block);
    ASSERT_NE(audio, nullptr);
    // Made with rate 0, so it plays at the block's rate, one byte a sample: 2 x 690 = 1380 after
    // two reads. The other voice, at twice the rate, reaches 2760.
    vren_voice *once = voice(std::vector<uint8_t>(32768, 200));
    vren_voice *twice = voice(std::vector<uint8_t>(32768, 200));
    vren_voice_set_rate(twice, 2 * record_rate);
    vren_voice_play(once);
    vren_voice_play(twice);
    vren_audio_read_block(audio);
    const uint8_t *bytes = vren_audio_read_block(audio);
    EXPECT_EQ(vren_voice_position(once), 2 * record_block);
    EXPECT_EQ(vren_voice_position(twice), 4 * record_block);
    // Two centred voices 72 above silence: 2 x floor(71 x 15 / 32) each side.
    EXPECT_EQ(bytes[0], 128 + 66);
    // The right side of the last frame, so the level holds to the end of the block.
    EXPECT_EQ(bytes[2 * record_block - 1], 128 + 66);
}

TEST_F(Audio, StreamingThroughALoopingVoice)
{
    // The engine sound's way: silence, rate 0, volume 0, loop, play, then
    // every frame set the volume and write ahead of the position.
    audio = vren_audio_open_readback(nullptr, record_rate, record_block);
    ASSERT_NE(audio, nullptr);
    vren_voice *v = voice(std::vector<uint8_t>(32768, 128));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(vren_voice_set_volume(v, 0), 1);
    EXPECT_EQ(vren_voice_set_loop(v, 1), 1);
    EXPECT_EQ(vren_voice_play(v), 1);
    // Volume 0 does not hold a voice still: this silent block moves it on by 690 bytes.
    vren_audio_read_block(audio);
    int position = vren_voice_position(v);
    EXPECT_EQ(position, record_block);

    std::vector<uint8_t> chunk(record_block, 28);
    // Written at the position, the chunk covers exactly the next block. Its 28 is 100 below
    // silence and, panned full right, comes out as 95 below on the right and as nothing on the
    // left.
    EXPECT_EQ(vren_voice_write(v, int(chunk.size()), chunk.data(), position), 1);
    EXPECT_EQ(vren_voice_set_volume(v, 0x7fff), 1);
    EXPECT_EQ(vren_voice_set_pan(v, 0x7fff), 1);
    const uint8_t *bytes = vren_audio_read_block(audio);
    for (int i = 0; i < record_block; i++) {
        ASSERT_EQ(bytes[2 * i], 128) << i;
        ASSERT_EQ(bytes[2 * i + 1], 128 - 95) << i;
    }
}

TEST_F(Audio, SoundChannelsOptionLimitsTheMix)
{
    options("[sound-channels:1]");
    audio = vren_audio_open_readback(nullptr, record_rate, record_block);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(reinterpret_cast<const vren_mixer_block *>(audio)->max_sides, 1);
    // Both voices are 100 above silence and each is panned to one side, so the mix has two sides
    // for a budget of one. The right voice is at half volume and is the one dropped.
    vren_voice *left = voice(std::vector<uint8_t>(1000, 228));
    vren_voice *right = voice(std::vector<uint8_t>(1000, 228));
    vren_voice_set_pan(left, -0x8000);
    vren_voice_set_pan(right, 0x7fff);
    vren_voice_set_volume(right, 0x4000);
    vren_voice_play(left);
    vren_voice_play(right);
    const uint8_t *bytes = vren_audio_read_block(audio);
    EXPECT_EQ(bytes[0], 128 + 95);
    EXPECT_EQ(bytes[1], 128);  // the quieter side is over the budget
}

TEST_F(Audio, CloneAndFreeThroughTheWrappers)
{
    audio = vren_audio_open_readback(nullptr, record_rate, record_block);
    ASSERT_NE(audio, nullptr);
    // 44160 is half the block's rate, which is why each byte becomes two.
    vren_voice *v = voice(std::vector<uint8_t>(100, 228), 44160);  // converted to 200 bytes
    ASSERT_NE(v, nullptr);
    vren_voice *c = vren_voice_clone(v);
    ASSERT_NE(c, nullptr);
    vren_voice_set_loop(c, 1);
    vren_voice_play(c);
    vren_voice_free(v);
    // v is already freed and is the sole entry, so it must go before TearDown() frees it again;
    // the clone takes its place.
    voices.erase(voices.begin());
    voices.push_back(c);
    vren_audio_read_block(audio);
    // 690 = 3 x 200 + 90, so the clone has looped three times and stands at 90. It plays on
    // although the voice it came from is gone.
    EXPECT_EQ(vren_voice_position(c), record_block % 200);
    EXPECT_EQ(vren_voice_stop(c), 1);
    vren_audio_read_block(audio);
    EXPECT_EQ(vren_voice_position(c), 0);
}

TEST_F(Audio, OpenFailsWhileAudioIsOpen)
{
    audio = vren_audio_open_readback(nullptr, record_rate, record_block);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(vren_audio_open(nullptr), nullptr);
    EXPECT_EQ(vren_audio_current, &vren_readback_driver);  // unchanged
}

TEST_F(Audio, NoStreamingDriverMeansSilence)
{
    // Each option rules out one of the two streaming drivers, and the readback driver is not tried
    // in their place.
    options("[dsnd:no][waveout:no]");
    EXPECT_EQ(vren_audio_open(nullptr), nullptr);
    EXPECT_EQ(vren_audio_current, nullptr);
}

TEST_F(Audio, ReadbackOpenOnlyThroughOpenReadback)
{
    // This call has no way to pass a rate or a block length, which the readback driver needs.
    EXPECT_EQ(vren_readback_driver.open(nullptr), nullptr);
}

TEST_F(Audio, BadReadbackSizesFail)
{
    EXPECT_EQ(vren_audio_open_readback(nullptr, 0, record_block), nullptr);
    EXPECT_EQ(vren_audio_open_readback(nullptr, record_rate, 0), nullptr);
    EXPECT_EQ(vren_audio_open_readback(nullptr, record_rate, -690), nullptr);
    // At two bytes a sample this would be 2^31 bytes, one more than a 32-bit int can hold.
    EXPECT_EQ(vren_audio_open_readback(nullptr, record_rate, 1 << 30), nullptr);
    EXPECT_EQ(vren_audio_current, nullptr);
}

TEST_F(Audio, ReopensAfterClose)
{
    audio = vren_audio_open_readback(nullptr, 22050, 100);
    ASSERT_NE(audio, nullptr);
    vren_audio_close(audio);
    EXPECT_EQ(vren_audio_current, nullptr);
    // The result replaces the closed pointer, with null on failure, so TearDown() does not close
    // the first one twice.
    audio = vren_audio_open_readback(nullptr, 44100, 345);
    ASSERT_NE(audio, nullptr);
    const uint8_t *bytes = vren_audio_read_block(audio);
    ASSERT_NE(bytes, nullptr);
    // The last of 690 bytes; the first open's block had only 200, so the new size has been taken
    // up.
    EXPECT_EQ(bytes[2 * 345 - 1], 128);
}

TEST_F(Audio, WrappersWithoutADriverFail)
{
    uint8_t byte = 128;
    // With null handles these wrappers return 0 or null, and the free and the close accept null.
    EXPECT_EQ(vren_audio_update(nullptr), 0);
    EXPECT_EQ(vren_audio_read_block(nullptr), nullptr);
    EXPECT_EQ(vren_voice_new(nullptr, 1, &byte, 0), nullptr);
    EXPECT_EQ(vren_voice_play(nullptr), 0);
    EXPECT_EQ(vren_voice_position(nullptr), 0);
    EXPECT_EQ(vren_voice_write(nullptr, 1, &byte, 0), 0);
    vren_voice_free(nullptr);
    vren_audio_close(nullptr);
}

}  // namespace
