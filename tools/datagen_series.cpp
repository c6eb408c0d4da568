// datagen_series.cpp: the sample points series, both on "tracks/ashgrove".
//
// "series/ashgrove_amateur.series": five Amateur opponents, a round of two
// motos and a one-race round. "series/ashgrove_expert.series": nine Expert
// opponents, two rounds of two motos and a timed final. Races are short
// (two or three laps) so that a new player can ride a whole series.
#include "tools/datagen.h"

namespace {

// Points by place, winner first: 25, 22, 20, 18, 16, then 15 down to 1, then
// zeros up to the 40th place.
std::string datagen_series_points()
{
    static const int top[5] = {25, 22, 20, 18, 16};
    std::string out;
    for (int i = 0; i < 40; i++) {
        int p = i < 5 ? top[i] : 20 - i > 0 ? 20 - i : 0;
        out += datagen_format(i % 10 == 9 ? "%d\n" : "%d ", p);
    }
    return out;
}

std::string datagen_series_zeros()
{
    std::string out;
    for (int i = 0; i < 40; i++)
        out += i % 10 == 9 ? "0\n" : "0 ";
    return out;
}

struct datagen_series_event {
    const char *title;
    int minutes, laps;
    bool closes_round;
};

std::string datagen_series_file(const char *title, const char *skill, const std::vector<int> &numbers,
                                const std::vector<datagen_series_event> &events)
{
    std::string out = datagen_format("\"%s\"\n%d %s\n", title, (int)numbers.size(), skill);
    for (size_t i = 0; i < numbers.size(); i++)
        out += datagen_format(i + 1 == numbers.size() ? "%d\n" : "%d ", numbers[i]);
    out += datagen_format("%d\n", (int)events.size());
    for (const datagen_series_event &e : events) {
        out += datagen_format("\n\"%s\" tracks/ashgrove\n%d %d\n", e.title, e.minutes, e.laps);
        out += datagen_series_points();
        out += e.closes_round ? datagen_series_points() : datagen_series_zeros();
    }
    return out;
}

} // namespace

void datagen_series_all()
{
    datagen_add_text("series/ashgrove_amateur.series",
                     datagen_series_file("Ashgrove Amateur Cup", "Amateur", {21, 27, 33, 42, 58},
                                         {
                                             {"Round 1 Moto 1", 0, 2, false},
                                             {"Round 1 Moto 2", 0, 2, true},
                                             {"Round 2", 0, 3, true},
                                         }));
    datagen_add_text("series/ashgrove_expert.series",
                     datagen_series_file("Ashgrove Expert Series", "Expert", {80, 81, 82, 83, 84, 85, 44, 51, 65},
                                         {
                                             {"Round 1 Moto 1", 0, 3, false},
                                             {"Round 1 Moto 2", 0, 3, true},
                                             {"Round 2 Moto 1", 0, 3, false},
                                             {"Round 2 Moto 2", 0, 3, true},
                                             {"Final", 5, 1, true},
                                         }));
}
