// engine_sound_test.cpp: engine descriptions, their files, and the synthesis
// that streams each rider's engine into its voice.
#include "render/engine_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/msg.h"
#include "platform/audio.h"
#include "platform/log.h"
#include "platform/mixer.h"
#include "render/scene.h"
#include "support/data_fixture.h"
#include "world/bike_info.h"

namespace {

// Puts engine sounds through their whole path: a ".braap" text is read into a template, sound
// tables are loaded for it, and updates synthesise samples into a ring that feeds a mixer voice.
// Tests fill an engine_sound_source, pass it to engine_sound_update_source with the shared static
// sound, then check that sound's fields, its ring or its voice. Tests that need a voice call
// open_audio before engine_sound_init; the others run with no device, so the play position stays
// at 0. TearDown undoes this in order: the sound, the device, then the tables that descriptions
// point to.
class EngineSound : public test_data_fixture {
protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
        msg_ring_clear();
        render_camera_state = {};
        // Elements 0, 4 and 8 are the diagonal of the 3 by 3 rotation, so the camera axes match
        // the world axes: +x is to the right and -z is ahead. Left all zero, the matrix would give
        // no direction to pan by.
        for (int i = 0; i < 3; i++)
            render_camera_state.rotation[i * 4] = 1;
    }
    void TearDown() override
    {
        // The sound goes first because its voice belongs to the device closed next. Tests that
        // never call engine_sound_init get here too, with a sound that is zeroed or already
        // released.
        engine_sound_release(&sound);
        if (audio)
            vren_audio_close(audio);
        // The global still holds the pointer to the closed device; without this, engine_sound_init
        // in the next test would use it.
        engine_sound_device = nullptr;
        engine_sound_free_tables();
        test_data_fixture::TearDown();
    }
    // A template with every tap reset, as a ".braap" file starts.
    engine_sound_template braap(const std::string &text)
    {
        // A copy by value, so the statements read below change only this template and not the
        // built-in one other tests compare with.
        engine_sound_template d = *engine_sound_builtin(0);
        // Gain 0 over taps 0 to 15 silences the built-in pipe, so a nonzero gain seen later can
        // only come from a pipe statement in the text.
        engine_sound_set_pipe(&d, 1, 1, 0, 0, 15);
        file_stream *f = file_open_memory(text.data(), text.size(), 0);
        engine_sound_read_braap(&d, f);
        file_close(f);
        return d;
    }
    // Stores 16-bit samples low byte first, whatever the host's byte order: 1000 is 0x03e8 and
    // becomes e8 03. The cast to uint16_t makes the shift bring in zeros for negative values, so
    // -20000, or 0xb1e0, becomes e0 b1.
    void write_samples(const std::string &name, const std::vector<int16_t> &values)
    {
        std::string bytes;
        for (int16_t v : values) {
            bytes += char(uint16_t(v) & 0xff);
            bytes += char(uint16_t(v) >> 8);
        }
        // A failed ASSERT returns from this helper only; the calling test goes on and fails later,
        // when the table misses its samples.
        ASSERT_TRUE(test_write_file(game + name, bytes));
    }
    // The readback driver, so voices exist and the mixer moves them.
    void open_audio()
    {
        // 690 is the block length that StreamsTheEngineIntoTheVoice relies on when it takes 2 *
        // 690 bytes from each block.
        audio = vren_audio_open_readback(nullptr, 88320, 690);
        ASSERT_NE(audio, nullptr);
        // engine_sound_init takes its voice from this global, so open_audio has to come before it.
        engine_sound_device = audio;
    }
    // Valid only after open_audio and engine_sound_init: the cast relies on the readback driver's
    // voices being mixer voices.
    vren_mixer_voice *mixer_voice() { return reinterpret_cast<vren_mixer_voice *>(sound.voice); }

    // One static object shared by the tests, zeroed at program start. A test must call
    // engine_sound_init before using it, or it sees what the test before left.
    static engine_sound sound;
    vren_audio *audio = nullptr;
};
engine_sound EngineSound::sound;

// 1 when a message line since the last msg_ring_clear contains text.
int message_seen(const char *text)
{
    // msg_ring_next can pass MSG_RING_LINES once the ring has wrapped, so the second bound keeps
    // the index inside the array; by then every slot holds a line.
    for (int i = 0; i < msg_ring_next && i < MSG_RING_LINES; i++)
        if (strstr(msg_ring[i], text))
            return 1;
    return 0;
}

// The value initialisation leaves position, velocity and torque at zero; tests set those they need
// afterwards.
engine_sound_source at_rest(float rpm, float throttle = 0)
{
    engine_sound_source s{};
    s.rpm = rpm;
    s.throttle = throttle;
    return s;
}

TEST_F(EngineSound, BuiltInFourStrokePipeTaps)
{
    // These are the delays in samples, while the template stores 0x8000 minus the delay: tap 0 has
    // 386 and is stored as 32382. The sixteen gains of -0.053125 add up to -0.85.
    const int delays[16] = {386, 382, 377, 373, 368, 363, 359, 354, 349, 345, 340, 335, 330, 325, 320, 315};
    const engine_sound_template *d = engine_sound_builtin(0);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(d->delays[i], 0x8000 - delays[i]) << "tap " << i;
        EXPECT_FLOAT_EQ(d->gains[i], -0.053125f) << "tap " << i;
    }
}

TEST_F(EngineSound, PipeStatements)
{
    // The third number is the gain and the last two are the first and last tap, so 4 4 sets tap 4
    // alone and the others keep the zero gain given by braap.
    engine_sound_template one = braap("pipe 2 1 -0.5 4 4\n");
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(one.gains[i], i == 4 ? -0.5f : 0.0f) << "tap " << i;
    EXPECT_EQ(one.delays[4], 32614);  // delay 154

    // A last tap below the first does not swap the two or fill taps 3 to 9: only the first one
    // named, tap 9, is set.
    engine_sound_template swapped = braap("pipe 2 1 -0.5 9 3\n");
    for (int i = 0; i < 16; i++)
        EXPECT_FLOAT_EQ(swapped.gains[i], i == 9 ? -0.5f : 0.0f) << "tap " << i;

    // Without a pipe statement every tap stays silent.
    engine_sound_template none = braap("minrpm 1500\n");
    for (float g : none.gains)
        EXPECT_EQ(g, 0.0f);
    EXPECT_FLOAT_EQ(none.min_rpm, 1500);

    // A pipe longer than the ring holds reads no further back than it.
    engine_sound_template longest = braap("pipe 900 0 -0.5\n");
    // The stored value is 0x8000 minus the delay, so 1 stands for the longest delay, 32767
    // samples, and 0x7fff for the shortest, 1 sample.
    for (int i = 0; i < 16; i++) {
        EXPECT_GE(longest.delays[i], 1);
        EXPECT_LT(longest.delays[i], 0x8000);
    }
}

TEST_F(EngineSound, AbsurdNumbersAreRefused)
{
    // Each row holds one bad statement, either not finite or finite but far out of range. All the
    // fields are checked for every row, since a refused statement must change nothing, even when
    // only one number in its list is bad, as in "bias 1 nan 3".
    struct row {
        const char *line;
    } rows[] = {{"minrpm nan\n"}, {"minrpm inf\n"}, {"minrpm 1e30\n"}, {"lowtorque -inf\n"},
                {"pipe nan\n"},   {"bias 1 nan 3\n"}, {"scale 1e9\n"}};
    for (const row &r : rows) {
        engine_sound_template d = braap(r.line);
        const engine_sound_template *base = engine_sound_builtin(0);
        EXPECT_EQ(d.min_rpm, base->min_rpm) << r.line;
        EXPECT_EQ(d.low_torque, base->low_torque) << r.line;
        EXPECT_EQ(d.bias_count, 1) << r.line;
        EXPECT_EQ(d.scale_count, 1) << r.line;
        for (float g : d.gains)
            EXPECT_EQ(g, 0.0f) << r.line;
    }
    // Lists take the place of the built-in one-entry lists instead of adding to them, so three
    // numbers give a count of 3 and a bare "scale" gives 0.
    engine_sound_template lists = braap("bias 1 2 3\nscale\n");
    EXPECT_EQ(lists.bias_count, 3);
    EXPECT_EQ(lists.scale_count, 0);  // emptied; init turns it into (1)
}

TEST_F(EngineSound, SoundTableRemapAndErrors)
{
    write_samples("cell.raw", std::vector<int16_t>(400, 1000));
    // After the row and column counts come the row keys, the column keys and one line per cell:
    // remap entries closed by -1, the segment count and the sample file. With 4 segments, 7
    // becomes 7 mod 4 = 3, and -5, for which C's % gives -1, becomes 3 as well.
    ASSERT_TRUE(test_write_file(game + "good.st", "SOUNDTABLE 1 1\n3000\n0\n7 -5 -1 4 @cell.raw\n"));
    soundtable *t = engine_sound_load_table("@good.st");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->cells[0].remap_count, 2);
    EXPECT_EQ(t->cells[0].remap[0], 3);
    EXPECT_EQ(t->cells[0].remap[1], 3);  // non-negative modulo
    EXPECT_EQ(t->cells[0].sample_count, 400);
    EXPECT_NEAR(t->cells[0].samples[0], 1000 / 32768.0, 1e-6);
    // The same pointer comes back for the same name, so tables are shared between descriptions and
    // freed together by engine_sound_free_tables, not by whoever loaded them.
    EXPECT_EQ(engine_sound_load_table("@good.st"), t);  // loaded once

    struct row {
        // A null message means that only the failed load is checked. The rows cover zero segments,
        // a missing second sample file, a remap entry that is no number, zero rows and a key that
        // is not finite. The pair in a message is the row and column of the cell.
        const char *name, *text, *message;
    } rows[] = {
        {"zero.st", "SOUNDTABLE 1 1\n3000\n0\n-1 0 @cell.raw\n", "(0, 0) Error reading '@cell.raw'"},
        {"missing.st", "SOUNDTABLE 1 2\n3000\n0 1\n-1 2 @cell.raw\n-1 2 @nothing.raw\n",
         "(0, 1) Error reading '@nothing.raw'"},
        {"remap.st", "SOUNDTABLE 1 1\n3000\n0\n2 x -1 2 @cell.raw\n", "(0, 0) Bad remap entry"},
        {"header.st", "SOUNDTABLE 0 1\n", nullptr},
        {"keys.st", "SOUNDTABLE 2 1\n3000 nan\n0\n", nullptr},
    };
    for (const row &r : rows) {
        ASSERT_TRUE(test_write_file(game + r.name, r.text));
        // Cleared for each row, so a message left by the row before cannot satisfy the check.
        msg_ring_clear();
        EXPECT_EQ(engine_sound_load_table((std::string("@") + r.name).c_str()), nullptr) << r.name;
        if (r.message) {
            EXPECT_TRUE(message_seen(r.message)) << r.name;
        }
    }

    // A table that fails keeps the description's previous one.
    msg_ring_clear();
    engine_sound_template d = braap("soundtable @good.st\nsoundtable @zero.st\n");
    EXPECT_EQ(d.table, t);
    EXPECT_TRUE(message_seen("Error reading '@zero.st'"));

    // Names in a ".braap" file and in a table are data names, the '@' added
    // when missing; names that leave the data folders are refused.
    EXPECT_EQ(braap("soundtable good.st\n").table, t);
    ASSERT_TRUE(test_write_file(game + "plain.st", "SOUNDTABLE 1 1\n3000\n0\n-1 1 cell.raw\n"));
    EXPECT_NE(engine_sound_load_table("@plain.st"), nullptr);
    msg_ring_clear();
    EXPECT_EQ(braap("soundtable ../game/good.st\n").table, engine_sound_builtin(0)->table);
    EXPECT_TRUE(message_seen("Warning: refused data name '../game/good.st'"));
}

TEST_F(EngineSound, OversizedSampleFilesAreRefused)
{
    // One sample over the limit, so the test pins the exact bound.
    write_samples("huge.raw", std::vector<int16_t>(ENGINE_SOUND_MAX_SAMPLES + 1, 0));
    write_samples("odd.raw", {});
    ASSERT_TRUE(test_write_file(game + "huge.st", "SOUNDTABLE 1 1\n0\n0\n-1 1 @huge.raw\n"));
    // One byte is not a whole 16-bit sample, so the file is refused instead of being rounded down
    // to no samples.
    ASSERT_TRUE(test_write_file(game + "odd.raw", "x"));
    ASSERT_TRUE(test_write_file(game + "odd.st", "SOUNDTABLE 1 1\n0\n0\n-1 1 @odd.raw\n"));
    EXPECT_EQ(engine_sound_load_table("@huge.st"), nullptr);
    EXPECT_EQ(engine_sound_load_table("@odd.st"), nullptr);
}

TEST_F(EngineSound, SampleCountsCatchUpAfterTheStart)
{
    engine_sound_init(&sound, nullptr, nullptr);  // no audio: position 0
    int counts[4];
    engine_sound_source source = at_rest(1000);
    for (int &c : counts) {
        engine_sound_update_source(&source, &sound, 1);
        c = sound.last_count;
    }
    // With the play position fixed at 0 the updates can only fill ahead of it: 8820 + 8820 + 8513
    // = 26153 samples, and then there is no room to write more, so the fourth update adds nothing.
    EXPECT_EQ(counts[0], 8820);
    EXPECT_EQ(counts[1], 8820);
    EXPECT_EQ(counts[2], 8513);
    EXPECT_EQ(counts[3], 0);
}

TEST_F(EngineSound, FiringFrequencyFollowsTheEngine)
{
    // At 44100 samples a second, 50 Hz takes 882 samples a period; 2^24 / 882 is 19021.8, rounded
    // to 19022.
    EXPECT_EQ(engine_sound_phase_step(50), 19022);
    // The rows cover a plain value and three limits. 6000 rpm gives 6000 * 0.5 / 60 = 50 Hz, one
    // firing every second turn. 600 rpm is raised to min_rpm first, giving 8.33 Hz. 0 rpm with a
    // minimum of 100 would give 0.83 Hz and is held at 5. The last is held at 22050, half the
    // sample rate.
    struct row {
        float rpm, min_rpm, hz;
    } rows[] = {{6000, 1000, 50}, {600, 1000, 1000 * 0.5f / 60}, {0, 100, 5}, {1e9f, 1000, 22050}};
    for (const row &r : rows) {
        engine_sound_init(&sound, nullptr, nullptr);
        // Set after engine_sound_init, which fills desc. Giving previous_rpm the same value as the
        // source means the update sees no change of engine speed.
        sound.desc.min_rpm = r.min_rpm;
        sound.previous_rpm = r.rpm;
        engine_sound_source source = at_rest(r.rpm);
        engine_sound_update_source(&source, &sound, 1);
        EXPECT_NEAR(sound.firing_hz, r.hz, 1e-3) << r.rpm;
        for (float x : sound.ring)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_F(EngineSound, EqualTorquesGiveNoLoad)
{
    engine_sound_init(&sound, nullptr, nullptr);
    // With both ends of the torque range equal, scaling the torque between them would be 0 / 0;
    // the load has to come out as 0, and no NaN may reach the ring.
    sound.desc.low_torque = sound.desc.high_torque = 3;
    engine_sound_source source = at_rest(6000);
    source.torque = 3;
    engine_sound_update_source(&source, &sound, 1);
    // Load 0 falls on column 0 alone (the one row is the upper row).
    EXPECT_FLOAT_EQ(sound.voices[1].gain, 1);
    EXPECT_FLOAT_EQ(sound.voices[2].gain + sound.voices[3].gain, 0);
    for (float x : sound.ring)
        ASSERT_TRUE(std::isfinite(x));
}

TEST_F(EngineSound, ReadIndexStaysInsideItsCell)
{
    // Short cells of one sample per segment: any overrun reads outside.
    write_samples("tiny.raw", {20000, -20000, 12000});
    ASSERT_TRUE(test_write_file(game + "tiny.st", "SOUNDTABLE 2 1\n1000 9000\n0\n2 -1 3 @tiny.raw\n-1 1 @tiny.raw\n"));
    soundtable *t = engine_sound_load_table("@tiny.st");
    ASSERT_NE(t, nullptr);
    engine_sound_init(&sound, nullptr, nullptr);
    sound.desc.table = t;
    for (int frame = 0; frame < 40; frame++) {
        // Without a device the play position never moves, and updates would soon write nothing, as
        // in SampleCountsCatchUpAfterTheStart. Moving the write position by hand keeps them
        // writing; the mask wraps it inside the ring.
        sound.write_position = (sound.write_position + 20000) & (ENGINE_SOUND_RING - 1);
        // The speed runs through 0, 2500 and so on to 15000, then drops back to 0. That covers
        // speeds below, between and above the row keys 1000 and 9000, and a sudden change from one
        // frame to the next.
        engine_sound_source source = at_rest(float(frame % 7) * 2500, 1);
        engine_sound_update_source(&source, &sound, 1);
        for (const engine_sound_voice &v : sound.voices) {
            if (v.cell && v.step > 0) {
                // The low 10 bits of phase are a fraction, so phase / 1024 is a sample index.
                // Phase has already moved on by one step, which is taken off again to get the last
                // position read.
                EXPECT_LE(v.phase / 1024 - v.step / 1024, v.cell->sample_count);
            }
        }
    }
    for (float x : sound.ring)
        ASSERT_TRUE(std::isfinite(x));
}

TEST_F(EngineSound, ListenerSetsVolumePanAndRate)
{
    open_audio();
    // The volumes fit 32767 * 48 / (47 + distance): 1 ft gives 32767, 10 ft 27593 and 49 ft 16383.
    // The rates fit a speed of sound of 1140.63 ft/s: approaching at a tenth of it gives 44100 /
    // 0.9 = 49000, receding 44100 / 1.1 = 40091. A source faster than sound, or a listener speed
    // no camera could really have, leaves the rate at 44100.
    struct row {
        const char *what;
        double position[3], velocity[3];
        float listener_velocity[3];
        int volume, pan, rate_low, rate_high;
    } rows[] = {
        {"close", {0, 0, -1}, {0, 0, 0}, {0, 0, 0}, 32767, 0, 44100, 44100},
        {"49 ft", {0, 0, -49}, {0, 0, 0}, {0, 0, 0}, 16383, 0, 44100, 44100},
        {"right", {10, 0, 0}, {0, 0, 0}, {0, 0, 0}, 27593, 32767, 44100, 44100},
        {"left", {-10, 0, 0}, {0, 0, 0}, {0, 0, 0}, 27593, -32767, 44100, 44100},
        {"approaching", {0, 0, -49}, {0, 0, 114.063}, {0, 0, 0}, 16383, 0, 48900, 49100},
        {"above sound", {0, 0, -49}, {0, 0, 1200}, {0, 0, 0}, 16383, 0, 44100, 44100},
        {"camera cut", {0, 0, -49}, {0, 0, 0}, {0, 0, 1e30f}, 16383, 0, 44100, 44100},
        {"receding", {0, 0, -49}, {0, 0, -114.063}, {0, 0, 0}, 16383, 0, 40000, 40200},
    };
    for (const row &r : rows) {
        engine_sound_init(&sound, nullptr, nullptr);
        engine_sound_source source = at_rest(1000, 1);
        memcpy(source.position, r.position, sizeof r.position);
        memcpy(source.velocity, r.velocity, sizeof r.velocity);
        memcpy(render_camera_state.velocity, r.listener_velocity, sizeof r.listener_velocity);
        engine_sound_update_source(&source, &sound, 1);
        vren_mixer_voice *v = mixer_voice();
        ASSERT_NE(v, nullptr);
        EXPECT_NEAR(v->volume, r.volume, 1) << r.what;
        EXPECT_NEAR(v->pan, r.pan, 1) << r.what;
        EXPECT_GE(v->play_rate, r.rate_low) << r.what;
        EXPECT_LE(v->play_rate, r.rate_high) << r.what;
    }
}

TEST_F(EngineSound, StreamsTheEngineIntoTheVoice)
{
    open_audio();
    engine_sound_init(&sound, nullptr, nullptr);
    ASSERT_NE(sound.voice, nullptr);
    engine_sound_source source = at_rest(4000, 1);
    // Two feet ahead of the listener, so the voice plays near full volume.
    source.position[2] = -2;
    std::vector<uint8_t> out;
    for (int tick = 0; tick < 256; tick++) {
        // One update serves four blocks, so the ring must hold enough samples ahead to keep the
        // voice fed between updates.
        if (tick % 4 == 0)
            engine_sound_update_source(&source, &sound, 1);
        const uint8_t *block = vren_audio_read_block(audio);
        out.insert(out.end(), block, block + 2 * 690);
    }
    int loud = 0;
    // The output is unsigned 8-bit, where silence lies around 128; a byte counts as loud when it
    // is more than 10 away from that.
    for (uint8_t b : out)
        loud += b < 118 || b > 138;
    EXPECT_GT(loud, 1000);
}

TEST_F(EngineSound, ConsolePipeIsBounded)
{
    // Works on the global array, because engine_sound_pipe finds its engine by index.
    engine_sound_init(&engine_sounds[3], nullptr, nullptr);
    EXPECT_EQ(engine_sound_pipe(3, 2, 1, -0.5f, 4, 4), 1);
    EXPECT_EQ(engine_sounds[3].desc.delays[4], 32614);
    // An index out of range, a value that is not finite or a huge gain returns 0, and the index
    // has to be checked before the array is touched.
    EXPECT_EQ(engine_sound_pipe(160, 2, 1, -0.5f, 4, 4), 0);
    EXPECT_EQ(engine_sound_pipe(-1, 2, 1, -0.5f, 4, 4), 0);
    EXPECT_EQ(engine_sound_pipe(3, NAN, 1, -0.5f, 4, 4), 0);
    EXPECT_EQ(engine_sound_pipe(3, 2, 1, 1e9f, 4, 4), 0);
    // TearDown releases only the fixture's own sound, so this one has to be released here.
    engine_sound_release(&engine_sounds[3]);
}

// Runs against the generated data folder instead of files written by the test, and skips where
// that has not been built.
class EngineSoundData : public EngineSound {
protected:
    void SetUp() override
    {
        EngineSound::SetUp();
        // GTEST_SKIP returns from SetUp, so the test body does not run, but TearDown still does.
        if (!test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf"))
            GTEST_SKIP() << "no generated data";
        data_use(KV_BUILD_DIR);
        // Must follow data_use, so that the file table is built from the folder just chosen.
        file_table_build();
    }
};

TEST_F(EngineSoundData, EveryBikeModelFindsItsEngine)
{
    for (int i = 0; bike_info_table[i]; i++) {
        const bike_info *info = bike_info_table[i];
        char found[1100];
        file_stream *f = engine_sound_open_file(info->files[BIKE_FILE_BIKE_TEXTURE], info->engine_class, found,
                                                sizeof found);
        ASSERT_NE(f, nullptr) << info->name;
        engine_sound_template d = *engine_sound_builtin(0);
        msg_ring_clear();
        engine_sound_read_braap(&d, f);
        file_close(f);
        // The description starts with the built-in table, so a different pointer proves that a
        // soundtable statement was read and its table loaded.
        EXPECT_NE(d.table, engine_sound_builtin(0)->table) << info->name << " from " << found;
        EXPECT_GT(d.table->rows * d.table->columns, 1) << info->name;
    }
    EXPECT_FALSE(message_seen("Error"));
}

TEST_F(EngineSoundData, NameSearchDropsSuffixesInTurn)
{
    // The search drops "-2" and then "-red" from the texture name before it reaches this file, and
    // found receives the name that matched.
    ASSERT_TRUE(test_write_file(home + "bikes/crf450.braap", "minrpm 1234\n"));
    char found[200];
    file_stream *f = engine_sound_open_file("@bikes/crf450-red-2.png", "450f", found, sizeof found);
    ASSERT_NE(f, nullptr);
    file_close(f);
    EXPECT_STREQ(found, "@bikes/crf450.braap");
    // No file matches any shortened form of this name, so the engine class picks a built-in
    // description. With neither a texture name nor a known class the result is null.
    f = engine_sound_open_file("@bikes/other-red.png", "50", found, sizeof found);
    ASSERT_NE(f, nullptr);
    file_close(f);
    EXPECT_STREQ(found, "default 50");
    EXPECT_EQ(engine_sound_open_file(nullptr, "999", found, sizeof found), nullptr);
}

} // namespace
