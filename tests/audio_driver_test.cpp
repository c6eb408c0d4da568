// audio_driver_test.cpp: the two streaming drivers on SDL audio. The disk
// driver plays at real time into a file that holds exactly what was played,
// so the tests read back what a listener would have heard.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/log.h"
#include "support/test_support.h"

namespace {

// Picks a streaming driver with a VREN_OPTIONS string, plays voices through it for a stretch of
// wall-clock time, then closes it and measures the raw capture or searches the log. The
// environment has to be set before vren_audio_open, because the driver and the SDL device are
// chosen there. The helpers and the tests share audio and voices, and close_audio() must come
// before a capture is read so that the file is finished. Thresholds leave a wide margin for a busy
// machine. The last test uses SDL's dummy device, since it exercises the locking and not the
// sound.
class AudioDriver : public ::testing::Test {
protected:
    std::string dir, log_path, capture;
    vren_audio *audio = nullptr;
    // Voices made by voice() and still to be freed by close_audio().
    std::vector<vren_voice *> voices;

    // The log path is set before the log is reset, and the options are unset before theirs, so
    // that neither keeps a value from the shell or an earlier test. SDL takes its driver and
    // capture file from the environment when audio starts.
    void SetUp() override
    {
        dir = test_temp_dir();
        log_path = dir + "/audio.log";
        capture = dir + "/played.raw";
        setenv("VREN_LOGFILE", log_path.c_str(), 1);
        vren_log_reset_for_tests();
        unsetenv("VREN_OPTIONS");
        vren_options_reset();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    }
    // Closing here covers a test that an ASSERT ended early. The dummy driver is left selected so
    // that later tests in this process do not write a capture.
    void TearDown() override
    {
        close_audio();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("VREN_OPTIONS");
        vren_options_reset();
        vren_log_reset_for_tests();
    }
    // Voices go first, while the audio they were made from is still open. A second call finds an
    // empty list and a null pointer and does nothing, so a test may close early and TearDown()
    // again.
    void close_audio()
    {
        for (vren_voice *v : voices)
            vren_voice_free(v);
        voices.clear();
        if (audio)
            vren_audio_close(audio);
        audio = nullptr;
    }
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
    // Closing the log first puts what was written into the file before it is read; the reset lets
    // logging start again.
    std::string log_text()
    {
        vren_log_close();
        std::string text = test_read_file(log_path);
        vren_log_reset_for_tests();
        return text;
    }
    static void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(AudioDriver, LevelToHundredthsOfADecibel)
{
    // 0x3fff is about half of 0x7fff, so about 6.03 dB down. Levels outside the range clamp, -5 to
    // the -10000 floor and 0x9000 to full level.
    struct row {
        int level, mb;
    } rows[] = {{0, -10000}, {0x20, -6020}, {0x3fff, -603}, {0x7fff, 0}, {-5, -10000}, {0x9000, 0}};
    for (const row &r : rows)
        EXPECT_EQ(vren_dsound_level_to_mb(r.level), r.mb) << r.level;
}

TEST_F(AudioDriver, TheDeviceMixerPlaysVolumeAndPan)
{
    options("[waveout:no]");
    audio = vren_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(vren_audio_current, &vren_dsound_driver);
    vren_voice *v = voice(std::vector<uint8_t>(4096, 255));
    ASSERT_NE(v, nullptr);
    vren_voice_set_loop(v, 1);
    vren_voice_play(v);
    wait_ms(400);
    vren_voice_set_pan(v, -0x8000);  // full left
    wait_ms(400);
    close_audio();

    std::string bytes = test_read_file(capture);
    // At least 0.6 s of the 0.8 s played, at 4 bytes a frame (two 16-bit sides).
    ASSERT_GT(bytes.size(), 4u * 44100 * 6 / 10);
    const int16_t *s = reinterpret_cast<const int16_t *>(bytes.data());
    size_t frames = bytes.size() / 4;
    int centred = 0, left_only = 0;
    for (size_t i = 0; i < frames; i++) {
        int l = s[2 * i], r = s[2 * i + 1];
        // 255 is 127 above the silence at 128, or 127 x 256 = 32512 in 16 bits; centred, each side
        // gets about half, close to 16240. Full left gives nearly all of it to the left and
        // exactly 0 to the right.
        if (std::abs(l - 16240) <= 20 && std::abs(r - 16240) <= 20)
            centred++;
        if (l > 30000 && r == 0)
            left_only++;
    }
    // A quarter second of each 0.4 s phase is enough, which leaves room for start-up and the
    // change of pan.
    EXPECT_GT(centred, 44100 / 4);
    EXPECT_GT(left_only, 44100 / 4);
}

TEST_F(AudioDriver, DeviceMixerRingWritesWrap)
{
    options("[waveout:no]");
    audio = vren_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    // At the device's own 44100 a ring byte becomes one output frame, so the four bytes can be
    // found again in the capture.
    vren_voice *v = voice(std::vector<uint8_t>(4, 128), 44100);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(vren_voice_set_rate(v, 22050), 0);  // made with a rate: fixed
    // Ten bytes at 2: only the last four count, from (2 + 10 - 4) mod 4 = 0.
    std::vector<uint8_t> many(10, 128);
    // Bytes 6 to 9 are the ones kept, so this 0 lands on ring byte 3.
    many[9] = 0;
    vren_voice_write(v, 10, many.data(), 2);
    uint8_t loud = 255;
    vren_voice_write(v, 1, &loud, 4 * 1000 + 1);  // byte 1
    vren_voice_set_pan(v, 0);
    vren_voice_set_loop(v, 1);
    vren_voice_play(v);
    wait_ms(300);
    close_audio();
    std::string bytes = test_read_file(capture);
    const int16_t *s = reinterpret_cast<const int16_t *>(bytes.data());
    size_t frames = bytes.size() / 4;
    int pattern = 0;
    // The ring now holds 128, 255, 128, 0, heard on the left as 0, about half of full scale up, 0,
    // about half down. That repeats some 3300 times in 300 ms; frames i to i + 3 are compared.
    for (size_t i = 0; i + 4 < frames; i++)
        if (s[2 * i] == 0 && s[2 * i + 2] > 16000 && s[2 * i + 4] == 0 && s[2 * i + 6] < -16000)
            pattern++;
    EXPECT_GT(pattern, 1000);
}

TEST_F(AudioDriver, ALostDeviceIsReopenedAndVoicesResume)
{
    options("[waveout:no]");
    audio = vren_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    // Not looped and 176400 bytes long, so the position climbs without wrapping and its two
    // readings can be compared.
    vren_voice *v = voice(std::vector<uint8_t>(44100 * 4, 200));
    ASSERT_NE(v, nullptr);
    vren_voice_play(v);
    wait_ms(150);
    int before = vren_voice_position(v);
    EXPECT_GT(before, 0);
    SDL_CloseAudioDevice(vren_dsound_device());  // the device goes away
    uint8_t byte = 128;
    EXPECT_EQ(vren_voice_write(v, 1, &byte, 0), 1);  // reopens it
    EXPECT_NE(vren_dsound_device(), 0u);
    vren_audio_update(audio);
    wait_ms(150);
    // The test never plays the voice again, so a position past the old one means the driver itself
    // carried it over to the new device.
    EXPECT_GT(vren_voice_position(v), before);
}

TEST_F(AudioDriver, TheMixerThreadStreamsWithoutGaps)
{
    // Half a second queued ahead rides out a busy machine.
    options("[dsnd:no][sound-mixahead:500]");
    audio = vren_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(vren_audio_current, &vren_waveout_driver);
    std::vector<uint8_t> square(64);
    for (size_t i = 0; i < square.size(); i++)
        square[i] = i < 32 ? 255 : 0;
    vren_voice *v = voice(square);
    ASSERT_NE(v, nullptr);
    vren_voice_set_loop(v, 1);
    vren_voice_play(v);
    wait_ms(2000);
    close_audio();

    std::string bytes = test_read_file(capture);
    // Frames are 2 bytes here (8-bit stereo) at 22050, so this asks for 1.8 s of the 2 s.
    ASSERT_GT(bytes.size(), size_t(2 * 22050 * 18 / 10));
    // Silence before the first sound and after the last is left out; a 128 between them would be a
    // gap.
    size_t first = bytes.find_first_not_of(char(128)), last = bytes.find_last_not_of(char(128));
    ASSERT_NE(first, std::string::npos);
    int bad = 0, loud = 0;
    size_t first_bad = 0;
    // Rounded down to an even byte so that l and r come from the same frame.
    for (size_t i = first & ~size_t(1); i + 1 <= last; i += 2) {
        uint8_t l = uint8_t(bytes[i]), r = uint8_t(bytes[i + 1]);
        // A centred 255 comes out as 128 + 59 = 187 and a 0 as 128 - 59 = 69, equal on both sides,
        // so silence in the middle counts as bad.
        if (l != r || (l != 187 && l != 69))
            first_bad = bad++ ? first_bad : i;
        loud++;
    }
    EXPECT_EQ(bad, 0) << "first at byte " << first_bad << " of " << first << ".." << last << ": "
                      << int(uint8_t(bytes[first_bad])) << ", " << int(uint8_t(bytes[first_bad + 1]));
    // What was queued ahead at the close is dropped: at least 1 s of the
    // 2 s reached the device, all of it without a gap.
    EXPECT_GT(loud, 22050);
    std::string log = log_text();
    EXPECT_NE(log.find("Waveout rate: 22050"), std::string::npos);
    EXPECT_NE(log.find("Waveout mixahead: 500"), std::string::npos);
    EXPECT_EQ(log.find("Timeout"), std::string::npos);
}

TEST_F(AudioDriver, AStalledDeviceTimesOutAndCloseReturns)
{
    options("[dsnd:no][sound-mixahead:50]");
    audio = vren_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    wait_ms(100);
    // A paused device takes no more data, so fragments queued for it are not finished. The wait
    // that follows has to outlast the thread's own wait for a fragment.
    SDL_PauseAudioDevice(vren_waveout_device(), 1);
    wait_ms(1400);
    auto start = std::chrono::steady_clock::now();
    close_audio();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A hang guard, not a speed goal: the thread stops within one poll.
    EXPECT_LT(seconds, 1.0);
    // Read after the close, as the end line belongs to the thread's stopping.
    std::string log = log_text();
    EXPECT_NE(log.find("Audio thread: Timeout on fragment "), std::string::npos);
    EXPECT_NE(log.find("Audio thread end"), std::string::npos);
}

TEST_F(AudioDriver, RatesOutsideTheRangeUseTheDefault)
{
    for (const char *rate : {"0", "63", "500000"}) {
        options((std::string("[dsnd:no][sound-rate:") + rate + "]").c_str());
        audio = vren_audio_open(nullptr);
        ASSERT_NE(audio, nullptr) << rate;
        // Closed on each round because a second open fails while audio is open.
        close_audio();
        std::string log = log_text();
        EXPECT_NE(log.find(std::string("sound-rate ") + rate + " is outside"), std::string::npos) << rate;
        EXPECT_NE(log.find("Waveout rate: 22050"), std::string::npos) << rate;
    }
    options("[dsnd:no][sound-rate:44100]");
    audio = vren_audio_open(nullptr);
    ASSERT_NE(audio, nullptr);
    close_audio();
    EXPECT_NE(log_text().find("Waveout rate: 44100"), std::string::npos);
}

TEST_F(AudioDriver, WithoutADeviceTheGameIsSilent)
{
    // SDL has no driver of this name, so neither streaming driver can open a device.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(vren_audio_open(nullptr), nullptr);
    EXPECT_EQ(vren_audio_current, nullptr);
    EXPECT_NE(log_text().find("No audio driver opened, running without sound"), std::string::npos);
}

// The game thread changes voices while the device or the mixer thread
// reads them (run it under ThreadSanitizer to see the locking hold).
TEST_F(AudioDriver, VoicesChangeWhileTheDriversPlay)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Each string turns one driver off, which leaves the other to be opened.
    for (const char *driver : {"[waveout:no]", "[dsnd:no]"}) {
        options(driver);
        audio = vren_audio_open(nullptr);
        ASSERT_NE(audio, nullptr) << driver;
        std::vector<uint8_t> bytes(2048);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = uint8_t(i * 7);
        for (int i = 0; i < 32; i++) {
            vren_voice *v = voice(bytes);
            ASSERT_NE(v, nullptr);
            vren_voice_set_loop(v, 1);
            vren_voice_play(v);
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        for (int round = 0; std::chrono::steady_clock::now() < end; round++) {
            for (size_t i = 0; i < voices.size(); i++) {
                vren_voice *v = voices[i];
                // The masks keep the arguments in range, volume 0 to 0x7fff and pan -0x8000 to
                // 0x7fff, while the multipliers spread the voices apart.
                vren_voice_set_volume(v, (round * 997 + int(i) * 131) & 0x7fff);
                vren_voice_set_pan(v, ((round * 613 + int(i) * 17) & 0xffff) - 0x8000);
                // 11025 to 35025 in seven steps; the voices were made with rate 0, so their rate
                // is not fixed.
                vren_voice_set_rate(v, 11025 + (round % 7) * 4000);
                // Writes ahead of the play position, at times past the end of the ring: from
                // position 2000 it starts at 2512 mod 2048 = 464.
                vren_voice_write(v, 64, bytes.data(), vren_voice_position(v) + 512);
                // About a fifth of the voices are played again in a round, while they are still
                // looping.
                if ((round + int(i)) % 5 == 0)
                    vren_voice_play(v);
            }
            vren_audio_update(audio);
        }
        close_audio();
    }
}

} // namespace
