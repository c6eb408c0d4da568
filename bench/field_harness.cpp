// field_harness.cpp: whole races of computer riders on the sample track,
// headless, many at once, one process per race (race state is module
// state), and one table of how the fields rode.
//
//   field_harness [--preset eight|forty|learn] [--skill 0|1|2|all]
//                 [--robots N] [--laps L] [--ticks T] [--first F]
//                 [--jobs J] [--learn R] [--log]
//
// --preset eight: 8 robots of each skill, 5 laps, starting ticks 0..19.
// --preset forty: 40 robots from the roster (their personalities mixed) on
//                 the amateur lines, 3 laps, starting ticks 0..9.
// --preset learn: 8 robots of each skill, 3 laps, for starting ticks 0..19
//                 4 races in a row with learning on (each race starts with
//                 the library the race before wrote, from the same starting
//                 tick: what differs between them is what was learned).
// --learn R rides R races in a row per starting tick with learning on.
// --jobs: races at once (default 8). --log: every crash on stderr.
//
// Each row: skill, field size, laps, starting tick, robots finished,
// crashes per robot-lap, the slowest finisher's total over the winner's, the
// longest time any robot went without progress (a gate passed or a foot
// nearer the next gate; a set-back ends it), the same not counting the time
// robots lay crashed ("up"), the times robots were set back
// on their last gate, the median clean lap (laps after the first without
// a crash) and the planned chain's lap. Each group of rows ends with a
// summary line.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "assets/present.h"
#include "bench_support.h"
#include "race/lines.h"
#include "race/race.h"
#include "support/race_field.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/statue.h"

namespace {

const char *field_skill_names[3] = {"novice", "amateur", "expert"};

const char *field_track()
{
    return "tracks/ashgrove";
}

struct field_job {
    int skill, robots, laps, tick, races; // races > 1: a learning series
};

// The figures of one race as the child reports them.
struct field_row {
    field_job job;
    int race = 0; // index in a learning series
    int ok = 0;
    int robots = 0, finished = 0, crashes = 0, laps = 0, stuck_slot = -1, set_backs = 0;
    double winner = 0, slowest = 0, stuck = 0, stuck_up = 0, chain = 0, mean_lap = 0;
    std::vector<double> clean;
};

double field_rate(const field_row &r)
{
    return (double)r.crashes / std::max(1, r.laps);
}

double field_ratio(const field_row &r)
{
    return r.winner > 0 ? r.slowest / r.winner : 0;
}

// The child: rides the job's races and writes one "race" line per race and
// its clean laps to out.
int field_child(const field_job &j, FILE *out, int log)
{
    std::string dir = bench_build_folder();
    if (dir.empty()) {
        fprintf(out, "error no generated data beside the program\n");
        return 1;
    }
    test_use_data_folders(dir.c_str());
    if (!bike_physics_init()) {
        fprintf(out, "error physics\n");
        return 1;
    }
    statue_grid_create();
    present.track_setting = field_track;
    for (int r = 0; r < j.races; r++) {
        race_field_options o;
        o.skill = j.skill;
        o.robots = j.robots;
        o.laps = j.laps;
        o.learn = j.races > 1;
        o.seed_tick = j.tick;
        o.spread = j.robots * 3 <= 60;
        o.crash_log = log ? stderr : nullptr;
        race_field_figures f;
        if (!race_field_ride(o, &f)) {
            fprintf(out, "error the sample track does not load\n");
            return 1;
        }
        double sum = 0;
        for (double t : f.lap_times)
            sum += t;
        fprintf(out, "race %d %d %d %d %d %.6f %.6f %.6f %d %.6f %.6f %d %.6f\n", r, f.robots, f.finished, f.crashes, f.laps,
                f.winner_total, f.slowest_total, f.longest_stuck, f.longest_stuck_slot, f.chain,
                f.lap_times.empty() ? 0 : sum / (double)f.lap_times.size(), f.set_backs, f.longest_stuck_up);
        fprintf(out, "clean");
        for (double t : f.clean_laps)
            fprintf(out, " %.6f", t);
        fprintf(out, "\n");
        fflush(out);
    }
    race_free_bikes();
    race_unload_track();
    statue_grid_destroy();
    bike_physics_shutdown();
    return 0;
}

void field_read(FILE *in, const field_job &j, std::vector<field_row> *rows)
{
    char line[65536];
    while (fgets(line, sizeof line, in)) {
        if (strncmp(line, "race ", 5) == 0) {
            field_row r;
            r.job = j;
            if (sscanf(line + 5, "%d %d %d %d %d %lf %lf %lf %d %lf %lf %d %lf", &r.race, &r.robots, &r.finished,
                       &r.crashes, &r.laps, &r.winner, &r.slowest, &r.stuck, &r.stuck_slot, &r.chain,
                       &r.mean_lap, &r.set_backs, &r.stuck_up) == 13) {
                r.ok = 1;
                rows->push_back(r);
            }
        } else if (strncmp(line, "clean", 5) == 0 && !rows->empty()) {
            char *p = line + 5;
            for (;;) {
                char *end;
                double t = strtod(p, &end);
                if (end == p)
                    break;
                rows->back().clean.push_back(t);
                p = end;
            }
        } else if (strncmp(line, "error", 5) == 0) {
            fprintf(stderr, "field_harness: %s", line);
        }
    }
}

// Runs every job, at most jobs at once; the rows in job order.
std::vector<field_row> field_run(const std::vector<field_job> &work, int jobs, int log)
{
    struct running {
        pid_t pid;
        FILE *file;
        size_t index;
    };
    std::vector<std::vector<field_row>> results(work.size());
    std::vector<running> live;
    size_t next = 0, done = 0;
    while (done < work.size()) {
        while (next < work.size() && (int)live.size() < jobs) {
            FILE *file = tmpfile();
            if (!file) {
                perror("field_harness: tmpfile");
                exit(1);
            }
            fflush(stdout);
            fflush(stderr);
            pid_t pid = fork();
            if (pid < 0) {
                perror("field_harness: fork");
                exit(1);
            }
            if (pid == 0) {
                int rc = field_child(work[next], file, log);
                fclose(file);
                exit(rc);
            }
            live.push_back({pid, file, next});
            next++;
        }
        int status = 0;
        pid_t pid = wait(&status);
        if (pid < 0) {
            perror("field_harness: wait");
            exit(1);
        }
        for (size_t i = 0; i < live.size(); i++) {
            if (live[i].pid != pid)
                continue;
            const field_job &j = work[live[i].index];
            rewind(live[i].file);
            field_read(live[i].file, j, &results[live[i].index]);
            fclose(live[i].file);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                fprintf(stderr, "field_harness: the race of skill %d, %d robots, tick %d failed (status %d)\n",
                        j.skill, j.robots, j.tick, status);
            done++;
            fprintf(stderr, "\r%zu of %zu races done", done, work.size());
            live.erase(live.begin() + (long)i);
            break;
        }
    }
    fprintf(stderr, "\n");
    std::vector<field_row> rows;
    for (size_t i = 0; i < work.size(); i++) {
        if (results[i].empty()) {
            field_row r;
            r.job = work[i];
            rows.push_back(r);
        }
        for (const field_row &r : results[i])
            rows.push_back(r);
    }
    return rows;
}

void field_print_header(int learn)
{
    printf("%-8s %6s %4s %6s %s %8s %9s %14s %9s %9s %9s %9s %8s %8s\n", "skill", "robots", "laps", "tick",
           learn ? "race" : "", "finished", "crash/lap", "slowest/winner", "stuck s", "up s", "set-backs", "clean lap", "chain",
           learn ? "mean lap" : "vs chain");
}

void field_print_row(const field_row &r, int learn)
{
    char race[16] = "";
    if (learn)
        snprintf(race, sizeof race, "%4d", r.race + 1);
    if (!r.ok) {
        printf("%-8s %6d %4d %6d %s   failed\n", field_skill_names[r.job.skill], r.job.robots, r.job.laps, r.job.tick,
               race);
        return;
    }
    double m = race_field_median(r.clean);
    char fin[16];
    snprintf(fin, sizeof fin, "%d/%d", r.finished, r.robots);
    char last[16];
    if (learn)
        snprintf(last, sizeof last, "%8.2f", r.mean_lap);
    else
        snprintf(last, sizeof last, "%+7.1f%%", r.chain > 0 && m > 0 ? 100 * (m / r.chain - 1) : 0.0);
    printf("%-8s %6d %4d %6d %s %8s %9.3f %14.3f %9.1f %9.1f %9d %9.2f %8.2f %s\n", field_skill_names[r.job.skill],
           r.robots, r.job.laps, r.job.tick, race, fin, field_rate(r), field_ratio(r), r.stuck, r.stuck_up, r.set_backs, m,
           r.chain, last);
}

// The summary of the rows of one skill and field.
void field_print_summary(const std::vector<field_row> &rows)
{
    if (rows.empty())
        return;
    int races = 0, all = 0, within = 0, worst_finished = 1 << 30, finished = 0, robots = 0, set_backs = 0, laps = 0;
    double rate_sum = 0, worst_rate = 0, stuck = 0, stuck_up = 0, chain = 0;
    std::vector<double> clean;
    for (const field_row &r : rows) {
        races++;
        if (!r.ok) {
            worst_finished = 0;
            continue;
        }
        robots += r.robots;
        finished += r.finished;
        worst_finished = std::min(worst_finished, r.finished);
        all += r.finished == r.robots;
        within += r.finished == r.robots && field_ratio(r) <= 1.3;
        rate_sum += field_rate(r);
        worst_rate = std::max(worst_rate, field_rate(r));
        stuck = std::max(stuck, r.stuck);
        stuck_up = std::max(stuck_up, r.stuck_up);
        set_backs += r.set_backs;
        laps += r.robots * r.job.laps;
        chain = r.chain;
        clean.insert(clean.end(), r.clean.begin(), r.clean.end());
    }
    double m = race_field_median(clean);
    printf("= %s, %d robots, %d laps, %d races: every robot finished in %d; robots finished %d/%d (fewest %d in a "
           "race); crashes per robot-lap %.3f mean, %.3f worst; all within 1.3x the winner in %d; longest without "
           "progress %.1f s (%.1f s up); set back %d times (%.3f per robot-lap); median clean lap %.2f s over %zu laps, chain %.2f s (%+.1f %%)\n",
           field_skill_names[rows[0].job.skill], rows[0].job.robots, rows[0].job.laps, races, all, finished, robots,
           worst_finished, races ? rate_sum / races : 0, worst_rate, within, stuck, stuck_up, set_backs,
           laps ? (double)set_backs / laps : 0.0, m, clean.size(), chain,
           chain > 0 && m > 0 ? 100 * (m / chain - 1) : 0.0);
}

// The summary of learning series: per race of the series, the mean crash
// rate and mean lap over the series.
void field_print_learning(const std::vector<field_row> &rows, int count)
{
    if (rows.empty())
        return;
    printf("= %s, %d robots, %d laps, learning:", field_skill_names[rows[0].job.skill], rows[0].job.robots,
           rows[0].job.laps);
    for (int k = 0; k < count; k++) {
        double rate = 0, lap = 0;
        int n = 0;
        for (const field_row &r : rows)
            if (r.ok && r.race == k) {
                rate += field_rate(r);
                lap += r.mean_lap;
                n++;
            }
        if (n)
            printf(" race %d: %.3f crashes per robot-lap, mean lap %.2f s;", k + 1, rate / n, lap / n);
    }
    printf("\n");
}

void field_usage()
{
    fprintf(stderr, "usage: field_harness [--preset eight|forty|learn] [--skill 0|1|2|all] [--robots N] [--laps L]\n"
                    "                     [--ticks T] [--first F] [--jobs J] [--learn R] [--log]\n");
}

} // namespace

int main(int argc, char **argv)
{
    int skill_from = 0, skill_to = 2, robots = 8, laps = 5, ticks = 20, first = 0, jobs = 8, learn = 0, log = 0;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](int *out, int lo, int hi) {
            if (!v) {
                field_usage();
                exit(2);
            }
            char *end;
            long n = strtol(v, &end, 10);
            if (*end || n < lo || n > hi) {
                fprintf(stderr, "field_harness: bad value '%s' for %s\n", v, a.c_str());
                exit(2);
            }
            *out = (int)n;
            i++;
        };
        if (a == "--preset" && v) {
            std::string p = v;
            i++;
            if (p == "eight") {
                robots = 8, laps = 5, ticks = 20, learn = 0;
            } else if (p == "forty") {
                robots = 40, laps = 3, ticks = 10, learn = 0, skill_from = skill_to = 1;
            } else if (p == "learn") {
                robots = 8, laps = 3, ticks = 20, learn = 4;
            } else {
                field_usage();
                return 2;
            }
        } else if (a == "--skill" && v) {
            if (strcmp(v, "all") == 0) {
                skill_from = 0, skill_to = 2;
                i++;
            } else {
                number(&skill_from, 0, 2);
                skill_to = skill_from;
            }
        } else if (a == "--robots") {
            number(&robots, 1, RACE_ROSTER_SIZE);
        } else if (a == "--laps") {
            number(&laps, 1, 50);
        } else if (a == "--ticks") {
            number(&ticks, 1, 1000);
        } else if (a == "--first") {
            number(&first, 0, 1 << 20);
        } else if (a == "--jobs") {
            number(&jobs, 1, 16);
        } else if (a == "--learn") {
            number(&learn, 2, 20);
        } else if (a == "--log") {
            log = 1;
        } else {
            field_usage();
            return 2;
        }
    }
    std::vector<field_job> work;
    for (int s = skill_from; s <= skill_to; s++)
        for (int t = 0; t < ticks; t++)
            work.push_back({s, robots, laps, first + t, learn ? learn : 1});
    std::vector<field_row> rows = field_run(work, jobs, log);
    field_print_header(learn);
    for (int s = skill_from; s <= skill_to; s++) {
        std::vector<field_row> group;
        for (const field_row &r : rows)
            if (r.job.skill == s) {
                field_print_row(r, learn);
                group.push_back(r);
            }
        if (learn)
            field_print_learning(group, learn);
        else
            field_print_summary(group);
    }
    return 0;
}
