// demo.cpp: recording races and playing them back.
//
// A demo file is a text header followed by fixed-size frames:
//   "KV05 <riders R> <duration ticks> <laps> <gate-drop tick>\n"
//   <track folder>\n
//   per rider: <bike>|<riding gear>|<bike graphics>|<wheel graphics>|<helmet>\n
//              <race number>\n
//   then for every tick t = 0, 1, 2 ... the R packed frames of that tick in
//   the slot order of the recorded riders: the frame of tick t of rider i
//   starts at header length + (t x R + i) x frame size.
// Frames are 39 bytes in format 5 (written and read) and 26 bytes in
// format 4 (read only; "KV04" headers may lack the gate-drop tick, which
// then is 14 s, and the laps, then 0). Header lines hold at most 1023
// characters; an empty field is a name left to the bike's default.
//
// Offsets are 64-bit: 160 riders pass 2^31 bytes after about 45 minutes.
// The header is untrusted: the rider count indexes the per-rider tables
// (0..160) and the track must be one of the installed tracks, since the
// race loads it and, when learning, writes lines files into its folder.
//
// The recorder keeps the slots it wrote into the header, so every tick
// holds exactly R frames whatever happens to the slots later.
#include "race/demo.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/str.h"
#include "platform/log.h"
#include "platform/maths.h"
#include "race/history.h"
#include "race/net.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "world/bike.h"
#include "world/bike_frame.h"
#include "world/track.h"

static const char demo_default_name[] = "@demos/default.kvdemo";

const char *demo_play_path;
int demo_play_version;
int demo_play_riders;
long long demo_play_data_offset;
const char *demo_play_track;
const char *demo_rider_bike[DEMO_MAX_RIDERS];
const char *demo_rider_texture[DEMO_MAX_RIDERS];
const char *demo_bike_texture[DEMO_MAX_RIDERS];
const char *demo_wheel_texture[DEMO_MAX_RIDERS];
const char *demo_head_texture[DEMO_MAX_RIDERS];
char demo_rider_number[DEMO_MAX_RIDERS][DEMO_NUMBER_CHARS + 1];
int demo_accurate_skip;
int *demo_roost_frequency;
float demo_slot_volume[160];

static file_stream *demo_record_file;
static int demo_record_slots[RACE_SLOTS]; // the recorded slots, in slot order
static int demo_record_count;
static int demo_record_default; // recording into "@demos/default.kvdemo"
static file_stream *demo_play_file;
static std::string demo_name; // the recording's new name, "" = keep the default

int demo_recording()
{
    return demo_record_file != nullptr;
}

int demo_playing()
{
    return demo_play_file != nullptr;
}

static int demo_online()
{
    return net_online();
}

// Offline the local and computer riders; online with a gate slot every
// rider, while only watching the remote and computer riders.
static int demo_slot_recorded(int s)
{
    if (!race_slot_bike[s])
        return 0;
    int c = race_slot_controller[s];
    if (!demo_online())
        return c == CONTROLLER_LOCAL || c == CONTROLLER_ROBOT;
    if (net_race_slot != NET_NO_SLOT)
        return 1;
    return c == CONTROLLER_FRAMES || c == CONTROLLER_ROBOT;
}

static void demo_set_volume(int slot, float factor)
{
    demo_slot_volume[slot] = factor;
    if (present.demo_volume)
        present.demo_volume(slot, factor);
}

// ---------------------------------------------------------------------------
// Recording

int demo_write_header(file_stream *f, int riders, int duration, int laps, int drop_tick, const char *track,
                      const demo_header_rider *list)
{
    auto text = [](const char *s) { return s ? s : ""; };
    int ok = file_printf(f, "KV05 %d %d %d %d\n", riders, duration, laps, drop_tick) > 0;
    ok = file_printf(f, "%s\n", text(track)) > 0 && ok;
    for (int i = 0; i < riders; i++) {
        const demo_header_rider &r = list[i];
        ok = file_printf(f, "%s|%s|%s|%s|%s\n%s\n", text(r.bike), text(r.rider_texture), text(r.bike_texture),
                         text(r.wheel_texture), text(r.head_texture), text(r.number)) > 0 &&
             ok;
    }
    return ok;
}

int demo_record_open()
{
    demo_record_close();
    if (!track_dir)
        return 0;
    char *lap = race_time_trial ? track_file_path("lastlap.kvdemo") : nullptr;
    const char *name = lap ? lap : demo_default_name;
    file_stream *f = file_open(name, "wb");
    demo_record_default = !lap;
    free(lap);
    if (!f)
        return 0;
    demo_header_rider list[RACE_SLOTS];
    demo_record_count = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        if (!demo_slot_recorded(s))
            continue;
        const bike *b = race_slot_bike[s];
        list[demo_record_count] = {bike_get_model_name(b), bike_get_rider_texture_name(b),
                                   bike_get_bike_texture_name(b), bike_get_wheel_texture_name(b),
                                   bike_get_head_texture_name(b), bike_get_number(b)};
        demo_record_slots[demo_record_count++] = s;
    }
    demo_write_header(f, demo_record_count, race_duration, race_laps, race_gate_drop_tick, track_dir, list);
    file_flush(f);
    demo_record_file = f;
    return 1;
}

void demo_record_close()
{
    if (!demo_record_file)
        return;
    file_close(demo_record_file);
    demo_record_file = nullptr;
    if (demo_name.empty() || !demo_record_default)
        return;
    std::string target = "@demos/" + demo_name;
    demo_name.clear();
    // A demo of that name already there is never replaced.
    if (file_stream *old = file_open(target.c_str(), "rb")) {
        file_close(old);
        char line[MSG_RING_WIDTH];
        snprintf(line, sizeof line, "Demo '%.100s' already exists", target.c_str() + 7);
        msg_print(line);
        return;
    }
    if (!file_rename(demo_default_name, target.c_str()))
        vren_log("Can't rename %s to %s\n", demo_default_name, target.c_str());
}

void demo_record_frame()
{
    if (!demo_record_file)
        return;
    for (int i = 0; i < demo_record_count; i++) {
        uint8_t frame[BIKE_FRAME_BYTES] = {};
        if (const bike *b = race_slot_bike[demo_record_slots[i]])
            bike_pack_frame(b, frame);
        file_write(demo_record_file, frame, BIKE_FRAME_BYTES);
    }
    file_flush(demo_record_file);
}

void demo_record_frame_online(int own_slot, const int *rider_tick)
{
    if (!demo_record_file || race_tick < HISTORY_REPLAY_DELAY)
        return;
    int at = race_tick - HISTORY_REPLAY_DELAY;
    for (int i = 0; i < demo_record_count; i++) {
        int s = demo_record_slots[i];
        uint8_t frame[BIKE_FRAME_BYTES];
        history_frame_at_tick(s, frame, at);
        if (s != own_slot && rider_tick && (double)(race_tick - rider_tick[s]) * maths_tick_seconds >= 1) {
            memset(frame, 0, 9);
            memset(frame + 37, 0, 2);
        }
        file_write(demo_record_file, frame, BIKE_FRAME_BYTES);
    }
    file_flush(demo_record_file);
}

void demo_record_step()
{
    if (!demo_record_file)
        return;
    // Online the recorder runs 127 ticks behind the race, on the ticks of
    // the newest states the client has.
    if (!demo_online())
        demo_record_frame();
    else
        demo_record_frame_online(net_client_slot, net_rider_tick);
}

// ---------------------------------------------------------------------------
// The header of a demo to play

static void demo_clear_header()
{
    demo_play_track = nullptr;
    for (int i = 0; i < DEMO_MAX_RIDERS; i++) {
        demo_rider_bike[i] = demo_rider_texture[i] = demo_bike_texture[i] = nullptr;
        demo_wheel_texture[i] = demo_head_texture[i] = nullptr;
        demo_rider_number[i][0] = 0;
    }
    demo_play_riders = 0;
}

// One header line with its '\n' into line (NUL-terminated); its length in
// bytes, or 0 when the file ends first or the line is too long.
static int demo_read_line(file_stream *f, char line[DEMO_LINE_MAX])
{
    int n = 0;
    for (;;) {
        int c = file_getc(f);
        if (c < 0 || n >= DEMO_LINE_MAX - 1)
            return 0;
        line[n++] = (char)c;
        if (c == '\n')
            break;
    }
    line[n] = 0;
    return n;
}

// The line without its '\n' and a CR before it.
static void demo_strip_line_end(char *line)
{
    size_t n = strlen(line);
    if (n && line[n - 1] == '\n')
        line[--n] = 0;
    if (n && line[n - 1] == '\r')
        line[--n] = 0;
}

// Up to five integers after "KV"; the count read.
static int demo_scan_first_line(const char *line, long values[5])
{
    if (line[0] != 'K' || line[1] != 'V')
        return 0;
    const char *p = line + 2;
    int n = 0;
    while (n < 5) {
        char *end;
        errno = 0;
        long v = strtol(p, &end, 10);
        if (end == p || errno == ERANGE)
            break;
        values[n++] = v;
        p = end;
    }
    return n;
}

// A track folder that is one of the installed tracks.
static int demo_track_installed(const char *dir)
{
    if (!dir[0] || !path_data_name_safe(dir))
        return 0;
    std::string plain = std::string(dir) + "/terrain.hf", packed = plain + ".gz";
    const char *const *names = file_table_names();
    for (int i = 0; names && names[i]; i++)
        if (plain == names[i] || packed == names[i])
            return 1;
    return 0;
}

static const char *demo_intern_field(const char *text)
{
    return text && text[0] ? str_intern(text) : nullptr;
}

// A graphics field of a rider line: a data name like the names in a track's
// files ('@' added when missing); one that could leave the data folders is
// refused with a warning and the rider gets the model's own graphics.
static const char *demo_texture_field(const char *text)
{
    return text && text[0] ? path_data_name(text, 1) : nullptr;
}

// Reads the header from f; null on success, else what was wrong.
static const char *demo_read_header(file_stream *f)
{
    char line[DEMO_LINE_MAX];
    long long offset = 0;
    int n = demo_read_line(f, line);
    if (!n)
        return "no header";
    offset += n;
    long v[5] = {0, 0, 0, 0, (long)(14 / maths_tick_seconds)};
    if (demo_scan_first_line(line, v) < 3)
        return "bad header";
    if (v[0] != 4 && v[0] != 5)
        return "unknown version";
    if (v[1] < 0 || v[1] > DEMO_MAX_RIDERS)
        return "bad rider count";
    if (v[2] < 0 || v[2] > 0x7fffffff || v[3] < 0 || v[3] > 0x7fffffff || v[4] < 0 || v[4] > 0x7fffffff)
        return "bad race settings";
    int riders = (int)v[1];

    if (!(n = demo_read_line(f, line)))
        return "no track";
    offset += n;
    demo_strip_line_end(line);
    if (!demo_track_installed(line))
        return "track not installed";
    const char *track = str_intern(line);

    for (int i = 0; i < riders; i++) {
        if (!(n = demo_read_line(f, line)))
            return "rider list cut short";
        offset += n;
        demo_strip_line_end(line);
        const char **fields[5] = {&demo_rider_bike[i], &demo_rider_texture[i], &demo_bike_texture[i],
                                  &demo_wheel_texture[i], &demo_head_texture[i]};
        char *p = line;
        for (int k = 0; k < 5 && p; k++) {
            char *bar = strchr(p, '|');
            if (bar)
                *bar = 0;
            // The bike is a name of the bike table, which falls back to a
            // model of its own for a name it does not know.
            *fields[k] = k == 0 ? demo_intern_field(p) : demo_texture_field(p);
            p = bar ? bar + 1 : nullptr;
        }
        if (!(n = demo_read_line(f, line)))
            return "rider list cut short";
        offset += n;
        demo_strip_line_end(line);
        snprintf(demo_rider_number[i], sizeof demo_rider_number[i], "%.3s", line);
    }
    demo_play_version = (int)v[0];
    demo_play_riders = riders;
    demo_play_data_offset = offset;
    demo_play_track = track;
    race_duration = (int)v[2];
    race_laps = (int)v[3];
    race_gate_drop_tick = (int)v[4];
    return nullptr;
}

int demo_play_open()
{
    demo_play_close();
    demo_clear_header();
    char *lap = !demo_play_path && race_time_trial && track_dir ? track_file_path("fastlap.kvdemo") : nullptr;
    const char *name = demo_play_path ? demo_play_path : lap ? lap : demo_default_name;
    std::string shown = name;
    free(lap);
    file_stream *f = file_open(shown.c_str(), "rb");
    if (!f) {
        // A missing ghost or default demo is no news; a named one is.
        if (demo_play_path) {
            char text[MSG_RING_WIDTH];
            snprintf(text, sizeof text, "Can't open demo '%.90s'", shown.c_str());
            msg_print(text);
        }
        return 0;
    }
    if (const char *problem = demo_read_header(f)) {
        char text[MSG_RING_WIDTH];
        snprintf(text, sizeof text, "Can't play demo '%.80s': %s", shown.c_str(), problem);
        msg_print(text);
        demo_clear_header();
        file_close(f);
        return 0;
    }
    demo_play_file = f;
    return 1;
}

void demo_play_close()
{
    if (demo_play_file)
        file_close(demo_play_file);
    demo_play_file = nullptr;
}

int demo_rider(int k, const char **bike, const char **rider_texture, const char **head_texture,
               const char **bike_texture, const char **wheel_texture, const char **number)
{
    if (!demo_play_file || k < 0 || k >= demo_play_riders)
        return 0;
    *bike = demo_rider_bike[k];
    *rider_texture = demo_rider_texture[k];
    *head_texture = demo_head_texture[k];
    *bike_texture = demo_bike_texture[k];
    *wheel_texture = demo_wheel_texture[k];
    *number = demo_rider_number[k];
    return 1;
}

// ---------------------------------------------------------------------------
// Playback

void demo_play_frame()
{
    if (!demo_play_file)
        return;
    int size = bike_frame_size(demo_play_version);
    assert(size > 0);
    uint8_t frame[BIKE_FRAME_BYTES];
    int r = demo_play_riders;
    for (int s = 0; s < RACE_SLOTS && r > 0; s++) {
        bike *b = race_slot_bike[s];
        if (!b || race_slot_controller[s] != CONTROLLER_FRAMES)
            continue;
        if (file_read(demo_play_file, frame, size) == size) {
            bike_unpack_frame(b, frame, demo_play_version, 1);
            demo_set_volume(s, 1);
        } else {
            demo_set_volume(s, 0);
        }
        r--;
    }
    for (; r > 0; r--)
        file_read(demo_play_file, frame, size);
}

// Takes away every gate passed after tick n (or skipped at the end) and
// opens the results again.
static void demo_forget_gates_after(int n)
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        bike *b = race_slot_bike[s];
        if (!b)
            continue;
        for (int c = race_gate_count(b); c > 0; c = race_gate_count(b)) {
            int t = race_gate_tick(b, c - 1);
            if (t != -1 && t <= n)
                break;
            race_gate_reset(b, c - 1);
            race_results_final = 0;
        }
    }
    standings_update();
}

void demo_seek_relative(double seconds)
{
    if (!demo_play_file || demo_record_file)
        return;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (race_slot_bike[s] && race_slot_controller[s] != CONTROLLER_FRAMES)
            return;
    if (demo_accurate_skip && seconds > 0) {
        int target = (int)(race_tick + seconds / maths_tick_seconds);
        int roost = demo_roost_frequency ? *demo_roost_frequency : 0;
        if (demo_roost_frequency)
            *demo_roost_frequency = 0;
        while (race_tick < target)
            race_step();
        if (demo_roost_frequency)
            *demo_roost_frequency = roost;
        return;
    }
    long long b = (long long)(race_tick + seconds / maths_tick_seconds - 2);
    if (b < 0)
        b = 0;
    int size = bike_frame_size(demo_play_version);
    if (!file_seek(demo_play_file, demo_play_data_offset + b * demo_play_riders * size))
        return;
    int n = (int)(b + 2);
    if (n < race_tick)
        demo_forget_gates_after(n);
    race_tick = n;
    demo_play_frame();
    demo_play_frame();
}

// ---------------------------------------------------------------------------
// Names and the time trial's files

int demo_set_name(const char *name)
{
    if (!name || !name[0] || name[0] == '.' || strlen(name) > DEMO_NAME_MAX)
        return 0;
    for (const char *p = name; *p; p++) {
        char c = *p;
        int plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                    c == '-' || c == '_' || c == '.';
        if (!plain)
            return 0;
    }
    std::string n = name;
    const std::string ext = ".kvdemo";
    if (n.size() < ext.size() || n.compare(n.size() - ext.size(), ext.size(), ext) != 0)
        n += ext;
    demo_name = n;
    return 1;
}

const char *demo_save_name()
{
    return demo_name.c_str();
}

int demo_keep_last_lap()
{
    char *from = track_file_path("lastlap.kvdemo");
    char *to = track_file_path("fastlap.kvdemo");
    std::vector<char> bytes;
    int ok = 0;
    if (file_stream *in = from ? file_open(from, "rb") : nullptr) {
        char block[1024];
        int n;
        while ((n = file_read(in, block, sizeof block)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        ok = !file_error(in);
        file_close(in);
    }
    if (ok && !bytes.empty()) {
        file_stream *out = file_open_replace(to, 0);
        ok = out && file_write(out, bytes.data(), (int)bytes.size()) == (int)bytes.size();
        ok = out && file_close_replace(out, ok) && ok;
        if (!ok)
            vren_log("Can't save the fast lap %s\n", to);
    } else {
        ok = 0;
    }
    free(from);
    free(to);
    return ok;
}

void demo_create_ghosts(int gate_count)
{
    int n = demo_play_file ? demo_play_riders : 0;
    if (n > RACE_SLOTS - 1)
        n = RACE_SLOTS - 1;
    for (int i = 0; i < n; i++) {
        int s = i + 1;
        bike *b = bike_create(race_bike_alias(demo_rider_bike[i] ? demo_rider_bike[i] : ""), s,
                              demo_rider_number[i], demo_rider_texture[i], demo_head_texture[i],
                              demo_bike_texture[i], demo_wheel_texture[i]);
        if (!b)
            continue;
        race_slot_bike[s] = b;
        race_slot_controller[s] = CONTROLLER_FRAMES;
        if (present.ghost_created)
            present.ghost_created(s);
        bike_disable_bodies(b);
        race_gate_reset(b, gate_count);
    }
}
