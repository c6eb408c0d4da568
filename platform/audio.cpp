// audio.cpp: choosing the audio driver and forwarding every operation to
// the current one. Owns `vren_audio_current`.
#include "platform/audio.h"

#include "platform/log.h"

// Routes audio calls through the function table of one current driver. Opening points it at the
// first streaming driver that yields a handle, or at the readback driver, and closing clears it.
// The forwarding wrappers test this pointer and their handle first, so a game without sound can
// call them and gets null or 0.
const vren_audio_driver *vren_audio_current;

// The streaming drivers in the order open tries them, each behind its
// on/off option.
struct vren_audio_choice {
    const char *option;
    const vren_audio_driver *driver;
};
// Order is preference: "waveout" is reached only when "dsnd" is switched off or fails to open.
static const vren_audio_choice vren_audio_choices[] = {
    {"dsnd", &vren_dsound_driver},      // the device mixes, a buffer per voice
    {"waveout", &vren_waveout_driver},  // software mixer on an audio thread
};

vren_audio *vren_audio_open(vren_window *window)
{
    if (vren_audio_current)
        return nullptr;
    for (const vren_audio_choice &choice : vren_audio_choices) {
        if (!vren_option_bool(choice.option, 1) || !choice.driver)
            continue;
        vren_audio *audio = choice.driver->open(window);
        if (audio) {
            // Set only once a handle exists, so failed opens leave the pointer null and the game
            // runs silent.
            vren_audio_current = choice.driver;
            return audio;
        }
    }
    vren_log("No audio driver opened, running without sound\n");
    return nullptr;
}

vren_audio *vren_audio_open_readback(vren_window *window, int rate, int block_length)
{
    // Calls the driver's table directly, since the wrappers reach only a driver that is already
    // current. On failure the current driver stays as it was.
    vren_audio *audio = vren_readback_driver.open_readback(window, rate, block_length);
    if (audio)
        vren_audio_current = &vren_readback_driver;
    return audio;
}

void vren_audio_close(vren_audio *audio)
{
    if (!vren_audio_current || !audio)
        return;
    vren_audio_current->close(audio);
    // Cleared after the driver's own close, so later voice calls do nothing and vren_audio_open,
    // which refuses while a driver is current, can succeed again.
    vren_audio_current = nullptr;
}

int vren_audio_update(vren_audio *audio)
{
    return vren_audio_current && audio ? vren_audio_current->update(audio) : 0;
}

const uint8_t *vren_audio_read_block(vren_audio *audio)
{
    return vren_audio_current && audio ? vren_audio_current->read_block(audio) : nullptr;
}

vren_voice *vren_voice_new(vren_audio *audio, int length, const void *data, int rate)
{
    return vren_audio_current && audio ? vren_audio_current->voice_new(audio, length, data, rate) : nullptr;
}

vren_voice *vren_voice_clone(vren_voice *voice)
{
    // No audio handle is passed, so the current driver must be the one that made the voice.
    return vren_audio_current && voice ? vren_audio_current->voice_clone(voice) : nullptr;
}

void vren_voice_free(vren_voice *voice)
{
    if (vren_audio_current && voice)
        vren_audio_current->voice_free(voice);
}

int vren_voice_play(vren_voice *voice)
{
    return vren_audio_current && voice ? vren_audio_current->voice_play(voice) : 0;
}

int vren_voice_stop(vren_voice *voice)
{
    return vren_audio_current && voice ? vren_audio_current->voice_stop(voice) : 0;
}

int vren_voice_set_rate(vren_voice *voice, int rate)
{
    return vren_audio_current && voice ? vren_audio_current->voice_set_rate(voice, rate) : 0;
}

int vren_voice_set_volume(vren_voice *voice, int volume)
{
    return vren_audio_current && voice ? vren_audio_current->voice_set_volume(voice, volume) : 0;
}

int vren_voice_set_pan(vren_voice *voice, int pan)
{
    return vren_audio_current && voice ? vren_audio_current->voice_set_pan(voice, pan) : 0;
}

int vren_voice_set_loop(vren_voice *voice, int flag)
{
    return vren_audio_current && voice ? vren_audio_current->voice_set_loop(voice, flag) : 0;
}

int vren_voice_position(vren_voice *voice)
{
    return vren_audio_current && voice ? vren_audio_current->voice_position(voice) : 0;
}

int vren_voice_write(vren_voice *voice, int count, const void *data, int offset)
{
    // Count, data and offset pass through unchanged; any range check is up to the driver.
    return vren_audio_current && voice ? vren_audio_current->voice_write(voice, count, data, offset) : 0;
}
