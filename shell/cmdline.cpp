// cmdline.cpp: parsing of the command line into an app_command_line record.
//
// Options are tried in a fixed order for each argument; the first that
// matches is applied. An argument that matches none is a file: the demo to
// play, or "bad option" when it begins with '-' before the options ended.
#include "shell/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"

// Must run before app_parse_command_line, which writes a field only when its option appears and so
// leaves these defaults standing for the rest. The whole record is reset first, so anything the
// caller wants to preset, such as has_mmx, has to be set after this call and before parsing.
void app_command_line_init(app_command_line *line)
{
    *line = app_command_line{};
    line->lines_learn = 0;
    line->texture_detail = 0;
    line->ground_finest_level = 0;
    line->roost_frequency = 0;
    line->ground_lod_detail = 0.125;
    line->ground_max_detail_distance = 0;
    line->model_lod_scale = 1.0;
    line->depth = 16;
    line->chase_center[0] = 0.0f;
    line->chase_center[1] = 2.52f;
    line->chase_center[2] = 0.52f;
}

// Tests the argument at the front of the iterator against one option and steps past it on a match.
// A null value pointer marks a plain flag, which must match exactly, so "--learn=1" is not
// "--learn". Otherwise both "--track x" and "--track=x" match, and *value points into argv rather
// than to a copy.
int app_match_option(app_arg_iterator *it, const char *name, const char **value)
{
    // Once "--" has been seen no option matches again, so the remaining arguments, even a second
    // "--", fall through to the caller's file branch.
    if (it->count <= 0 || it->options_ended)
        return 0;
    const char *arg = it->next[0];
    if (!value) {
        if (strcmp(arg, name) != 0)
            return 0;
        it->next++;
        it->count--;
        return 1;
    }
    // "--" is consumed although the result is 0. The caller must therefore check the count again
    // before it reads the next argument as a file.
    if (strcmp(arg, "--") == 0) {
        it->next++;
        it->count--;
        it->options_ended = 1;
        return 0;
    }
    if (strcmp(arg, name) == 0) {
        it->next++;
        it->count--;
        // The following argument is taken as the value even if it begins with '-': "--width
        // --height" makes "--height" the width's text. With nothing left the option still matches,
        // but with a null value, which callers have to test for. "--track=" gives an empty string
        // instead.
        if (it->count > 0) {
            *value = it->next[0];
            it->next++;
            it->count--;
        } else {
            *value = nullptr;
        }
        return 1;
    }
    size_t n = strlen(name);
    // The '=' test keeps a longer option from matching its own prefix: "--draw-fpsx" shares the
    // first 10 characters with "--draw-fps" but has 'x' at index 10.
    if (strncmp(arg, name, n) == 0 && arg[n] == '=') {
        *value = arg + n + 1;
        it->next++;
        it->count--;
        return 1;
    }
    return 0;
}

// Accepts a leading number and ignores what follows, so "12abc" reads as 12. On null or
// non-numeric text *out is untouched, which lets --width, --height and --rotate-lineup ignore the
// result and keep the earlier setting.
static int cmdline_read_int(const char *text, int *out)
{
    return text && sscanf(text, "%d", out) == 1;
}

// Reads through a float, so the double carries only float precision. *out changes only on success.
static int cmdline_read_real(const char *text, double *out)
{
    float f;
    if (!text || sscanf(text, "%f", &f) != 1)
        return 0;
    *out = f;
    return 1;
}

// Expects lo <= hi. All three arguments must have the same type, hence bounds such as 0.0 for the
// real options.
template <typename T> static T cmdline_clamp(T v, T lo, T hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Expects argv to start at the first real argument, as a program name would be taken for the demo
// file. An exit_status of -1 means parsing ran to the end, 0 or 1 that it stopped early.
// error_text can hold a message even with -1, as --bikes shows. Several fields keep pointers into
// argv, which must outlive the record.
app_command_line_result app_parse_command_line(int argc, char **argv, app_command_line *line)
{
    app_command_line_result result{-1, std::string()};
    app_arg_iterator it{argc, argv, 0};
    const char *v = nullptr;
    int i = 0;
    double r = 0;

    // Appends to the text, so an earlier --bikes notice survives, and hands back a copy for the
    // caller to return at once.
    auto bad_arg = [&](const char *option) {
        result.error_text += "Bad arg for ";
        result.error_text += option;
        result.error_text += "\n";
        result.exit_status = 1;
        return result;
    };

    // Each pass consumes at least one argument, by a matching option or by the file branch, which
    // is what ends the loop.
    while (it.count > 0) {
        if (app_match_option(&it, "--fugly", nullptr)) line->render_fugly = 1;
        else if (app_match_option(&it, "--nosound", nullptr)) line->no_sound = 1;
        else if (app_match_option(&it, "--novertexarrays", nullptr)) line->render_no_vertex_arrays = 1;
        else if (app_match_option(&it, "--learn", nullptr)) line->lines_learn = 1;
        else if (app_match_option(&it, "--nolearn", nullptr)) line->lines_learn = 0;
        else if (app_match_option(&it, "--nommx", nullptr)) {
            if (line->has_mmx)
                vren_log("Ignoring MMX\n");
            line->has_mmx = 0;
        }
        else if (app_match_option(&it, "--debug", nullptr)) line->debug_level = 1;
        else if (app_match_option(&it, "--super-debug", nullptr)) line->debug_level = 2;
        else if (app_match_option(&it, "--practice", nullptr)) line->race_practice = 1;
        else if (app_match_option(&it, "--warp", nullptr)) line->warp = 1;
        else if (app_match_option(&it, "--texture-detail", &v)) {
            if (!cmdline_read_int(v, &i)) return bad_arg("--texture-detail");
            // Sets the ground level too, so order matters: "--texture-detail 3
            // --ground-texture-detail 1" leaves 3 and 1, while the reverse order leaves both at 3.
            line->texture_detail = line->ground_finest_level = cmdline_clamp(i, 0, 4);
        }
        else if (app_match_option(&it, "--ground-texture-detail", &v)) {
            if (!cmdline_read_int(v, &i)) return bad_arg("--ground-texture-detail");
            line->ground_finest_level = cmdline_clamp(i, 0, 4);
        }
        else if (app_match_option(&it, "--roostfrequency", &v)) {
            if (!cmdline_read_int(v, &i)) return bad_arg("--roostfrequency");
            line->roost_frequency = cmdline_clamp(i, 0, 1000);
        }
        else if (app_match_option(&it, "--erode", &v)) {
            if (!cmdline_read_real(v, &r)) return bad_arg("--erode");
            line->rut_erode_rate = cmdline_clamp(r, 0.0, 100.0);
        }
        else if (app_match_option(&it, "--detail", &v)) {
            if (!cmdline_read_real(v, &r)) return bad_arg("--detail");
            line->ground_lod_detail = r;
        }
        else if (app_match_option(&it, "--max-detail-distance", &v)) {
            if (!cmdline_read_real(v, &r)) return bad_arg("--max-detail-distance");
            line->ground_max_detail_distance = r;
            // The outer distance stays 5 beyond the inner one: 100 gives 105.
            line->ground_max_detail_distance_outer = r + 5;
        }
        else if (app_match_option(&it, "--lod-scale", &v)) {
            if (!cmdline_read_real(v, &r)) return bad_arg("--lod-scale");
            // The lower bound keeps the scale above zero.
            line->model_lod_scale = cmdline_clamp(r, 1e-6, 1e6);
        }
        else if (app_match_option(&it, "--lod-bias", &v)) {
            if (!cmdline_read_real(v, &r)) return bad_arg("--lod-bias");
            line->model_lod_bias = r;
        }
        else if (app_match_option(&it, "--lock-fps", &v)) {
            if (!cmdline_read_real(v, &r)) return bad_arg("--lock-fps");
            line->lock_fps = r;
        }
        else if (app_match_option(&it, "--fake-lag", &v)) {
            if (!cmdline_read_real(v, &r)) return bad_arg("--fake-lag");
            // The argument is scaled by a thousandth and then limited: 250 becomes 0.25, and 5000
            // becomes 1.0.
            line->net_fake_lag = cmdline_clamp(r * 0.001, 0.0, 1.0);
        }
        else if (app_match_option(&it, "--fake-loss", &v)) {
            if (!cmdline_read_int(v, &i)) return bad_arg("--fake-loss");
            line->net_fake_loss = cmdline_clamp(i, 0, 100);
        }
        else if (app_match_option(&it, "--record-audio", &v)) { if (v) line->record_audio = v; }
        else if (app_match_option(&it, "--record-video", nullptr)) line->record_video = 1;
        else if (app_match_option(&it, "--rotate-lineup", &v)) cmdline_read_int(v, &line->rotate_lineup);
        else if (app_match_option(&it, "--editor", nullptr)) line->editor_enabled = 1;
        else if (app_match_option(&it, "--hidden-pause", nullptr)) line->hidden_pause = 1;
        else if (app_match_option(&it, "--hidden-hud", nullptr)) line->hidden_hud = 1;
        else if (app_match_option(&it, "--bikes", &v)) result.error_text += "--bikes doesn't do anything anymore\n";
        else if (app_match_option(&it, "--width", &v)) cmdline_read_int(v, &line->xres);
        else if (app_match_option(&it, "--height", &v)) cmdline_read_int(v, &line->yres);
        else if (app_match_option(&it, "--depth", &v)) { if (v) line->depth = atoi(v); }
        else if (app_match_option(&it, "--draw-fps", &v)) { if (v) line->draw_fps = atoi(v); }
        else if (app_match_option(&it, "--draw-time", &v)) { if (v) line->draw_time = atoi(v); }
        else if (app_match_option(&it, "--draw-ping", &v)) { if (v) line->draw_ping = atoi(v); }
        else if (app_match_option(&it, "--draw-render-stats", &v)) { if (v) line->render_stats = atoi(v); }
        else if (app_match_option(&it, "--accurate-skip", nullptr)) line->demo_accurate_skip = 1;
        else if (app_match_option(&it, "--track", &v)) { if (v) line->track_dir = v; }
        else if (app_match_option(&it, "--connect", &v)) {
            if (v) {
                // Drops an 8-character prefix, so "korvane:host" and "host" give the same target.
                if (strncmp(v, "korvane:", 8) == 0)
                    v += 8;
                line->connect_target = v;
            }
        }
        else if (app_match_option(&it, "--password", &v)) { if (v) line->password = v; }
        else if (app_match_option(&it, "--chase-center", &v)) {
            float c[3];
            if (!v || sscanf(v, "%f,%f,%f", &c[0], &c[1], &c[2]) != 3) return bad_arg("--chase-center");
            memcpy(line->chase_center, c, sizeof c);
        }
        else if (app_match_option(&it, "--open-home", nullptr)) {
            line->open_home = 1;
            // Stops here with status 0; later arguments are not examined, though earlier ones have
            // been applied.
            result.exit_status = 0;
            return result;
        }
        else if (app_match_option(&it, "--glfinish", nullptr)) line->glfinish = 1;
        else if (app_match_option(&it, "--print-orientation", nullptr)) line->print_orientation = 1;
        else {
            // No option matched: what is left is a file, unless "--" was
            // the last argument.
            if (it.count <= 0)
                break;
            const char *arg = it.next[0];
            it.next++;
            it.count--;
            // For "-- -x" the "--" was consumed earlier in this same pass, so "-x" arrives here
            // with options_ended set and is accepted as a file. Without "--", even a lone "-" is
            // rejected.
            if (arg[0] == '-' && !it.options_ended) {
                result.error_text += "bad option '";
                result.error_text += arg;
                result.error_text += "'\n";
                result.exit_status = 1;
                return result;
            }
            // Only one file is allowed, and this relies on the path being null when parsing
            // begins.
            if (line->demo_play_path) {
                result.error_text += "Too many files!\n";
                result.exit_status = 1;
                return result;
            }
            line->demo_play_path = arg;
        }
    }
    return result;
}
