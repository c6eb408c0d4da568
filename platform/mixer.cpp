// mixer.cpp: the software mixer.
//
// Each voice side (left, and right on stereo output) has a loudness level
// 0..31 from its volume and pan. The playing sides sit in one list per level
// and are mixed loudest first until the channel budget of the block is used
// up; the rest only advance. A side's amplitude comes from one of 31 tables of
// 256 signed bytes (level 0 is silence), so mixing never multiplies. A change
// of level, and a restart, waits for the sample's next zero crossing (its top
// bit changing), so volume changes and restarts make no clicks.
//
// The level lists and tables are module state: one mixer is current at a time.
#include "platform/mixer.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Longest sample the mixer takes, after rate conversion (64 MiB).
static const int64_t vren_mixer_max_length = int64_t(1) << 26;

static int8_t vren_mixer_level_tables[32][256];  // level 0 stays all zero
static int vren_mixer_tables_built;
static vren_mixer_side *vren_mixer_left_lists[32];
static vren_mixer_side *vren_mixer_right_lists[32];

static void vren_mixer_build_tables()
{
    for (int level = 1; level < 32; level++) {
        int8_t *table = vren_mixer_level_tables[level];
        table[128] = 0;
        for (int j = 1; j < 128; j++) {
            int value = (j - 1) * level / 32;
            table[128 + j] = int8_t(value);
            table[128 - j] = int8_t(-value);
        }
        table[0] = int8_t(-(127 * level / 32));
    }
    for (int level = 0; level < 32; level++) {
        vren_mixer_left_lists[level] = nullptr;
        vren_mixer_right_lists[level] = nullptr;
    }
    vren_mixer_tables_built = 1;
}

int vren_mixer_level_value(int level, int s)
{
    if (!vren_mixer_tables_built)
        vren_mixer_build_tables();
    if (level < 0 || level > 31 || s < 0 || s > 255)
        return 0;
    return vren_mixer_level_tables[level][s];
}

// ---- level lists ----

static void vren_mixer_list_link(vren_mixer_side *side, vren_mixer_side **lists)
{
    vren_mixer_side **head = &lists[side->level_wanted];
    side->next = *head;
    if (side->next)
        side->next->link = &side->next;
    side->link = head;
    *head = side;
}

static void vren_mixer_list_unlink(vren_mixer_side *side)
{
    if (!side->link)
        return;
    *side->link = side->next;
    if (side->next)
        side->next->link = side->link;
    side->next = nullptr;
    side->link = nullptr;
}

static void vren_mixer_voice_link(vren_mixer_voice *voice)
{
    vren_mixer_list_link(&voice->left, vren_mixer_left_lists);
    if (voice->flags & VREN_MIXER_STEREO)
        vren_mixer_list_link(&voice->right, vren_mixer_right_lists);
}

static void vren_mixer_voice_unlink(vren_mixer_voice *voice)
{
    vren_mixer_list_unlink(&voice->left);
    if (voice->flags & VREN_MIXER_STEREO)
        vren_mixer_list_unlink(&voice->right);
}

// ---- voices ----

static void vren_mixer_compute_levels(vren_mixer_voice *voice)
{
    int playing = voice->flags & VREN_MIXER_PLAYING;
    if (playing)
        vren_mixer_voice_unlink(voice);
    voice->left.level_wanted = int((int64_t(0x7fff - voice->pan) * voice->volume) >> 26);
    voice->right.level_wanted = int((int64_t(voice->volume) * (voice->pan + 0x8000)) >> 26);
    if (playing)
        vren_mixer_voice_link(voice);
}

vren_mixer_voice *vren_mixer_voice_new(vren_mixer_block *block, int length, const void *data, int rate)
{
    if (!vren_mixer_tables_built)
        vren_mixer_build_tables();
    if (!block || block->rate <= 0 || length <= 0 || rate < 0)
        return nullptr;
    int64_t converted = length;
    if (rate > 0)
        converted = int64_t(length) * block->rate / rate;
    if (converted <= 0 || converted > vren_mixer_max_length)
        return nullptr;

    vren_mixer_voice *voice = static_cast<vren_mixer_voice *>(std::calloc(1, sizeof(vren_mixer_voice)));
    vren_mixer_sample *sample = static_cast<vren_mixer_sample *>(std::calloc(1, sizeof(vren_mixer_sample)));
    uint8_t *bytes = static_cast<uint8_t *>(std::malloc(size_t(converted)));
    if (!voice || !sample || !bytes) {
        std::free(voice);
        std::free(sample);
        std::free(bytes);
        return nullptr;
    }
    const uint8_t *in = static_cast<const uint8_t *>(data);
    if (!in)
        std::memset(bytes, 128, size_t(converted));
    else if (rate == 0)
        std::memcpy(bytes, in, size_t(converted));
    else
        for (int64_t i = 0; i < converted; i++)
            bytes[i] = in[i * length / converted];
    sample->refs = 1;
    sample->length = int(converted);
    sample->data = bytes;

    voice->sample = sample;
    voice->left.voice = voice;
    voice->right.voice = voice;
    voice->base_rate = block->rate;
    voice->play_rate = block->rate;
    voice->volume = 0x7fff;
    voice->flags = block->stereo ? VREN_MIXER_STEREO : 0;
    // Centred; on mono output the pan rule puts the whole voice on the one
    // side, as set_pan would.
    voice->pan = block->stereo ? 0 : -0x8000;
    vren_mixer_compute_levels(voice);
    return voice;
}

vren_mixer_voice *vren_mixer_voice_clone(vren_mixer_voice *voice)
{
    if (!voice)
        return nullptr;
    vren_mixer_voice *copy = static_cast<vren_mixer_voice *>(std::malloc(sizeof(vren_mixer_voice)));
    if (!copy)
        return nullptr;
    *copy = *voice;
    copy->flags &= VREN_MIXER_LOOP | VREN_MIXER_STEREO;
    for (vren_mixer_side *side : {&copy->left, &copy->right}) {
        side->voice = copy;
        side->next = nullptr;
        side->link = nullptr;
        side->position = 0;
        side->fraction = 0;
        side->level_used = 0;
    }
    copy->sample->refs++;
    return copy;
}

void vren_mixer_voice_free(vren_mixer_voice *voice)
{
    if (!voice)
        return;
    if (voice->flags & VREN_MIXER_PLAYING)
        vren_mixer_voice_unlink(voice);
    if (--voice->sample->refs <= 0) {
        std::free(voice->sample->data);
        std::free(voice->sample);
    }
    std::free(voice);
}

int vren_mixer_voice_play(vren_mixer_voice *voice)
{
    if (!voice)
        return 0;
    voice->flags |= VREN_MIXER_RESTART;
    voice->flags &= ~VREN_MIXER_ENDED;
    if (!(voice->flags & VREN_MIXER_PLAYING)) {
        voice->flags |= VREN_MIXER_PLAYING;
        vren_mixer_voice_link(voice);
    }
    return 1;
}

int vren_mixer_voice_stop(vren_mixer_voice *voice)
{
    if (!voice)
        return 0;
    voice->flags |= VREN_MIXER_ENDED;
    return 1;
}

int vren_mixer_voice_set_rate(vren_mixer_voice *voice, int rate)
{
    if (!voice)
        return 0;
    voice->play_rate = rate < 0 ? 0 : rate;
    return 1;
}

int vren_mixer_voice_set_volume(vren_mixer_voice *voice, int volume)
{
    if (!voice)
        return 0;
    voice->volume = volume < 0 ? 0 : volume > 0x7fff ? 0x7fff : volume;
    vren_mixer_compute_levels(voice);
    return 1;
}

int vren_mixer_voice_set_pan(vren_mixer_voice *voice, int pan)
{
    if (!voice)
        return 0;
    if (!(voice->flags & VREN_MIXER_STEREO) || pan < -0x8000)
        pan = -0x8000;
    else if (pan > 0x7fff)
        pan = 0x7fff;
    voice->pan = pan;
    vren_mixer_compute_levels(voice);
    return 1;
}

int vren_mixer_voice_set_loop(vren_mixer_voice *voice, int flag)
{
    if (!voice)
        return 0;
    if (flag)
        voice->flags |= VREN_MIXER_LOOP;
    else
        voice->flags &= ~VREN_MIXER_LOOP;
    return 1;
}

int vren_mixer_voice_position(vren_mixer_voice *voice)
{
    if (!voice || !(voice->flags & VREN_MIXER_PLAYING) || (voice->flags & VREN_MIXER_RESTART))
        return 0;
    return int(voice->left.position);
}

int vren_mixer_voice_write(vren_mixer_voice *voice, int count, const void *data, int offset)
{
    if (!voice || count < 0 || (count > 0 && !data))
        return 0;
    if (count == 0)
        return 1;
    const uint8_t *in = static_cast<const uint8_t *>(data);
    int64_t n = voice->sample->length;
    int64_t start = offset;
    if (count > n) {
        in += count - n;
        start += count - n;
        count = int(n);
    }
    start %= n;
    if (start < 0)
        start += n;
    uint8_t *out = voice->sample->data;
    int64_t first = count < n - start ? count : n - start;
    std::memcpy(out + start, in, size_t(first));
    std::memcpy(out, in + first, size_t(count - first));
    return 1;
}

// ---- mixing ----

// Moves a side on by one output sample. At the sample's end a looping voice
// goes on from the start; any other voice ends and returns to the start (0).
static int vren_mixer_step(vren_mixer_side *side, uint32_t step, uint32_t fraction_step)
{
    vren_mixer_voice *voice = side->voice;
    side->position += step;
    side->fraction += fraction_step;
    if (side->fraction >= 0x80000000u) {
        side->fraction -= 0x80000000u;
        side->position++;
    }
    uint64_t n = uint64_t(voice->sample->length);
    if (side->position < n)
        return 1;
    if (voice->flags & VREN_MIXER_LOOP) {
        side->position %= n;
        return 1;
    }
    voice->flags |= VREN_MIXER_ENDED;
    side->position = 0;
    side->fraction = 0;
    return 0;
}

static void vren_mixer_mix_side(vren_mixer_block *block, vren_mixer_side *side, int allowed, int *acc)
{
    vren_mixer_voice *voice = side->voice;
    const uint8_t *data = voice->sample->data;
    uint32_t rate = uint32_t(voice->play_rate);
    uint32_t base = uint32_t(voice->base_rate);
    uint32_t step = rate / base;
    uint32_t fraction_step = (rate % base) * (0x80000000u / base);
    int n = block->length;
    int target = (allowed && !(voice->flags & VREN_MIXER_ENDED)) ? side->level_wanted : 0;
    int used = side->level_used;
    int i = 0;

    // Finish the old level (or the old play-through before a restart) up to
    // the next zero crossing.
    if (used > 0 && (target != used || (voice->flags & VREN_MIXER_RESTART))) {
        const int8_t *table = vren_mixer_level_tables[used];
        int was_ended = voice->flags & VREN_MIXER_ENDED;
        int top = data[side->position] & 0x80;
        while (i < n) {
            uint8_t s = data[side->position];
            if ((s & 0x80) != top)
                break;
            acc[i++] += table[s];
            if (!vren_mixer_step(side, step, fraction_step)) {
                // The end of the sample is as good a place to restart as a
                // zero crossing: a pending restart is not lost to it.
                if ((voice->flags & VREN_MIXER_RESTART) && !was_ended)
                    voice->flags &= ~VREN_MIXER_ENDED;
                break;
            }
        }
    }
    side->level_used = target;
    if (voice->flags & VREN_MIXER_RESTART) {
        side->position = 0;
        side->fraction = 0;
    }
    if ((voice->flags & VREN_MIXER_ENDED) || i >= n)
        return;

    if (target > 0) {
        const int8_t *table = vren_mixer_level_tables[target];
        if (step == 1 && fraction_step == 0) {
            uint64_t length = uint64_t(voice->sample->length);
            while (i < n) {
                uint64_t run = length - side->position;
                if (run > uint64_t(n - i))
                    run = uint64_t(n - i);
                const uint8_t *p = data + side->position;
                for (uint64_t k = 0; k < run; k++)
                    acc[i++] += table[p[k]];
                side->position += run - 1;
                if (!vren_mixer_step(side, 1, 0))
                    return;
            }
        } else {
            while (i < n) {
                acc[i++] += table[data[side->position]];
                if (!vren_mixer_step(side, step, fraction_step))
                    return;
            }
        }
        return;
    }

    // Silent: only move on by the rest of the block.
    uint64_t length = uint64_t(voice->sample->length);
    side->position += uint64_t(n - i) * rate / base;
    side->fraction = 0;
    if (side->position >= length) {
        if (voice->flags & VREN_MIXER_LOOP) {
            side->position %= length;
        } else {
            voice->flags |= VREN_MIXER_ENDED;
            side->position = 0;
        }
    }
}

void vren_mixer_mix_block(vren_mixer_block *block)
{
    int n = block->length;
    if (n <= 0)
        return;
    std::memset(block->left, 0, sizeof(int) * size_t(n));
    if (block->stereo)
        std::memset(block->right, 0, sizeof(int) * size_t(n));

    // Loudest first; a side sounds while the budget lasts, the rest advance.
    int budget = block->max_sides;
    for (int level = 31; level >= 0; level--) {
        vren_mixer_side *left = vren_mixer_left_lists[level];
        // A block without a right accumulator leaves the right sides alone
        // (they follow their left sides below).
        vren_mixer_side *right = block->stereo ? vren_mixer_right_lists[level] : nullptr;
        while (left || right) {
            if (left) {
                int allowed = budget > 0 && level >= 1;
                if (allowed)
                    budget--;
                vren_mixer_mix_side(block, left, allowed, block->left);
                left = left->next;
            }
            if (right) {
                int allowed = budget > 0 && level >= 1;
                if (allowed)
                    budget--;
                vren_mixer_mix_side(block, right, allowed, block->right);
                right = right->next;
            }
        }
    }

    // The right side follows the left; ended voices leave the lists.
    for (int level = 0; level < 32; level++) {
        vren_mixer_side *side = vren_mixer_left_lists[level];
        while (side) {
            vren_mixer_side *next = side->next;
            vren_mixer_voice *voice = side->voice;
            voice->flags &= ~VREN_MIXER_RESTART;
            voice->right.position = voice->left.position;
            voice->right.fraction = voice->left.fraction;
            if (voice->flags & VREN_MIXER_ENDED) {
                // A voice leaving the lists is silent: the next play starts
                // it at once instead of first finishing an old half-wave.
                voice->flags &= ~(VREN_MIXER_ENDED | VREN_MIXER_PLAYING);
                vren_mixer_voice_unlink(voice);
                voice->left.level_used = 0;
                voice->right.level_used = 0;
            }
            side = next;
        }
    }

    // Convert the sums to the output format, interleaving stereo.
    if (block->bits16) {
        int16_t *out = static_cast<int16_t *>(block->output);
        for (int i = 0; i < n; i++) {
            int l = block->left[i] < -127 ? -127 : block->left[i] > 127 ? 127 : block->left[i];
            *out++ = int16_t(l * 256);
            if (block->stereo) {
                int r = block->right[i] < -127 ? -127 : block->right[i] > 127 ? 127 : block->right[i];
                *out++ = int16_t(r * 256);
            }
        }
    } else {
        uint8_t *out = static_cast<uint8_t *>(block->output);
        for (int i = 0; i < n; i++) {
            int l = block->left[i] < -128 ? -128 : block->left[i] > 127 ? 127 : block->left[i];
            *out++ = uint8_t(l + 128);
            if (block->stereo) {
                int r = block->right[i] < -128 ? -128 : block->right[i] > 127 ? 127 : block->right[i];
                *out++ = uint8_t(r + 128);
            }
        }
    }
}
