// mixer.h: the software mixer of the streaming and readback audio drivers.
// Voices are 8-bit unsigned mono samples (128 = silence) with a play rate,
// volume and pan; a block of 8-bit or 16-bit, mono or stereo output is mixed
// from them on demand. The mixer has no lock: a driver that mixes on another
// thread wraps every call in its own mutex.
#pragma once

#include <cstdint>

// One block of output and the accumulators it is summed in. The driver owns
// the buffers: output holds length samples (x2 when stereo) of uint8_t, or of
// int16_t when bits16 is set; left and right hold length ints each (right only
// when stereo).
struct vren_mixer_block {
    void *output;
    int *left;
    int *right;
    int max_sides;  // sides mixed per block, loudest first ("sound-channels")
    int stereo;
    int rate;       // output samples per second
    int length;     // samples per block
    int bits16;
};

struct vren_mixer_sample {
    int refs;
    int length;
    uint8_t *data;  // at the output rate, 128 = silence
};

struct vren_mixer_voice;

// One side (left or right) of a voice, linked into the list of its level.
struct vren_mixer_side {
    vren_mixer_voice *voice;
    vren_mixer_side *next;
    vren_mixer_side **link;  // the previous element's next field, or the list head
    uint64_t position;       // byte offset into the sample
    uint32_t fraction;       // 31-bit fraction of a byte
    int level_wanted;        // 0..31
    int level_used;          // 0..31, in the last mix
};

enum {
    VREN_MIXER_LOOP = 1,
    VREN_MIXER_PLAYING = 2,  // the sides are linked into the lists
    VREN_MIXER_STEREO = 4,
    VREN_MIXER_RESTART = 8,
    VREN_MIXER_ENDED = 16,
};

struct vren_mixer_voice {
    vren_mixer_side left;
    vren_mixer_side right;  // used only on stereo output
    int base_rate;          // the output rate
    int play_rate;
    int volume;             // 0..0x7fff
    int pan;                // -0x8000..0x7fff
    int flags;
    vren_mixer_sample *sample;
};

// A voice of length bytes (null data: silence), converted from rate to the
// block's output rate (rate 0: taken as it is). Null on bad arguments or when
// memory runs out.
vren_mixer_voice *vren_mixer_voice_new(vren_mixer_block *block, int length, const void *data, int rate);
vren_mixer_voice *vren_mixer_voice_clone(vren_mixer_voice *voice);
void vren_mixer_voice_free(vren_mixer_voice *voice);
int vren_mixer_voice_play(vren_mixer_voice *voice);
int vren_mixer_voice_stop(vren_mixer_voice *voice);
int vren_mixer_voice_set_rate(vren_mixer_voice *voice, int rate);
int vren_mixer_voice_set_volume(vren_mixer_voice *voice, int volume);
int vren_mixer_voice_set_pan(vren_mixer_voice *voice, int pan);
int vren_mixer_voice_set_loop(vren_mixer_voice *voice, int flag);
int vren_mixer_voice_position(vren_mixer_voice *voice);
// Ring write: count bytes into the sample from offset, wrapping at its length;
// when count exceeds the length only the last length bytes are written.
int vren_mixer_voice_write(vren_mixer_voice *voice, int count, const void *data, int offset);

// Mixes one block of every playing voice into block->output.
void vren_mixer_mix_block(vren_mixer_block *block);

// The contribution of sample byte s at level 1..31 (0 for level 0).
int vren_mixer_level_value(int level, int s);
