// engine_sound_bench.cpp: engine-sound synthesis per frame for a field of
// riders, at 60 frames a second.
//
// The riders' voices play through the readback driver at the recording
// rate, so between two frames each voice moves on by 1/60 s and every
// update makes what the voice has consumed (about 735 samples a rider).
//   Steady/N  one frame's updates of N riders in steady state (target for
//             160 riders: under 2 ms)
//   Burst/N   the first three frames after a race start, when every
//             rider's ring is filled from its start (8820 samples each)
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/audio.h"
#include "render/engine_sound.h"

namespace {

const int bench_rate = 88320, bench_block = 690;

struct bench_field {
    vren_audio *audio;
    int riders;
    explicit bench_field(int n) : riders(n)
    {
        audio = vren_audio_open_readback(nullptr, bench_rate, bench_block);
        engine_sound_device = audio;
        for (int i = 0; i < riders; i++)
            engine_sound_init(&engine_sounds[i], nullptr, nullptr);
    }
    ~bench_field()
    {
        for (int i = 0; i < riders; i++)
            engine_sound_release(&engine_sounds[i]);
        vren_audio_close(audio);
        engine_sound_device = nullptr;
    }
    void frame(int f)
    {
        for (int i = 0; i < riders; i++) {
            engine_sound_source s{};
            s.rpm = 3000 + 2500 * std::sin(0.05 * f + i);
            s.throttle = 0.5f;
            s.torque = 1;
            s.position[0] = 10.0 * i;
            s.position[2] = -20;
            s.velocity[2] = 30;
            engine_sound_update_source(&s, &engine_sounds[i], 1);
        }
    }
    // 1/60 s of output: 1472 samples, as two or three blocks.
    void play(int f)
    {
        int blocks = f % 3 == 2 ? 3 : 2;
        for (int b = 0; b < blocks; b++)
            vren_audio_read_block(audio);
    }
};

void Steady(benchmark::State &state)
{
    bench_field field(int(state.range(0)));
    int f = 0;
    for (; f < 30; f++) {
        field.frame(f);
        field.play(f);
    }
    for (auto _ : state) {
        field.frame(f);
        state.PauseTiming();
        field.play(f++);
        state.ResumeTiming();
    }
}
BENCHMARK(Steady)->Arg(20)->Arg(160)->Unit(benchmark::kMillisecond);

void Burst(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        bench_field *field = new bench_field(int(state.range(0)));
        state.ResumeTiming();
        for (int f = 0; f < 3; f++)
            field->frame(f);
        state.PauseTiming();
        delete field;
        state.ResumeTiming();
    }
}
BENCHMARK(Burst)->Arg(20)->Arg(160)->Unit(benchmark::kMillisecond);

} // namespace
