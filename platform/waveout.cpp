// waveout.cpp: the streaming audio driver that runs the program's own mixer
// on an audio thread of its own.
//
// The device is an SDL queue device of 8-bit unsigned stereo. The thread
// mixes one fragment (rate / 64 samples, 1/64 s) at a time and queues it,
// keeping "mixahead" fragments queued: once that many are written it waits
// until the queue has fallen to mixahead - 1 fragments before mixing the
// next. The wait polls every 15 ms; a device that consumes nothing for about
// a second is cleared, logged, and waited on again. The mixer has no lock of
// its own: the thread mixes under the driver's mutex, and every voice call
// from the game thread takes the same mutex.
//
// The state is one static record; its address is the audio handle.
#include <SDL2/SDL.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>

#include "platform/audio.h"
#include "platform/log.h"
#include "platform/mixer.h"

struct vren_waveout_state {
    SDL_AudioDeviceID device;  // 0 while closed
    int fragments_written;
    int mixahead;              // fragments, 1..32
    int fragment_bytes;        // samples x 2 channels
    vren_mixer_block block;
    uint8_t *memory;           // accumulators and the fragment
    vren_mutex *mutex;
    pthread_t thread;
    int thread_started;
    std::atomic<int> stop;     // set by close, read by the thread
};

static vren_waveout_state vren_waveout;

static void vren_waveout_lock()
{
    if (vren_waveout.mutex)
        vren_mutex_lock(vren_waveout.mutex);
}

static void vren_waveout_unlock()
{
    if (vren_waveout.mutex)
        vren_mutex_unlock(vren_waveout.mutex);
}

static void vren_waveout_sleep_ms(int ms)
{
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

// The "sound-rate" option: below 64 a fragment would be empty and 0 would
// divide in the mixer, so only rates a device can take are used.
static int vren_waveout_rate()
{
    int rate = vren_option_int("sound-rate", 22050);
    if (rate < 8000 || rate > 192000) {
        vren_log("sound-rate %d is outside 8000..192000, using 22050\n", rate);
        rate = 22050;
    }
    return rate;
}

// Waits until the fragment written mixahead writes ago has been played,
// that is until the queue holds at most mixahead - 1 fragments. 0 when a
// stop was requested during the wait.
static int vren_waveout_wait()
{
    vren_waveout_state &w = vren_waveout;
    Uint32 room = Uint32((w.mixahead - 1) * w.fragment_bytes);
    if (SDL_GetQueuedAudioSize(w.device) <= room)
        return !w.stop.load();
    int waited = 0, allowance = 985;
    for (;;) {
        if (w.stop.load())
            return 0;
        vren_waveout_sleep_ms(15);
        waited += 15;
        if (SDL_GetQueuedAudioSize(w.device) <= room)
            return !w.stop.load();
        if (waited >= allowance) {
            SDL_ClearQueuedAudio(w.device);
            vren_log("Audio thread: Timeout on fragment %d\n", w.fragments_written);
            waited = 0;
            allowance = 1000;
        }
    }
}

static void *vren_waveout_thread(void *)
{
    vren_waveout_state &w = vren_waveout;
    vren_log("Audio thread begin\n");
    int failing = 0;  // in a run of fragments that did not queue
    while (!w.stop.load()) {
        w.fragments_written++;
        vren_waveout_lock();
        vren_mixer_mix_block(&w.block);
        vren_waveout_unlock();
        // A fragment that does not queue counts as played.
        if (SDL_QueueAudio(w.device, w.block.output, Uint32(w.fragment_bytes)) != 0) {
            if (!failing)
                vren_log("Audio thread: Write error\n");
            failing = 1;
        } else {
            failing = 0;
        }
        if (w.fragments_written >= w.mixahead && !vren_waveout_wait())
            break;
    }
    vren_log("Audio thread end\n");
    return nullptr;
}

static void vren_waveout_close(vren_audio *);

static vren_audio *vren_waveout_open(vren_window *)
{
    vren_waveout_state &w = vren_waveout;
    vren_log("Opening waveOut audio...\n");
    if (w.device) {
        vren_log("Audio already open\n");
        return nullptr;
    }
    w.fragments_written = 0;
    w.memory = nullptr;
    w.mutex = nullptr;
    w.thread_started = 0;
    w.stop.store(0);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        vren_log("No audio device\n");
        return nullptr;
    }
    const char *driver = SDL_GetCurrentAudioDriver();
    vren_log("Found a %s\n", driver ? driver : "sound device");

    int sides = vren_option_int("sound-channels", 16);
    int rate = vren_waveout_rate();
    int ms = vren_option_int("sound-mixahead", 125);
    int fragment = rate / 64;
    int mixahead = int(int64_t(ms) * 64 / 1000);
    mixahead = mixahead < 1 ? 1 : mixahead > 32 ? 32 : mixahead;
    vren_log("Waveout rate: %d\n", rate);
    vren_log("Waveout channels: %d\n", sides);
    vren_log("Waveout mixahead: %d\n", mixahead * 1000 / 64);

    SDL_AudioSpec want{}, have{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = 2;
    want.samples = 512;
    w.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!w.device) {
        vren_log("Can't open waveOut\n");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    w.mixahead = mixahead;
    w.fragment_bytes = fragment * 2;
    // Left and right accumulators, then the fragment.
    w.memory = static_cast<uint8_t *>(std::calloc(size_t(fragment), 2 * sizeof(int) + 2));
    if (!w.memory) {
        vren_log("malloc() failed\n");
        vren_waveout_close(reinterpret_cast<vren_audio *>(&w));
        return nullptr;
    }
    w.block.left = reinterpret_cast<int *>(w.memory);
    w.block.right = w.block.left + fragment;
    w.block.output = w.block.right + fragment;
    w.block.max_sides = sides < 0 ? 0 : sides;
    w.block.stereo = 1;
    w.block.rate = rate;
    w.block.length = fragment;
    w.block.bits16 = 0;
    w.mutex = vren_mutex_create();
    if (!w.mutex) {
        vren_log("Can't create mutex\n");
        vren_waveout_close(reinterpret_cast<vren_audio *>(&w));
        return nullptr;
    }
    if (pthread_create(&w.thread, nullptr, vren_waveout_thread, nullptr) != 0) {
        vren_log("Can't create thread\n");
        vren_waveout_close(reinterpret_cast<vren_audio *>(&w));
        return nullptr;
    }
    w.thread_started = 1;
    SDL_PauseAudioDevice(w.device, 0);
    vren_log("Audio opened!\n");
    return reinterpret_cast<vren_audio *>(&w);
}

static void vren_waveout_close(vren_audio *)
{
    vren_waveout_state &w = vren_waveout;
    if (!w.device) {
        vren_log("Can't close audio, not open\n");
        return;
    }
    vren_log("Closing audio\n");
    if (w.thread_started) {
        w.stop.store(1);
        pthread_join(w.thread, nullptr);
        w.thread_started = 0;
    }
    if (w.mutex)
        vren_mutex_destroy(w.mutex);
    w.mutex = nullptr;
    SDL_ClearQueuedAudio(w.device);
    SDL_CloseAudioDevice(w.device);
    w.device = 0;
    std::free(w.memory);
    w.memory = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

uint32_t vren_waveout_device()
{
    return vren_waveout.device;
}

static vren_audio *vren_waveout_open_readback(vren_window *, int, int) { return nullptr; }
static int vren_waveout_update(vren_audio *) { return 1; }
static const uint8_t *vren_waveout_read_block(vren_audio *) { return nullptr; }

static vren_mixer_voice *vren_waveout_voice(vren_voice *voice)
{
    return reinterpret_cast<vren_mixer_voice *>(voice);
}

static vren_voice *vren_waveout_voice_new(vren_audio *, int length, const void *data, int rate)
{
    vren_waveout_lock();
    vren_mixer_voice *voice = vren_mixer_voice_new(&vren_waveout.block, length, data, rate);
    vren_waveout_unlock();
    return reinterpret_cast<vren_voice *>(voice);
}

static vren_voice *vren_waveout_voice_clone(vren_voice *voice)
{
    vren_waveout_lock();
    vren_mixer_voice *copy = vren_mixer_voice_clone(vren_waveout_voice(voice));
    vren_waveout_unlock();
    return reinterpret_cast<vren_voice *>(copy);
}

static void vren_waveout_voice_free(vren_voice *voice)
{
    vren_waveout_lock();
    vren_mixer_voice_free(vren_waveout_voice(voice));
    vren_waveout_unlock();
}

// One locked call of a mixer voice operation.
template <typename op_fn>
static int vren_waveout_locked(op_fn op)
{
    vren_waveout_lock();
    int result = op();
    vren_waveout_unlock();
    return result;
}

static int vren_waveout_voice_play(vren_voice *v)
{
    return vren_waveout_locked([&] { return vren_mixer_voice_play(vren_waveout_voice(v)); });
}

static int vren_waveout_voice_stop(vren_voice *v)
{
    return vren_waveout_locked([&] { return vren_mixer_voice_stop(vren_waveout_voice(v)); });
}

static int vren_waveout_voice_set_rate(vren_voice *v, int rate)
{
    return vren_waveout_locked([&] { return vren_mixer_voice_set_rate(vren_waveout_voice(v), rate); });
}

static int vren_waveout_voice_set_volume(vren_voice *v, int volume)
{
    return vren_waveout_locked([&] { return vren_mixer_voice_set_volume(vren_waveout_voice(v), volume); });
}

static int vren_waveout_voice_set_pan(vren_voice *v, int pan)
{
    return vren_waveout_locked([&] { return vren_mixer_voice_set_pan(vren_waveout_voice(v), pan); });
}

static int vren_waveout_voice_set_loop(vren_voice *v, int flag)
{
    return vren_waveout_locked([&] { return vren_mixer_voice_set_loop(vren_waveout_voice(v), flag); });
}

static int vren_waveout_voice_position(vren_voice *v)
{
    return vren_waveout_locked([&] { return vren_mixer_voice_position(vren_waveout_voice(v)); });
}

static int vren_waveout_voice_write(vren_voice *v, int count, const void *data, int offset)
{
    return vren_waveout_locked([&] { return vren_mixer_voice_write(vren_waveout_voice(v), count, data, offset); });
}

const vren_audio_driver vren_waveout_driver = {
    vren_waveout_open,
    vren_waveout_open_readback,
    vren_waveout_close,
    vren_waveout_update,
    vren_waveout_read_block,
    vren_waveout_voice_new,
    vren_waveout_voice_clone,
    vren_waveout_voice_free,
    vren_waveout_voice_play,
    vren_waveout_voice_stop,
    vren_waveout_voice_set_rate,
    vren_waveout_voice_set_volume,
    vren_waveout_voice_set_pan,
    vren_waveout_voice_set_loop,
    vren_waveout_voice_position,
    vren_waveout_voice_write,
};
