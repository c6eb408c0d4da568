// datagen_sound.cpp: engine sounds of the sample data set.
//
// For each engine class a ".braap" description ("@default450f.braap" and so
// on) and a SOUNDTABLE:
//   "SOUNDTABLE <rows> <columns>\n" <row keys (rpm)> <column keys (load)>
//   then per cell (rows outer): "-1 <segments> <sample file>\n" (no remap)
// with raw signed 16-bit little-endian samples per cell. A cell holds
// several firings ("segments") of equal length, each a synthesized exhaust
// pulse: damped resonances of the pipe plus a burst of noise that grows with
// the load. A segment lasts one firing period at the row's engine speed, so
// the synthesis plays it near its own pitch.
#include <cmath>

#include "tools/datagen.h"

struct sound_engine {
    const char *engine_class;
    double firings_per_rev;             // 0.5 four-stroke, 1 two-stroke
    double rpm_keys[4];
    double pulse_hz, ring_hz, noise;    // body resonance, pipe ring, roughness
    double decay;                       // seconds
    const char *braap;                  // statements before the soundtable line
};

static const sound_engine sound_engines[] = {
    {"450f", 0.5, {1800, 4500, 8000, 11500}, 95, 420, 0.25, 0.012,
     "pipe 5 0.9182072 -0.8 0 15\nminrpm 1200\nlowtorque -3\nhightorque 30\n"
     "bias 0 60 -40 20 -30 50 -10 0\nscale 1 1.01 0.99 1 1.005 0.995\n"},
    {"250f", 0.5, {2500, 6000, 10000, 13500}, 130, 560, 0.3, 0.009,
     "pipe 4.2 0.9 -0.8 0 15\nminrpm 1500\nlowtorque -3\nhightorque 18\n"
     "bias 0 40 -30 10 -20 30\nscale 1 1.008 0.992 1\n"},
    {"250", 1.0, {2000, 5000, 8000, 10500}, 180, 900, 0.45, 0.006,
     "pipe 1.9 0.35 -0.75 0 15\nminrpm 1100\nlowtorque -4\nhightorque 30\n"
     "bias 0 25 -25 15 -15\nscale 1 1.004 0.996\n"},
    {"125", 1.0, {3000, 6500, 10000, 13000}, 240, 1250, 0.5, 0.005,
     "pipe 1.6 0.3 -0.75 0 15\nminrpm 1400\nlowtorque -4\nhightorque 16\n"
     "bias 0 30 -30 20 -20\nscale 1 1.005 0.995\n"},
    {"50", 1.0, {3000, 6500, 10000, 13000}, 320, 1900, 0.55, 0.004,
     "pipe 1.2 0.3 -0.7 0 15\nminrpm 1500\nlowtorque -3\nhightorque 4\n"
     "bias 0 20 -20\nscale 1 1.003 0.997\n"},
};

enum { SOUND_SEGMENTS = 6 };

static datagen_bytes sound_cell(const sound_engine &e, int row, int column, uint64_t seed)
{
    datagen_rng rng;
    datagen_rng_seed(&rng, seed);
    double rpm = e.rpm_keys[row], load = column;
    int z = (int)(44100.0 / (rpm * e.firings_per_rev / 60.0));
    datagen_bytes out;
    double peak = 0.35 + 0.5 * load;
    std::vector<double> segment(z);
    for (int s = 0; s < SOUND_SEGMENTS; s++) {
        double vary = 0.85 + 0.3 * datagen_rng_unit(&rng), phase = datagen_rng_unit(&rng) * 0.6;
        double noise_level = e.noise * (0.4 + load) * (0.7 + 0.6 * datagen_rng_unit(&rng));
        double max = 1e-9, smooth = 0;
        for (int i = 0; i < z; i++) {
            double t = i / 44100.0, frac = (double)i / z;
            double body = exp(-t / (e.decay * 2.5)) * sin(2 * M_PI * e.pulse_hz * vary * t + phase);
            double ring = 0.5 * exp(-t / e.decay) * sin(2 * M_PI * e.ring_hz * vary * t);
            double white = datagen_rng_unit(&rng) * 2 - 1;
            smooth += (white - smooth) * 0.35;
            double hiss = noise_level * exp(-t / (e.decay * 1.5)) * smooth;
            // Fade the tail so every segment ends near silence.
            double tail = frac > 0.85 ? (1 - frac) / 0.15 : 1;
            segment[i] = (body + ring + hiss) * tail;
            if (fabs(segment[i]) > max) max = fabs(segment[i]);
        }
        for (int i = 0; i < z; i++) {
            int v = (int)lround(segment[i] / max * peak * 32767.0);
            v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
            out.push_back((uint8_t)(v & 0xff));
            out.push_back((uint8_t)((v >> 8) & 0xff));
        }
    }
    return out;
}

void datagen_sounds_all()
{
    uint64_t seed = 500;
    for (const sound_engine &e : sound_engines) {
        std::string table = datagen_format("SOUNDTABLE 4 2\n%g %g %g %g\n0 1\n", e.rpm_keys[0], e.rpm_keys[1],
                                           e.rpm_keys[2], e.rpm_keys[3]);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 2; c++) {
                std::string name = datagen_format("sounds/%s_%d_%d.raw", e.engine_class, r, c);
                datagen_add(name, sound_cell(e, r, c, seed++));
                table += datagen_format("-1 %d @%s\n", SOUND_SEGMENTS, name.c_str());
            }
        std::string table_name = datagen_format("sounds/%s.soundtable", e.engine_class);
        datagen_add_text(table_name, table);
        std::string braap = datagen_format("# engine sound of the %s class\n", e.engine_class);
        braap += e.braap;
        braap += "soundtable @" + table_name + "\n";
        datagen_add_text(datagen_format("default%s.braap", e.engine_class), braap);
    }
}
