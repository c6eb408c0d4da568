// datagen_image.cpp: the global pictures of the sample data set.
//
// HUD: "tach.png" (dial 0..16000 rpm over -135..+135 degrees, the needle is
// drawn by the program), "shifter.png" (3 x 3 atlas, cell (g mod 3, g div 3)
// shows gear g + 1), "pitboard.png" (board in the rows the HUD samples),
// "title.ppm". Sky (stored compressed, as the pictures are large): "sky-n/e/s/w/u.ppm" in the sky box's face orientation
// and "sky-env.ppm" for reflections. Textures: "colors/white.png",
// "roost.png", the flare elements, track object pictures and flagger boards.
#include <cmath>

#include "tools/datagen.h"

static void image_fill(datagen_image *image, const uint8_t colour[4])
{
    for (size_t i = 0; i < image->pixels.size(); i += image->channels)
        for (int k = 0; k < image->channels; k++) image->pixels[i + k] = colour[k];
}

static double image_clamp(double v, double lo, double hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// A filled disc or ring with anti-aliased edges.
static void image_ring(datagen_image *image, double cx, double cy, double r_in, double r_out, const uint8_t colour[4])
{
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x++) {
            double d = hypot(x + 0.5 - cx, y + 0.5 - cy);
            double a = image_clamp(r_out + 0.5 - d, 0, 1) * image_clamp(d - r_in + 0.5, 0, 1);
            if (r_in <= 0) a = image_clamp(r_out + 0.5 - d, 0, 1);
            datagen_blend(image, x, y, colour, a);
        }
}

static void image_line(datagen_image *image, double ax, double ay, double bx, double by, double radius,
                       const uint8_t colour[4])
{
    for (int y = 0; y < image->height; y++)
        for (int x = 0; x < image->width; x++) {
            double cx = x + 0.5, cy = y + 0.5, dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
            double t = len2 > 0 ? image_clamp(((cx - ax) * dx + (cy - ay) * dy) / len2, 0, 1) : 0;
            double d = hypot(ax + t * dx - cx, ay + t * dy - cy);
            datagen_blend(image, x, y, colour, image_clamp(radius + 0.5 - d, 0, 1));
        }
}

static double image_text_width(const char *text, double scale)
{
    double w = 0;
    for (const char *c = text; *c; c++) w += ((datagen_glyph((unsigned char)*c) ? datagen_glyph_width(*c) : 2) + 1.6) * scale;
    return w - 1.6 * scale;
}

static void image_tach()
{
    const int n = 256;
    datagen_image image = datagen_image_make(n, n, 4);
    const uint8_t rim[4] = {40, 40, 44, 255}, face[4] = {18, 18, 22, 235}, tick[4] = {235, 235, 235, 255},
                  red[4] = {220, 40, 30, 255};
    image_ring(&image, 128, 128, 0, 126, rim);
    image_ring(&image, 128, 128, 0, 118, face);
    // 0 rpm at -135 degrees, 16000 at +135, clockwise from straight up.
    for (int k = 0; k <= 32; k++) {
        double a = (-135.0 + 270.0 * k / 32.0) * M_PI / 180.0;
        double r0 = k % 2 ? 104 : 94, r1 = 114;
        const uint8_t *c = k >= 24 ? red : tick;
        image_line(&image, 128 + r0 * sin(a), 128 - r0 * cos(a), 128 + r1 * sin(a), 128 - r1 * cos(a),
                   k % 2 ? 1.2 : 2.2, c);
        if (k % 4 == 0) {
            std::string label = datagen_format("%d", k / 2);
            double r = 78, scale = 2.6;
            double w = image_text_width(label.c_str(), scale);
            datagen_draw_text(&image, label.c_str(), 128 + r * sin(a) - w / 2, 128 - r * cos(a) - 4 * scale, scale,
                              1.3, k >= 24 ? red : tick);
        }
    }
    datagen_draw_text(&image, "x1000", 128 - image_text_width("x1000", 2.0) / 2, 178, 2.0, 0.9, tick);
    datagen_add("tach.png", datagen_png(image));
}

// The HUD cuts the picture into thirds by texture coordinate, so the cells
// need not fall on whole pixels: each symbol sits well inside its third.
static void image_shifter()
{
    const int n = 256;
    const double cell = n / 3.0, k = cell / 64.0; // sizes drawn for 64-pixel cells
    datagen_image image = datagen_image_make(n, n, 4);
    const uint8_t back[4] = {10, 10, 10, 170}, text[4] = {255, 210, 60, 255};
    for (int g = 0; g < 9; g++) {
        double cx = (g % 3 + 0.5) * cell, cy = (g / 3 + 0.5) * cell;
        std::string label = g < 6 ? datagen_format("%d", g + 1) : "N";
        image_ring(&image, cx, cy, 0, 28 * k, back);
        double scale = 5.0 * k;
        double w = image_text_width(label.c_str(), scale);
        datagen_draw_text(&image, label.c_str(), cx - w / 2, cy - 5 * scale, scale, 2.6 * k, text);
    }
    datagen_add("shifter.png", datagen_png(image));
}

// The HUD shows rows 0.1875..0.875 of the picture; the board fills them.
static void image_pitboard()
{
    const int n = 256;
    datagen_image image = datagen_image_make(n, n, 4);
    const uint8_t frame[4] = {30, 30, 30, 255}, board[4] = {244, 240, 225, 255}, handle[4] = {120, 90, 60, 255};
    for (int y = 48; y < 224; y++)
        for (int x = 4; x < 252; x++) {
            bool edge = y < 54 || y >= 218 || x < 10 || x >= 246;
            datagen_blend(&image, x, y, edge ? frame : board, 1.0);
        }
    for (int y = 224; y < 256; y++)
        for (int x = 118; x < 138; x++) datagen_blend(&image, x, y, handle, 1.0);
    datagen_add("pitboard.png", datagen_png(image));
}

// Sky colour of a direction: haze at the horizon, blue above, a soft band of
// cloud, the sun's disc, and dim hills below the horizon.
static void image_sky_colour(double dx, double dy, double dz, uint8_t out[3])
{
    double len = sqrt(dx * dx + dy * dy + dz * dz);
    dx /= len, dy /= len, dz /= len;
    static const double sun_raw[3] = {0.55, 0.75, 0.35};
    double sl = sqrt(sun_raw[0] * sun_raw[0] + sun_raw[1] * sun_raw[1] + sun_raw[2] * sun_raw[2]);
    double sun = (dx * sun_raw[0] + dy * sun_raw[1] + dz * sun_raw[2]) / sl;
    double r, g, b;
    if (dy >= 0) {
        double t = pow(dy, 0.45);
        r = 190 + (70 - 190) * t, g = 208 + (130 - 208) * t, b = 228 + (215 - 228) * t;
        double az = atan2(dz, dx);
        double cloud = 0.5 + 0.25 * sin(az * 7 + 3 * dy) + 0.25 * sin(az * 13 - 5 * dy + 1.3);
        cloud *= image_clamp(1 - fabs(dy - 0.25) * 4, 0, 1);
        r += (245 - r) * cloud * 0.6, g += (245 - g) * cloud * 0.6, b += (248 - b) * cloud * 0.6;
    } else {
        double t = image_clamp(-dy * 6, 0, 1);
        r = 150 + (70 - 150) * t, g = 165 + (92 - 165) * t, b = 160 + (60 - 160) * t;
    }
    double glow = pow(image_clamp(sun, 0, 1), 64) * 120;
    r += glow, g += glow, b += glow * 0.8;
    if (sun > 0.9994) r = g = b = 255;
    out[0] = (uint8_t)image_clamp(r, 0, 255);
    out[1] = (uint8_t)image_clamp(g, 0, 255);
    out[2] = (uint8_t)image_clamp(b, 0, 255);
}

static void image_sky()
{
    const int n = 256;
    const char *names[5] = {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm"};
    for (int face = 0; face < 5; face++) {
        datagen_image image = datagen_image_make(n, n, 3);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                double u = 2.0 * (i + 0.5) / n - 1, v = 2.0 * (j + 0.5) / n - 1;
                double x, y, z;
                // Face orientation of the sky box: image top is up on the
                // side faces, and the up face has x to the right and +z at
                // the top.
                switch (face) {
                case 0: x = u, y = -v, z = -1; break;
                case 1: x = 1, y = -v, z = u; break;
                case 2: x = -u, y = -v, z = 1; break;
                case 3: x = -1, y = -v, z = -u; break;
                default: x = u, y = 1, z = -v; break;
                }
                image_sky_colour(x, y, z, &image.pixels[((size_t)j * n + i) * 3]);
            }
        datagen_add_gzip(names[face], datagen_ppm(image));
    }
    // Environment picture: a sphere map of the same sky (u, v from the
    // reflected direction as the reflective pass computes them).
    const int e = 128;
    datagen_image env = datagen_image_make(e, e, 3);
    for (int j = 0; j < e; j++)
        for (int i = 0; i < e; i++) {
            double u = (i + 0.5) / e - 0.5, v = (j + 0.5) / e - 0.5;
            double r = sqrt(u * u + v * v);
            double theta = r * 2 * M_PI; // acos(W.y) = 2 pi r
            double h = r > 1e-9 ? 1.0 / r : 0;
            double x = sin(theta) * u * h, z = sin(theta) * v * h, y = cos(theta);
            image_sky_colour(x, y, z, &env.pixels[((size_t)j * e + i) * 3]);
        }
    datagen_add_gzip("sky-env.ppm", datagen_ppm(env));
}

static void image_title()
{
    const int w = 512, h = 256;
    datagen_image image = datagen_image_make(w, h, 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double dy = 1.0 - (double)y / (h * 0.62);
            image_sky_colour(x / (double)w - 0.5, dy > 0 ? dy : dy * 0.3, -1, &image.pixels[((size_t)y * w + x) * 3]);
            double hill = h * 0.62 - 18 * sin(x * 0.013) - 10 * sin(x * 0.041 + 1);
            if (y > hill) {
                uint8_t *p = &image.pixels[((size_t)y * w + x) * 3];
                double t = image_clamp((y - hill) / 60.0, 0, 1);
                p[0] = (uint8_t)(90 - 30 * t), p[1] = (uint8_t)(110 - 30 * t), p[2] = (uint8_t)(60 - 20 * t);
            }
        }
    const uint8_t shadow[4] = {20, 20, 30, 180}, text[4] = {250, 250, 250, 255}, orange[4] = {245, 140, 40, 255};
    double scale = 11.0, tw = image_text_width("KORVANE", scale);
    datagen_draw_text(&image, "KORVANE", (w - tw) / 2 + 4, 40 + 4, scale, 5.0, shadow);
    datagen_draw_text(&image, "KORVANE", (w - tw) / 2, 40, scale, 5.0, text);
    double s2 = 3.0, t2 = image_text_width("motocross", s2);
    datagen_draw_text(&image, "motocross", (w - t2) / 2, 150, s2, 1.6, orange);
    datagen_add_gzip("title.ppm", datagen_ppm(image));
}

// A round soft blob: white, alpha falling off with grain (roost, flares).
static datagen_image image_blob(int n, uint64_t seed, double grain, double ring)
{
    datagen_rng rng;
    datagen_rng_seed(&rng, seed);
    datagen_image image = datagen_image_make(n, n, 4);
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            double dx = (x + 0.5) / n * 2 - 1, dy = (y + 0.5) / n * 2 - 1, r = sqrt(dx * dx + dy * dy);
            double a = ring > 0 ? exp(-pow((r - ring) / 0.08, 2)) : image_clamp(1 - r, 0, 1);
            if (ring <= 0) a = a * a * (3 - 2 * a);
            a *= 1 - grain + grain * datagen_rng_unit(&rng);
            uint8_t *p = &image.pixels[((size_t)y * n + x) * 4];
            p[0] = p[1] = p[2] = 255;
            p[3] = (uint8_t)image_clamp(a * 255, 0, 255);
        }
    return image;
}

// A picture of a person holding a board or a flag, for the flaggers.
static datagen_bytes image_flagger(const uint8_t flag[4], int pose, const char *sign, int checkered = 0)
{
    const int w = 64, h = 128;
    datagen_image image = datagen_image_make(w, h, 4);
    const uint8_t body[4] = {40, 60, 120, 255}, skin[4] = {220, 180, 150, 255}, legs[4] = {50, 50, 55, 255},
                  pole[4] = {90, 70, 50, 255}, ink[4] = {20, 20, 20, 255};
    image_line(&image, 26, 126, 28, 86, 4, legs);
    image_line(&image, 38, 126, 36, 86, 4, legs);
    image_line(&image, 32, 88, 32, 50, 8, body);
    image_ring(&image, 32, 38, 0, 8, skin);
    double hand_x = 50, hand_y = pose == 0 ? 70 : pose == 1 ? 44 : 20;
    image_line(&image, 36, 56, hand_x, hand_y, 3, body);
    image_line(&image, hand_x, hand_y + 10, hand_x, hand_y - 18, 1.5, pole);
    for (int y = (int)hand_y - 18; y < (int)hand_y; y++)
        for (int x = (int)hand_x - 22; x < (int)hand_x; x++) {
            const uint8_t white[4] = {250, 250, 250, 255};
            bool dark = ((x - (int)hand_x) / 5 + (y - (int)hand_y) / 5) % 2 == 0;
            datagen_blend(&image, x, y, checkered && !dark ? white : flag, 1.0);
        }
    if (sign) datagen_draw_text(&image, sign, hand_x - 20, hand_y - 16, 1.6, 0.9, ink);
    return datagen_png(image);
}

static void image_objects()
{
    // Billboards: a sponsor board and a plain one that is tinted per track.
    {
        datagen_image board = datagen_image_make(256, 128, 4);
        const uint8_t back[4] = {250, 250, 245, 255}, ink[4] = {30, 80, 40, 255}, edge[4] = {30, 30, 30, 255};
        image_fill(&board, back);
        for (int x = 0; x < 256; x++)
            for (int y : {0, 1, 2, 125, 126, 127}) datagen_blend(&board, x, y, edge, 1.0);
        double s = 4.6, tw = image_text_width("ASHGROVE", s);
        datagen_draw_text(&board, "ASHGROVE", (256 - tw) / 2, 26, s, 2.2, ink);
        datagen_add("objects/board-ashgrove.png", datagen_png(board));
        datagen_image plain = datagen_image_make(256, 64, 4);
        const uint8_t white[4] = {255, 255, 255, 255}, grey[4] = {60, 60, 60, 255};
        image_fill(&plain, white);
        double s2 = 3.4, t2 = image_text_width("SLOW", s2);
        datagen_draw_text(&plain, "SLOW", (256 - t2) / 2, 8, s2, 1.8, grey);
        datagen_add("objects/board-plain.png", datagen_png(plain));
    }
    // Flaggers: starter boards 1..5 (the count-down sequence), finish flags
    // (normal, half-way, last lap, finished), section flags (normal, alert).
    const uint8_t green[4] = {40, 170, 60, 255}, yellow[4] = {240, 210, 40, 255}, white[4] = {250, 250, 250, 255},
                  red[4] = {200, 40, 40, 255}, checker[4] = {20, 20, 20, 255}, blue[4] = {40, 90, 200, 255};
    // Starter: the 30-second board, the board turned to 5, held high, then
    // walking off with it lowered, and standing clear.
    const char *starter[5] = {"30", "5", "5", "", ""};
    const int poses[5] = {1, 1, 2, 0, 0};
    for (int i = 0; i < 5; i++)
        datagen_add(datagen_format("flaggers/start-%d.png", i + 1),
                    image_flagger(i < 3 ? yellow : i == 3 ? green : white, poses[i], starter[i]));
    datagen_add("flaggers/finish-1.png", image_flagger(blue, 0, nullptr));
    datagen_add("flaggers/finish-2.png", image_flagger(green, 1, nullptr));
    datagen_add("flaggers/finish-3.png", image_flagger(white, 2, nullptr));
    datagen_add("flaggers/finish-4.png", image_flagger(checker, 2, nullptr, 1));
    datagen_add("flaggers/section-1.png", image_flagger(white, 0, nullptr));
    datagen_add("flaggers/section-2.png", image_flagger(yellow, 2, nullptr));
    (void)red;
}

void datagen_images_all()
{
    datagen_fonts_all();
    image_tach();
    image_shifter();
    image_pitboard();
    image_title();
    image_sky();

    datagen_image white = datagen_image_make(4, 4, 3);
    const uint8_t w[4] = {255, 255, 255, 255};
    image_fill(&white, w);
    datagen_add("colors/white.png", datagen_png(white));
    datagen_add("roost.png", datagen_png(image_blob(64, 21, 0.45, 0)));
    datagen_add("flare-sun.png", datagen_png(image_blob(64, 22, 0.0, 0)));
    datagen_add("flare-ring.png", datagen_png(image_blob(64, 23, 0.0, 0.7)));
    datagen_add("flare-disc.png", datagen_png(image_blob(32, 24, 0.0, 0)));
    image_objects();
}
