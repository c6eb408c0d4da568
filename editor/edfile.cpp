// edfile.cpp: "edinfo", the save of the edited track and "track.pov".
//
// The save keeps the track's files in step: each writer writes its file as
// "<name>.new" beside the old one, and only when every writer succeeded are
// they moved over the old files. A writer that fails leaves the old files
// untouched, the new ones are removed, and the status says which failed.
#include "editor/edfile.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/model.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/texture.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "world/billboard.h"
#include "world/gate.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

// ---------------------------------------------------------------------------
// edinfo

// The text after a statement's word and the white space after it, or null
// when the line does not start with that word followed by white space or
// the end of the line.
static const char *edinfo_statement(const char *line, const char *word)
{
    // The word must end where the line's word ends: "add_point 1 2 3" gives "1 2 3", while
    // "add_points" is refused because an s follows.
    size_t n = strlen(word);
    if (strncmp(line, word, n) != 0)
        return nullptr;
    char next = line[n];
    if (next && !isspace((unsigned char)next))
        return nullptr;
    const char *rest = line + n;
    while (*rest && isspace((unsigned char)*rest))
        rest++;
    return rest;
}

void editor_edinfo_read_stream(file_stream *f)
{
    char line[1000];
    // The order of the lines matters: an add_point goes to the gradient selected at that moment.
    // Unknown statements and blank lines are passed over.
    while (file_gets(f, line, sizeof line)) {
        const char *p = line;
        while (*p && isspace((unsigned char)*p))
            p++;
        if (const char *args = edinfo_statement(p, "add_gradient")) {
            float x0, z0, x1, z1;
            // sscanf also accepts "nan" and "inf" as floats, so the finite tests keep those out of
            // the gradients. A line with too few numbers is skipped and the reading goes on.
            if (sscanf(args, "%f %f %f %f", &x0, &z0, &x1, &z1) != 4 || !std::isfinite(x0) ||
                !std::isfinite(z0) || !std::isfinite(x1) || !std::isfinite(z1))
                continue;
            if (!editor_gradient_new())
                continue;
            if (editor_gradient *g = editor_gradient_selected()) {
                // Whatever points and types the new gradient starts with are dropped, so it ends
                // up with those from the file alone.
                g->points.count = 0;
                g->types.count = 0;
                g->start_x = x0, g->start_z = z0, g->end_x = x1, g->end_z = z1;
            }
        } else if (const char *args = edinfo_statement(p, "add_point")) {
            int type;
            float distance, height;
            if (sscanf(args, "%d %f %f", &type, &distance, &height) != 3 || !std::isfinite(distance) ||
                !std::isfinite(height))
                continue;
            // Only type 1 sets the flag; other numbers read as 0.
            if (editor_gradient *g = editor_gradient_selected())
                editor_gradient_append_point(g, distance, height, type == 1);
        }
    }
    editor_set_status("OK");
}

void editor_edinfo_read()
{
    char *path = track_file_path("edinfo");
    file_stream *f = file_open(path, "rb");
    free(path);
    // A track without an edinfo file is no error: the gradients and the status stay as they are.
    if (!f)
        return;
    editor_edinfo_read_stream(f);
    file_close(f);
}

int editor_edinfo_write_stream(file_stream *f)
{
    int ok = 1;
    for (int i = 0; i < editor.gradients.count; i++) {
        const editor_gradient *g = editor_gradient_at(i);
        // Each gradient's line comes before its points, as the reader needs it. A failed print
        // clears ok for good, but the loop runs on, so the result covers the whole file.
        ok &= file_printf(f, "add_gradient %f %f %f %f\n", g->start_x, g->start_z, g->end_x, g->end_z) > 0;
        for (int k = 0; k < g->points.count; k++) {
            const editor_profile_point *p = editor_gradient_point(g, k);
            const unsigned char *t = editor_gradient_type(g, k);
            // A point without a stored type is written as type 0.
            ok &= file_printf(f, "add_point %d %f %f\n", t ? *t : 0, p->distance, p->height) > 0;
        }
    }
    return ok;
}

int editor_edinfo_write()
{
    char *path = track_file_path("edinfo");
    file_stream *f = file_open_replace(path, 0);
    free(path);
    if (!f) {
        msg_print("Can't open 'edinfo'\n");
        return 0;
    }
    // The result is handed to the close, which has to know whether the new file is complete.
    int ok = editor_edinfo_write_stream(f);
    return file_close_replace(f, ok);
}

// ---------------------------------------------------------------------------
// Save

static const char *const save_suffix = ".new";

// The track's folder in the home folder, where a data name is written.
static int save_folder(std::string *out)
{
    // The two parts are joined without adding a slash, so the home folder's text has to end with
    // one. Without a home folder or a loaded track there is nowhere to save.
    const char *home = path_search_dir(0);
    if (!home || !track_dir || !path_data_name_safe(track_dir))
        return 0;
    *out = std::string(home) + track_dir;
    // A track folder that links out of the home folder is not written.
    return path_stays_inside(home, out->c_str());
}

// One of the track's own files written as "<name>.new" in folder.
static int save_stream_file(const std::string &folder, const char *name, int (*write)(file_stream *))
{
    std::string path = folder + "/" + name + save_suffix;
    file_stream *f = file_open(path.c_str(), "wb");
    if (!f) {
        char line[128];
        snprintf(line, sizeof line, "Can't open '%s'\n", name);
        msg_print(line);
        return 0;
    }
    int ok = write(f);
    // Buffered text may fail only when it reaches the disk, for example when that is full, so a
    // successful write counts only after the flush.
    if (file_flush(f) != 0)
        ok = 0;
    file_close(f);
    if (!ok) {
        char line[128];
        snprintf(line, sizeof line, "Can't write '%s'\n", name);
        msg_print(line);
    }
    return ok;
}

int editor_save()
{
    // Static, so the text outlives this call in case the status keeps the pointer.
    static char failed_status[128];
    terrain *t = editor.ground;
    std::string folder;
    if (!save_folder(&folder)) {
        msg_print("Can't save: no home folder for the track\n");
        editor_set_status("Save failed!");
        return 0;
    }
    // What an earlier save that was cut short left behind.
    track_remove_stale_saves();
    // The files in the order they are written; the terrain's own follow
    // the timing gates.
    std::vector<const char *> names;
    // The first failure is the one reported. The save calls stand before the test of failed in
    // each condition, so the remaining writers still run after a failure.
    const char *failed = nullptr;
    struct writer {
        const char *name;
        int (*write)(file_stream *);
    };
    const writer before[] = {{"billboards", billboard_write_stream}, {"timing_gates", gate_write_stream}};
    const writer after[] = {{"statues", statue_write_stream}, {"edinfo", editor_edinfo_write_stream}};
    for (const writer &w : before) {
        // The name is listed before its writer runs, so a partly written file is removed as well.
        names.push_back(w.name);
        if (!save_stream_file(folder, w.name, w.write) && !failed)
            failed = w.name;
    }
    int files = terrain_save_files(t);
    // The names are kept as pointers, so they have to stay valid until the renames and removals
    // are done.
    for (int i = 0; i < files; i++)
        names.push_back(terrain_save_file_name(i));
    // One call writes all the terrain's files, so a failure is reported as "terrain" and not by a
    // file name.
    if (!terrain_save_staged(t, folder.c_str(), save_suffix) && !failed)
        failed = "terrain";
    for (const writer &w : after) {
        names.push_back(w.name);
        if (!save_stream_file(folder, w.name, w.write) && !failed)
            failed = w.name;
    }

    // Only a complete set replaces the saved track.
    for (const char *name : names) {
        // A failed rename sets failed too, so the names after it are removed here instead of being
        // moved.
        std::string from = folder + "/" + name + save_suffix, to = folder + "/" + name;
        if (failed)
            file_remove(from.c_str());
        else if (!file_rename(from.c_str(), to.c_str()))
            failed = name;
    }
    if (failed) {
        // Catches the file whose own rename failed, which the loop above did not remove.
        for (const char *name : names)
            file_remove((folder + "/" + name + save_suffix).c_str());
        snprintf(failed_status, sizeof failed_status, "Save failed: '%s'", failed);
        editor_set_status(failed_status);
        return 0;
    }
    editor_set_status("Saved!");
    return 1;
}

// ---------------------------------------------------------------------------
// track.pov

void editor_pov_identifier(file_stream *f, const char *name)
{
    if (!name)
        return;
    if (name[0] == '@')
        name++;
    // The slash itself stays in and becomes an underscore: "@statue/tree.png" gives "_tree", while
    // "tree-2.png" gives "tree_2". The dot is searched from there on, so a dot in a folder name
    // does not cut the text.
    const char *start = strrchr(name, '/');
    if (!start)
        start = name;
    const char *end = strrchr(start, '.');
    if (!end)
        end = start + strlen(start);
    // An identifier may not start with a digit, so "3d.png" becomes "_3d".
    if (start < end && isdigit((unsigned char)*start))
        file_putc(f, '_');
    for (const char *p = start; p < end; p++)
        file_putc(f, isalnum((unsigned char)*p) ? *p : '_');
}

// The identifier of a statue model: its file's identifier, and after it
// the number of its distinct name when another name made the same one.
static void pov_model_identifier(file_stream *f, const std::vector<const char *> &distinct, const char *name)
{
    editor_pov_identifier(f, name);
    auto stem = [](const char *n) {
        if (n[0] == '@')
            n++;
        const char *s = strrchr(n, '/');
        s = s ? s : n;
        const char *e = strrchr(s, '.');
        return std::string(s, e ? e : s + strlen(s));
    };
    // The number is the position in distinct, so the declaration and each use must pass the same
    // list in the same order. The names a/tree and b/tree give _tree_0 and _tree_1; a name without
    // a clash gets no number.
    int index = -1, clash = 0;
    for (size_t i = 0; i < distinct.size(); i++) {
        if (strcmp(distinct[i], name) == 0)
            index = (int)i;
        else if (stem(distinct[i]) == stem(name))
            clash = 1;
    }
    if (clash && index >= 0)
        file_printf(f, "_%d", index);
}

// A string inside POV-Ray's quotes: quotes and backslashes escaped.
static void pov_quoted(file_stream *f, const char *text)
{
    // A text of a"b is written as "a\"b", so a quote in a texture name does not end the string
    // early.
    file_putc(f, '"');
    for (const char *p = text; *p; p++) {
        if (*p == '"' || *p == '\\')
            file_putc(f, '\\');
        file_putc(f, *p);
    }
    file_putc(f, '"');
}

void editor_pov_export()
{
    terrain *t = editor.ground;
    char *path = track_file_path("track.pov");
    file_stream *f = file_open_replace(path, 0);
    free(path);
    if (!f)
        return;
    // 1. Statues.
    if (statues.count > 0) {
        std::vector<const char *> distinct;
        for (int i = 0; i < statues.count; i++) {
            const statue *s = statue_at(i);
            const char *name = s->model ? model_name(s->model) : nullptr;
            if (!name)
                continue;
            // Each model name is listed once, in the order of its first statue, so statues that
            // share a model share one declaration.
            int seen = 0;
            for (const char *d : distinct)
                seen |= strcmp(d, name) == 0;
            if (!seen)
                distinct.push_back(name);
        }
        for (const char *name : distinct) {
            // Looks for the first statue with this name, since the mesh is written from a model
            // and the list holds names only. The break keeps the mesh from being declared twice.
            for (int i = 0; i < statues.count; i++) {
                const statue *s = statue_at(i);
                if (s->model && model_name(s->model) && strcmp(model_name(s->model), name) == 0) {
                    file_puts(f, "#declare ");
                    pov_model_identifier(f, distinct, name);
                    file_puts(f, " = ");
                    model_write_pov_mesh2(s->model, f);
                    break;
                }
            }
        }
        file_puts(f, "#declare statues = union {\n");
        for (int i = 0; i < statues.count; i++) {
            const statue *s = statue_at(i);
            const char *name = s->model ? model_name(s->model) : nullptr;
            // Statues without a named model were not declared above, so an object for them would
            // refer to nothing.
            if (!name)
                continue;
            file_puts(f, "\tobject {\n\t\t");
            pov_model_identifier(f, distinct, name);
            file_puts(f, "\n");
            const char *texture = texture_name_by_id(s->texture);
            if (texture && texture[0]) {
                size_t n = strlen(texture);
                // POV-Ray needs the image type ahead of the file name. Names not ending in ".ppm"
                // are written as png.
                const char *kind = n >= 5 && strcmp(texture + n - 4, ".ppm") == 0 ? "ppm" : "png";
                file_printf(f, "\t\ttexture { uv_mapping pigment { image_map { %s ", kind);
                pov_quoted(f, texture[0] == '@' ? texture + 1 : texture);
                file_puts(f, "} } scale <1,-1,1> }\n");
            }
            const float *r = s->rotation;
            // The nine rotation values are written transposed, r[0], r[3], r[6] first. The last
            // three numbers are the matrix's own offset, left at zero because the translate after
            // it places the statue; the reverse order would rotate the position too.
            file_printf(f, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", r[0], r[3], r[6], r[1], r[4], r[7], r[2],
                        r[5], r[8]);
            file_printf(f, "\t\ttranslate <%f,%f,%f>\n", s->x, s->y, s->z);
            file_puts(f, "\t}\n");
        }
        file_puts(f, "}\n");
    }
    // 2. Billboards.
    file_puts(f, "#declare billboards = union {\n");
    for (int i = 0; i < billboards.count; i++) {
        const billboard *b = billboard_at(i);
        const char *texture = texture_name_by_id(b->texture);
        if (!texture || !texture[0])
            continue;
        file_puts(f, "object {\n\t");
        // The parentheses make this a POV-Ray macro call, so the scene that includes the file has
        // to define a macro named after each billboard texture.
        editor_pov_identifier(f, texture);
        file_printf(f, "()\n\ttranslate <%f,%f,%f>\n}\n", b->x, b->y, b->z);
    }
    file_puts(f, "}\n");
    // 3. The ground, when the track folder has its height image.
    char *png = track_file_path("terrain.png");
    // Opened only to learn whether the image exists; POV-Ray reads it by name when it renders.
    file_stream *probe = file_open(png, "rb");
    free(png);
    if (probe) {
        file_close(probe);
        file_puts(f, "#declare ground = height_field {\n\tpng \"terrain.png\"\n");
        // A height field fills the unit cube. The first two steps mirror it in z within that cube,
        // 0.25 becoming -0.25 and then 0.75, and the scale stretches it to the ground's extent and
        // height range.
        file_printf(f, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", t->extent,
                    t->max_height - t->min_height, t->extent);
        // The field starts at height 0, so it is moved to the lowest height last, after the scale,
        // which would otherwise multiply the offset.
        file_printf(f, "\ttranslate <0,%f,0>\n}\n", t->min_height);
    }
    // 4.
    file_close_replace(f, 1);
}
