// audio.h: the audio drivers behind one table of operations, and the
// wrappers through which the game plays voices on the current driver.
//
// A voice is an 8-bit unsigned mono sample (128 = silence) that plays once or
// loops, with a play rate, volume 0..0x7fff and pan -0x8000 (left) .. 0x7fff
// (right), and can be rewritten in place while it plays (how engine sound is
// streamed). Handles and voices belong to the driver that made them and are
// valid until its close. Everything here runs on the game thread.
#pragma once

#include <cstdint>

struct vren_window;
struct vren_audio;  // opaque driver handle (the readback driver's is its vren_mixer_block)
struct vren_voice;  // opaque voice of the current driver

struct vren_audio_driver {
    vren_audio *(*open)(vren_window *window);
    vren_audio *(*open_readback)(vren_window *window, int rate, int block_length);
    void (*close)(vren_audio *audio);
    int (*update)(vren_audio *audio);
    const uint8_t *(*read_block)(vren_audio *audio);
    vren_voice *(*voice_new)(vren_audio *audio, int length, const void *data, int rate);
    vren_voice *(*voice_clone)(vren_voice *voice);
    void (*voice_free)(vren_voice *voice);
    int (*voice_play)(vren_voice *voice);
    int (*voice_stop)(vren_voice *voice);
    int (*voice_set_rate)(vren_voice *voice, int rate);
    int (*voice_set_volume)(vren_voice *voice, int volume);
    int (*voice_set_pan)(vren_voice *voice, int pan);
    int (*voice_set_loop)(vren_voice *voice, int flag);
    int (*voice_position)(vren_voice *voice);
    int (*voice_write)(vren_voice *voice, int count, const void *data, int offset);
};

// Mixes on the caller's thread, one block per read_block; no device.
extern const vren_audio_driver vren_readback_driver;
// A sound device that mixes every voice itself (option "dsnd").
extern const vren_audio_driver vren_dsound_driver;
// The software mixer on an audio thread of its own (option "waveout").
extern const vren_audio_driver vren_waveout_driver;

// The SDL device of each streaming driver, 0 while it is closed (tests
// pause or close it to stand for a stalled or vanished device).
uint32_t vren_dsound_device();
uint32_t vren_waveout_device();
// A level 0..0x7fff as hundredths of a decibel: -10000 (silence) at 0 up
// to 0 at 0x7fff, about -602 per halving.
int vren_dsound_level_to_mb(int level);

// The current driver, null while audio is closed.
extern const vren_audio_driver *vren_audio_current;

// Opens a sound device through the first streaming driver that works
// (options "dsnd", then "waveout"). Null when audio is already open or no
// driver opens: the game then runs silent.
vren_audio *vren_audio_open(vren_window *window);
// Opens the readback driver (rate in samples per second, block_length samples
// per read_block) and makes it current. Does not check for an open driver.
vren_audio *vren_audio_open_readback(vren_window *window, int rate, int block_length);
void vren_audio_close(vren_audio *audio);
int vren_audio_update(vren_audio *audio);
// One mixed block (readback only: block_length pairs of unsigned 8-bit
// samples, left then right), else null.
const uint8_t *vren_audio_read_block(vren_audio *audio);

// Forwarded to the current driver; without one they fail (null or 0).
vren_voice *vren_voice_new(vren_audio *audio, int length, const void *data, int rate);
vren_voice *vren_voice_clone(vren_voice *voice);
void vren_voice_free(vren_voice *voice);
int vren_voice_play(vren_voice *voice);
int vren_voice_stop(vren_voice *voice);
int vren_voice_set_rate(vren_voice *voice, int rate);
int vren_voice_set_volume(vren_voice *voice, int volume);
int vren_voice_set_pan(vren_voice *voice, int pan);
int vren_voice_set_loop(vren_voice *voice, int flag);
int vren_voice_position(vren_voice *voice);
int vren_voice_write(vren_voice *voice, int count, const void *data, int offset);
