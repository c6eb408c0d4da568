// readback.cpp: the readback audio driver. No device: the game asks for one
// mixed block at a time (one per tick when recording) and writes it where it
// likes, so the audio stays exactly in step with the simulation. The handle
// is the mixer block itself; everything runs on the game thread, unlocked.
//
// One allocation of 10 bytes per block sample holds, in order, the left and
// right accumulators (an int each) and the output (two unsigned 8-bit
// samples, left then right, 128 = silence).
#include <cstdlib>

#include "platform/audio.h"
#include "platform/log.h"
#include "platform/mixer.h"

// Longest block taken (about 12 s at the recording rate), which keeps the
// one allocation of 10 bytes per sample well in range.
static const int readback_max_block = 1 << 20;

static vren_mixer_block *readback_block(vren_audio *audio)
{
    return reinterpret_cast<vren_mixer_block *>(audio);
}

static vren_mixer_voice *readback_voice(vren_voice *voice)
{
    return reinterpret_cast<vren_mixer_voice *>(voice);
}

static vren_audio *readback_open(vren_window *)
{
    return nullptr;
}

static vren_audio *readback_open_readback(vren_window *, int rate, int block_length)
{
    vren_log("Opening readback audio...\n");
    if (rate <= 0 || block_length <= 0 || block_length > readback_max_block) {
        vren_log("Bad readback rate %d or block length %d\n", rate, block_length);
        return nullptr;
    }
    vren_mixer_block *block = static_cast<vren_mixer_block *>(std::calloc(1, sizeof(vren_mixer_block)));
    char *memory = static_cast<char *>(std::calloc(size_t(block_length), 10));
    if (!block || !memory) {
        std::free(block);
        std::free(memory);
        vren_log("Malloc failed\n");
        return nullptr;
    }
    block->left = reinterpret_cast<int *>(memory);
    block->right = block->left + block_length;
    block->output = block->right + block_length;
    int sides = vren_option_int("sound-channels", 16);
    block->max_sides = sides < 0 ? 0 : sides;
    block->stereo = 1;
    block->rate = rate;
    block->length = block_length;
    block->bits16 = 0;
    vren_log("Audio opened!\n");
    return reinterpret_cast<vren_audio *>(block);
}

static void readback_close(vren_audio *audio)
{
    vren_mixer_block *block = readback_block(audio);
    std::free(block->left);
    std::free(block);
}

static int readback_update(vren_audio *)
{
    return 1;
}

static const uint8_t *readback_read_block(vren_audio *audio)
{
    vren_mixer_block *block = readback_block(audio);
    vren_mixer_mix_block(block);
    return static_cast<const uint8_t *>(block->output);
}

static vren_voice *readback_voice_new(vren_audio *audio, int length, const void *data, int rate)
{
    return reinterpret_cast<vren_voice *>(vren_mixer_voice_new(readback_block(audio), length, data, rate));
}

static vren_voice *readback_voice_clone(vren_voice *voice)
{
    return reinterpret_cast<vren_voice *>(vren_mixer_voice_clone(readback_voice(voice)));
}

static void readback_voice_free(vren_voice *voice) { vren_mixer_voice_free(readback_voice(voice)); }
static int readback_voice_play(vren_voice *voice) { return vren_mixer_voice_play(readback_voice(voice)); }
static int readback_voice_stop(vren_voice *voice) { return vren_mixer_voice_stop(readback_voice(voice)); }
static int readback_voice_position(vren_voice *voice) { return vren_mixer_voice_position(readback_voice(voice)); }

static int readback_voice_set_rate(vren_voice *voice, int rate)
{
    return vren_mixer_voice_set_rate(readback_voice(voice), rate);
}

static int readback_voice_set_volume(vren_voice *voice, int volume)
{
    return vren_mixer_voice_set_volume(readback_voice(voice), volume);
}

static int readback_voice_set_pan(vren_voice *voice, int pan)
{
    return vren_mixer_voice_set_pan(readback_voice(voice), pan);
}

static int readback_voice_set_loop(vren_voice *voice, int flag)
{
    return vren_mixer_voice_set_loop(readback_voice(voice), flag);
}

static int readback_voice_write(vren_voice *voice, int count, const void *data, int offset)
{
    return vren_mixer_voice_write(readback_voice(voice), count, data, offset);
}

const vren_audio_driver vren_readback_driver = {
    readback_open,
    readback_open_readback,
    readback_close,
    readback_update,
    readback_read_block,
    readback_voice_new,
    readback_voice_clone,
    readback_voice_free,
    readback_voice_play,
    readback_voice_stop,
    readback_voice_set_rate,
    readback_voice_set_volume,
    readback_voice_set_pan,
    readback_voice_set_loop,
    readback_voice_position,
    readback_voice_write,
};
