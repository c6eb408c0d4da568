// dsound.cpp: the streaming audio driver in which the device mixes.
//
// An SDL callback device of 16-bit stereo stands for the system mixer:
// every voice keeps its own 8-bit buffer (which is also the copy kept for a
// lost device), its rate, play cursor, loop flag and the two channel gains
// that its volume and pan give. The callback sums and resamples every
// playing voice. Volume and pan go through the attenuation table below, in
// hundredths of a decibel, and become linear gains. Voice calls run on the
// game thread and lock the device against its callback.
//
// A device that goes away (its status stopped) is reopened by the next
// update, play or write; the voices keep their buffers and cursors, so the
// playing ones resume where they were.
//
// The state is one static record; its address is the audio handle.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/audio.h"
#include "platform/log.h"

enum { VREN_DSOUND_LOOP = 1, VREN_DSOUND_PLAYING = 2, VREN_DSOUND_FIXED_RATE = 4 };
enum { VREN_DSOUND_RATE = 44100, VREN_DSOUND_MIN_RATE = 100, VREN_DSOUND_MAX_RATE = 200000 };

// The bytes a voice and its clones share.
struct vren_dsound_sample {
    int refs;
    int length;
    uint8_t *bytes;
};

struct vren_dsound_voice {
    vren_dsound_voice *next, *prev;  // the driver's voice list
    vren_dsound_sample *sample;
    int rate;
    uint64_t cursor;                 // byte position, 32.32 fixed point
    int volume;                      // 0..0x7fff
    int pan;                         // -0x7fff..0x7fff
    int flags;
    float gain_left, gain_right;     // linear, from volume and pan
};

struct vren_dsound_state {
    SDL_AudioDeviceID device;  // 0 while closed or lost
    int open;                  // between open and close, lost or not
    int rate;                  // the device's output rate
    vren_dsound_voice *voices;
};

static vren_dsound_state vren_dsound;

// ---- level to hundredths of a decibel ----

// Entry k (0..1022) = 2000 log10((k + 1) / 1024); index 0 of the array is
// the -10000 before the table and the last is the 0 after it.
static int16_t vren_dsound_mb_table[1025];
static int vren_dsound_mb_built;

int vren_dsound_level_to_mb(int v)
{
    if (!vren_dsound_mb_built) {
        vren_dsound_mb_table[0] = -10000;
        for (int k = 0; k < 1023; k++)
            vren_dsound_mb_table[k + 1] = int16_t(2000.0 * std::log10((k + 1) / 1024.0));
        vren_dsound_mb_table[1024] = 0;
        vren_dsound_mb_built = 1;
    }
    if (v < 0)
        return -10000;
    if (v > 0x7fff)
        return 0;
    int e0 = vren_dsound_mb_table[v >> 5], e1 = vren_dsound_mb_table[(v >> 5) + 1];
    return e0 + (((e1 - e0) * (v & 31)) >> 5);
}

static float vren_dsound_gain(int mb)
{
    return mb <= -10000 ? 0.0f : float(std::pow(10.0, mb / 2000.0));
}

static void vren_dsound_apply_volume_pan(vren_dsound_voice *v)
{
    int p = v->pan;
    int pan_mb = p < 0 ? vren_dsound_level_to_mb(p + 0x7fff) : -vren_dsound_level_to_mb(0x7fff - p);
    int magnitude = p < 0 ? -p : p;
    int volume_mb = vren_dsound_level_to_mb(int(((int64_t(magnitude) / 2 + 0x4000) * v->volume) / 0x8000));
    float gain = vren_dsound_gain(volume_mb);
    v->gain_left = pan_mb > 0 ? gain * vren_dsound_gain(-pan_mb) : gain;
    v->gain_right = pan_mb < 0 ? gain * vren_dsound_gain(pan_mb) : gain;
}

// ---- the device ----

// Sums one voice into the float accumulators; a voice without loop stops
// at its end with its cursor back at the start.
static void vren_dsound_mix_voice(vren_dsound_voice *v, float *left, float *right, int frames, int rate)
{
    const vren_dsound_sample *s = v->sample;
    uint64_t end = uint64_t(s->length) << 32;
    uint64_t step = (uint64_t(v->rate) << 32) / uint64_t(rate);
    for (int i = 0; i < frames; i++) {
        if (v->cursor >= end) {
            if (!(v->flags & VREN_DSOUND_LOOP)) {
                v->flags &= ~VREN_DSOUND_PLAYING;
                v->cursor = 0;
                return;
            }
            v->cursor %= end;
        }
        float x = float(int(s->bytes[v->cursor >> 32]) - 128);
        left[i] += x * v->gain_left;
        right[i] += x * v->gain_right;
        v->cursor += step;
    }
}

static void vren_dsound_callback(void *, Uint8 *stream, int len)
{
    enum { CHUNK = 1024 };
    int16_t *out = reinterpret_cast<int16_t *>(stream);
    int frames = len / 4;
    float left[CHUNK], right[CHUNK];
    while (frames > 0) {
        int n = frames < CHUNK ? frames : CHUNK;
        for (int i = 0; i < n; i++)
            left[i] = right[i] = 0;
        for (vren_dsound_voice *v = vren_dsound.voices; v; v = v->next)
            if (v->flags & VREN_DSOUND_PLAYING)
                vren_dsound_mix_voice(v, left, right, n, vren_dsound.rate);
        for (int i = 0; i < n; i++) {
            float l = left[i] * 256, r = right[i] * 256;
            out[2 * i] = int16_t(l < -32768 ? -32768 : l > 32767 ? 32767 : l);
            out[2 * i + 1] = int16_t(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
        }
        out += 2 * n;
        frames -= n;
    }
}

static int vren_dsound_open_device()
{
    SDL_AudioSpec want{}, have{};
    want.freq = VREN_DSOUND_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = vren_dsound_callback;
    // Asked for without changes allowed: SDL converts to the hardware, so
    // the callback always sees this rate.
    vren_dsound.rate = VREN_DSOUND_RATE;
    vren_dsound.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!vren_dsound.device)
        return 0;
    SDL_PauseAudioDevice(vren_dsound.device, 0);
    return 1;
}

// 1 when the device is there, reopening it when it went away.
static int vren_dsound_restore()
{
    vren_dsound_state &d = vren_dsound;
    if (!d.open)
        return 0;
    if (d.device && SDL_GetAudioDeviceStatus(d.device) != SDL_AUDIO_STOPPED)
        return 1;
    if (d.device) {
        vren_log("Sound device lost, reopening it\n");
        SDL_CloseAudioDevice(d.device);
        d.device = 0;
    }
    return vren_dsound_open_device();
}

uint32_t vren_dsound_device()
{
    return vren_dsound.device;
}

static void vren_dsound_lock()
{
    if (vren_dsound.device)
        SDL_LockAudioDevice(vren_dsound.device);
}

static void vren_dsound_unlock()
{
    if (vren_dsound.device)
        SDL_UnlockAudioDevice(vren_dsound.device);
}

static vren_audio *vren_dsound_open(vren_window *)
{
    vren_dsound_state &d = vren_dsound;
    if (d.open)
        return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        vren_log("No sound device (%s)\n", SDL_GetError());
        return nullptr;
    }
    d.voices = nullptr;
    if (!vren_dsound_open_device()) {
        vren_log("Can't open the sound device (%s)\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    d.open = 1;
    const char *driver = SDL_GetCurrentAudioDriver();
    vren_log("Sound device opened (%s, %d Hz)\n", driver ? driver : "unknown", d.rate);
    return reinterpret_cast<vren_audio *>(&d);
}

static void vren_dsound_close(vren_audio *)
{
    vren_dsound_state &d = vren_dsound;
    if (d.device)
        SDL_CloseAudioDevice(d.device);
    d.device = 0;
    d.open = 0;
    d.voices = nullptr;  // the voices are the game's to free
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static int vren_dsound_update(vren_audio *)
{
    vren_dsound_restore();
    return 1;
}

static vren_audio *vren_dsound_open_readback(vren_window *, int, int) { return nullptr; }
static const uint8_t *vren_dsound_read_block(vren_audio *) { return nullptr; }

// ---- voices ----

static vren_dsound_voice *vren_dsound_voice_of(vren_voice *voice)
{
    return reinterpret_cast<vren_dsound_voice *>(voice);
}

static void vren_dsound_link(vren_dsound_voice *v)
{
    vren_dsound_lock();
    v->prev = nullptr;
    v->next = vren_dsound.voices;
    if (v->next)
        v->next->prev = v;
    vren_dsound.voices = v;
    vren_dsound_unlock();
}

static vren_voice *vren_dsound_voice_new(vren_audio *, int length, const void *data, int rate)
{
    if (length <= 0 || rate < 0 || length > (1 << 26))
        return nullptr;
    vren_dsound_voice *v = static_cast<vren_dsound_voice *>(std::calloc(1, sizeof(vren_dsound_voice)));
    vren_dsound_sample *s = static_cast<vren_dsound_sample *>(std::calloc(1, sizeof(vren_dsound_sample)));
    uint8_t *bytes = static_cast<uint8_t *>(std::malloc(size_t(length)));
    if (!v || !s || !bytes) {
        std::free(v);
        std::free(s);
        std::free(bytes);
        return nullptr;
    }
    if (data)
        std::memcpy(bytes, data, size_t(length));
    else
        std::memset(bytes, 128, size_t(length));
    s->refs = 1;
    s->length = length;
    s->bytes = bytes;
    v->sample = s;
    v->rate = rate ? rate : 22050;
    v->flags = rate ? VREN_DSOUND_FIXED_RATE : 0;
    v->volume = 0x7fff;
    v->pan = 0;
    vren_dsound_apply_volume_pan(v);
    vren_dsound_link(v);
    return reinterpret_cast<vren_voice *>(v);
}

static vren_voice *vren_dsound_voice_clone(vren_voice *voice)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    vren_dsound_voice *c = static_cast<vren_dsound_voice *>(std::malloc(sizeof(vren_dsound_voice)));
    if (!c)
        return nullptr;
    vren_dsound_lock();
    *c = *v;
    c->flags &= ~VREN_DSOUND_PLAYING;
    c->cursor = 0;
    c->sample->refs++;
    vren_dsound_unlock();
    vren_dsound_link(c);
    return reinterpret_cast<vren_voice *>(c);
}

static void vren_dsound_voice_free(vren_voice *voice)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    vren_dsound_lock();
    if (v->prev)
        v->prev->next = v->next;
    else if (vren_dsound.voices == v)
        vren_dsound.voices = v->next;
    if (v->next)
        v->next->prev = v->prev;
    vren_dsound_unlock();
    if (--v->sample->refs == 0) {
        std::free(v->sample->bytes);
        std::free(v->sample);
    }
    std::free(v);
}

// The voice is set playing even while the device is away, so it sounds
// as soon as the device is back.
static int vren_dsound_voice_play(vren_voice *voice)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    int present = vren_dsound_restore();
    vren_dsound_lock();
    v->cursor = 0;
    v->flags |= VREN_DSOUND_PLAYING;
    vren_dsound_unlock();
    return present;
}

static int vren_dsound_voice_stop(vren_voice *voice)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    vren_dsound_lock();
    v->flags &= ~VREN_DSOUND_PLAYING;
    vren_dsound_unlock();
    return 1;
}

// Only a voice made with rate 0 takes a new rate.
static int vren_dsound_voice_set_rate(vren_voice *voice, int rate)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    if (v->flags & VREN_DSOUND_FIXED_RATE)
        return 0;
    rate = rate < VREN_DSOUND_MIN_RATE ? VREN_DSOUND_MIN_RATE : rate > VREN_DSOUND_MAX_RATE ? VREN_DSOUND_MAX_RATE : rate;
    vren_dsound_lock();
    v->rate = rate;
    vren_dsound_unlock();
    return 1;
}

static int vren_dsound_voice_set_volume(vren_voice *voice, int volume)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    vren_dsound_lock();
    v->volume = volume < 0 ? 0 : volume > 0x7fff ? 0x7fff : volume;
    vren_dsound_apply_volume_pan(v);
    vren_dsound_unlock();
    return 1;
}

static int vren_dsound_voice_set_pan(vren_voice *voice, int pan)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    vren_dsound_lock();
    v->pan = pan < -0x7fff ? -0x7fff : pan > 0x7fff ? 0x7fff : pan;
    vren_dsound_apply_volume_pan(v);
    vren_dsound_unlock();
    return 1;
}

static int vren_dsound_voice_set_loop(vren_voice *voice, int flag)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    vren_dsound_lock();
    if (flag)
        v->flags |= VREN_DSOUND_LOOP;
    else
        v->flags &= ~VREN_DSOUND_LOOP;
    vren_dsound_unlock();
    return 1;
}

static int vren_dsound_voice_position(vren_voice *voice)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    vren_dsound_lock();
    int position = (v->flags & VREN_DSOUND_PLAYING) ? int(v->cursor >> 32) : 0;
    if (position >= v->sample->length)
        position = 0;
    vren_dsound_unlock();
    return position;
}

// Ring write into the kept bytes; with more bytes than the voice holds only
// the last length bytes count, moved on by the bytes dropped.
static int vren_dsound_voice_write(vren_voice *voice, int count, const void *data, int offset)
{
    vren_dsound_voice *v = vren_dsound_voice_of(voice);
    if (count <= 0 || !data)
        return count == 0;
    int present = vren_dsound_restore();
    int n = v->sample->length;
    const uint8_t *in = static_cast<const uint8_t *>(data);
    if (count > n) {
        in += count - n;
        offset = int((int64_t(offset) + count - n) % n);
        count = n;
    }
    int at = offset % n;
    if (at < 0)
        at += n;
    vren_dsound_lock();
    int first = count < n - at ? count : n - at;
    std::memcpy(v->sample->bytes + at, in, size_t(first));
    std::memcpy(v->sample->bytes, in + first, size_t(count - first));
    vren_dsound_unlock();
    return present;
}

const vren_audio_driver vren_dsound_driver = {
    vren_dsound_open,
    vren_dsound_open_readback,
    vren_dsound_close,
    vren_dsound_update,
    vren_dsound_read_block,
    vren_dsound_voice_new,
    vren_dsound_voice_clone,
    vren_dsound_voice_free,
    vren_dsound_voice_play,
    vren_dsound_voice_stop,
    vren_dsound_voice_set_rate,
    vren_dsound_voice_set_volume,
    vren_dsound_voice_set_pan,
    vren_dsound_voice_set_loop,
    vren_dsound_voice_position,
    vren_dsound_voice_write,
};
