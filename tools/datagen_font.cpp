// datagen_font.cpp: the stroke glyphs and the three font strips.
//
// Each glyph is a list of polylines separated by spaces; a polyline is a run
// of points written as two digits "xy" (x 0..4, y 0..8, y up; baseline 2,
// x-height 5, cap height 8, descender 0). A polyline of one point is a dot.
// Glyphs are drawn as round-capped strokes with anti-aliased edges.
//
// Font strips (read by the font loader): the top-left pixel holds the
// separator colour; each band starts at a row whose column-0 pixel is the
// separator; on a band's top row a separator pixel starts each next cell.
// "font.png" holds "!" to "~" in code order in 64-pixel bands,
// "numbers.png" and "numbers-condensed.png" the digits "0" to "9".
#include <cassert>
#include <cmath>

#include "tools/datagen.h"

// Renders characters from stroke descriptions into anti-aliased pixels, both for labels drawn onto
// other pictures and for the three font strips added to the data set. A character code indexes the
// stroke table, and its polylines are rasterised into a per-pixel coverage buffer. That buffer is
// blended into the image as the last step, so strokes which touch or cross are painted once and
// not layered. Advance and cell widths are measured from the same stroke strings, so editing a
// glyph also changes its spacing. Entries must stay in character code order, because lookup is by
// position alone.
static const char *const font_glyphs[94] = {
    "0803 02",                                            // !
    "0806 2826",                                          // "
    "1713 3733 0646 0444",                                // #
    "473818070615354443321203 2821",                      // $
    "0248 07 43",                                         // %
    "4206071827260403122244",                             // &
    "0806",                                               // '
    "2817051322",                                         // (
    "0817251302",                                         // )
    "1436 1634 0545",                                     // *
    "2327 0545",                                          // +
    "1201",                                               // ,
    "0535",                                               // -
    "02",                                                 // .
    "0238",                                               // /
    "180703123243473818 1337",                            // 0
    "172822 1232",                                        // 1
    "07183847460242",                                     // 2
    "07183847463525 354443321203",                        // 3
    "32380444",                                           // 4
    "480805354443321203",                                 // 5
    "38180703123243443505",                               // 6
    "084812",                                             // 7
    "15060718384746351504031232434435",                   // 8
    "45150607183847433212",                               // 9
    "05 02",                                              // :
    "15 1201",                                            // ;
    "380532",                                             // <
    "0636 0434",                                          // =
    "083502",                                             // >
    "071838474624 22",                                    // ?
    "3425142334334347381807031232",                       // @
    "022842 1434",                                        // A
    "02083847463505 3544433202",                          // B
    "4738180703123243",                                   // C
    "02083847433202",                                     // D
    "48080242 0535",                                      // E
    "480802 0535",                                        // F
    "47381807031232434525",                               // G
    "0208 4842 0545",                                     // H
    "0828 1812 0222",                                     // I
    "4843321203",                                         // J
    "0802 4804 1542",                                     // K
    "080242",                                             // L
    "0208254842",                                         // M
    "02084248",                                           // N
    "180703123243473818",                                 // O
    "02083847463505",                                     // P
    "180703123243473818 2441",                            // Q
    "02083847463505 2542",                                // R
    "473818070615354443321203",                           // S
    "0848 2822",                                          // T
    "080312324348",                                       // U
    "082248",                                             // V
    "0812263248",                                         // W
    "0842 0248",                                          // X
    "082548 2522",                                        // Y
    "08480242",                                           // Z
    "18080212",                                           // [
    "0832",                                               // backslash
    "08181202",                                           // ]
    "061826",                                             // ^
    "0141",                                               // _
    "0817",                                               // `
    "3532 3425150403122233",                              // a
    "0802 0415253433221203",                              // b
    "351504031232",                                       // c
    "3832 3425150403122233",                              // d
    "0434251504031232",                                   // e
    "38281712 0525",                                      // f
    "35312000 3425150403122233",                          // g
    "0802 0415253432",                                    // h
    "0502 07",                                            // i
    "151100 17",                                          // j
    "0802 3503 1432",                                     // k
    "080312",                                             // l
    "0502 04152422 24354442",                             // m
    "0502 0415253432",                                    // n
    "150403122233342515",                                 // o
    "0500 0415253433221203",                              // p
    "3530 3425150403122233",                              // q
    "0502 041535",                                        // r
    "351504332202",                                       // s
    "17132232 0535",                                      // t
    "0503122233 3532",                                    // u
    "052245",                                             // v
    "0512243245",                                         // w
    "0532 0235",                                          // x
    "05031232 35312000",                                  // y
    "05350232",                                           // z
    "28171605141322",                                     // {
    "0801",                                               // |
    "08171625141302",                                     // }
    "05162536",                                           // ~
};

// The table starts at code 33, so "0" (code 48) is entry 15. Codes outside 33..126, negative ones
// included, give null, which callers must test before reading. The returned string is static and
// must not be freed.
const char *datagen_glyph(int c)
{
    return c >= 33 && c <= 126 ? font_glyphs[c - 33] : nullptr;
}

// The width is the largest x digit of the glyph, not a count of columns: "A" is "022842 1434",
// whose x digits 0, 2, 4, 1, 3 give 4. A missing glyph also gives 0, so the result can't tell a
// space from "!".
int datagen_glyph_width(int c)
{
    const char *g = datagen_glyph(c);
    int width = 0;
    for (int i = 0; g && g[i]; i++) {
        if (g[i] == ' ') continue;
        if (g[i] - '0' > width) width = g[i] - '0';
        i++; // skip y
    }
    return width;
}

// Draws colour over the existing pixel with non-premultiplied alpha. Positions outside the image
// are ignored, so callers may draw shapes that hang over an edge. The colour's own alpha scales
// the coverage, so it must have four entries even for an RGB image.
void datagen_blend(datagen_image *image, int x, int y, const uint8_t colour[4], double a)
{
    if (x < 0 || y < 0 || x >= image->width || y >= image->height || a <= 0) return;
    if (a > 1) a = 1;
    uint8_t *p = &image->pixels[((size_t)y * image->width + x) * image->channels];
    double alpha = a * colour[3] / 255.0;
    if (image->channels == 4) {
        // The result colour is divided by the result alpha, so a transparent pixel's old colour
        // has no weight. With alpha 0.5 over a half-opaque pixel, out is 0.75 and the new colour
        // counts for 0.5 / 0.75, two thirds: 240 over 0 gives 160.
        double da = p[3] / 255.0, out = alpha + da * (1 - alpha);
        for (int k = 0; k < 3; k++) {
            // If both the colour and the pixel are fully transparent, out is 0 and the division
            // would give NaN, so the new colour is taken as it is.
            double c = out > 0 ? (colour[k] * alpha + p[k] * da * (1 - alpha)) / out : colour[k];
            p[k] = (uint8_t)lround(c);
        }
        p[3] = (uint8_t)lround(out * 255.0);
    } else {
        // Without an alpha channel the pixel counts as opaque, which leaves a plain mix: 200 over
        // 100 at alpha 0.5 gives 150.
        for (int k = 0; k < 3; k++) p[k] = (uint8_t)lround(colour[k] * alpha + p[k] * (1 - alpha));
    }
}

// Coverage of one glyph's strokes, accumulated as the maximum per pixel.
static void font_draw_glyph(std::vector<double> *coverage, int width, int height, const char *glyph, double ox,
                            double oy, double sx, double sy, double radius)
{
    // Points of the current polyline in pixel coordinates. The lambda below draws and then empties
    // them, so that the next polyline isn't joined to this one.
    std::vector<double> px, py;
    auto flush = [&]() {
        for (size_t k = 0; k < px.size(); k++) {
            double ax = px[k], ay = py[k];
            double bx = k + 1 < px.size() ? px[k + 1] : ax, by = k + 1 < py.size() ? py[k + 1] : ay;
            // A run of n points has n - 1 segments, so the last point starts none. A single point
            // gets past this test with both ends equal and is drawn as a dot.
            if (k + 1 == px.size() && px.size() > 1) break;
            // The box reaches radius + 1 beyond the segment, while coverage falls to 0 at radius +
            // 0.5, so no edge pixel is cut off.
            int x0 = (int)floor((ax < bx ? ax : bx) - radius - 1), x1 = (int)ceil((ax > bx ? ax : bx) + radius + 1);
            int y0 = (int)floor((ay < by ? ay : by) - radius - 1), y1 = (int)ceil((ay > by ? ay : by) + radius + 1);
            for (int y = y0; y <= y1; y++)
                for (int x = x0; x <= x1; x++) {
                    if (x < 0 || y < 0 || x >= width || y >= height) continue;
                    double cx = x + 0.5, cy = y + 0.5, dx = bx - ax, dy = by - ay;
                    double len2 = dx * dx + dy * dy, t = 0;
                    // t is the position along the segment nearest to the pixel centre. A dot has
                    // length 0 and keeps t = 0, which avoids dividing by zero.
                    if (len2 > 0) t = ((cx - ax) * dx + (cy - ay) * dy) / len2;
                    // Clamping to the end points makes the distance beyond an end circular, which
                    // is what rounds the caps and the joints.
                    t = t < 0 ? 0 : t > 1 ? 1 : t;
                    double ex = ax + t * dx - cx, ey = ay + t * dy - cy;
                    // The edge is a ramp one pixel wide centred on the radius: with radius 2.2,
                    // coverage is full up to distance 1.7, half at 2.2 and zero from 2.7.
                    double a = radius + 0.5 - sqrt(ex * ex + ey * ey);
                    a = a < 0 ? 0 : a > 1 ? 1 : a;
                    double &c = (*coverage)[(size_t)y * width + x];
                    // Keeping the maximum instead of adding stops joints, where two segments
                    // overlap, from coming out heavier than the rest of the stroke.
                    if (a > c) c = a;
                }
        }
        px.clear();
        py.clear();
    };
    for (int i = 0; glyph[i]; i++) {
        if (glyph[i] == ' ') {
            flush();
            continue;
        }
        // Digits must come in pairs. With an odd count the y would be read from a space or the
        // terminator, and the extra step below could run past the end of the string.
        assert(glyph[i + 1] >= '0' && glyph[i + 1] <= '8');
        px.push_back(ox + (glyph[i] - '0') * sx);
        // Grid y points up and image rows go down, so oy is the row of grid height 8. With oy 10
        // and sy 6, the baseline at y 2 lands on 10 + 6 * 6 = 46.
        py.push_back(oy + (8 - (glyph[i + 1] - '0')) * sy);
        i++;
    }
    // The last polyline has no space after it, so it is drawn here.
    flush();
}

void datagen_draw_text(datagen_image *image, const char *text, double x, double y, double scale, double radius,
                       const uint8_t colour[4])
{
    // One buffer serves the whole text, so a translucent colour stays even where neighbouring
    // glyphs overlap.
    std::vector<double> coverage((size_t)image->width * image->height, 0.0);
    double pen = x;
    for (const char *c = text; *c; c++) {
        const char *g = datagen_glyph((unsigned char)*c);
        if (g) font_draw_glyph(&coverage, image->width, image->height, g, pen, y, scale, scale, radius);
        // The pen moves by the glyph width plus a gap of 1.6 grid units, and a character without a
        // glyph counts as 2 wide. image_text_width repeats this sum without the final gap, so both
        // must change together or centred text shifts.
        pen += ((g ? datagen_glyph_width((unsigned char)*c) : 2) + 1.6) * scale;
    }
    for (int py = 0; py < image->height; py++)
        for (int px = 0; px < image->width; px++) {
            double a = coverage[(size_t)py * image->width + px];
            if (a > 0) datagen_blend(image, px, py, colour, a);
        }
}

// Builds a strip: cells of (glyph width x sx + 2 pad) pixels in bands of
// band_height rows, at most strip_width wide.
static datagen_image font_strip(const char *characters, int strip_width, int band_height, int bands, double top,
                                double sx, double sy, double radius, int pad)
{
    datagen_image image = datagen_image_make(strip_width, band_height * bands, 4);
    // The background is white with alpha 0. Blending white glyphs into it leaves the colour at 255
    // and changes just the alpha, so edges have no dark fringe and no glyph pixel can match the
    // magenta separator.
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = 255;
        image.pixels[i + 3] = 0;
    }
    const uint8_t separator[4] = {255, 0, 255, 255};
    // There is no bounds check here, so callers test the column against strip_width first.
    auto set_separator = [&](int x, int y) {
        for (int k = 0; k < 4; k++) image.pixels[((size_t)y * strip_width + x) * 4 + k] = separator[k];
    };
    std::vector<double> coverage((size_t)image.width * image.height, 0.0);
    int band = 0, left = 0;
    for (int b = 0; b < bands; b++) set_separator(0, b * band_height);
    for (const char *c = characters; *c; c++) {
        // Rounding up keeps cell borders on whole pixels: "1" in the condensed digits is 3 * 6.5 =
        // 19.5, so 20 plus 12 of padding makes 32.
        int width = (int)ceil(datagen_glyph_width((unsigned char)*c) * sx) + 2 * pad;
        // A cell is not split between bands. If it doesn't fit, the current band is closed with a
        // separator, provided a column is left for it, and the cell starts the next band.
        if (left + width > strip_width) {
            if (left < strip_width) set_separator(left, band * band_height);
            band++;
            left = 0;
            assert(band < bands);
        }
        // Column 0 of each band was marked before the loop, so the first cell needs no separator
        // of its own.
        if (left > 0) set_separator(left, band * band_height);
        // Each character passed in must have a glyph, as the pointer isn't tested. The padding
        // must exceed radius + 0.5, or strokes would spill into the neighbouring cell.
        font_draw_glyph(&coverage, image.width, image.height, datagen_glyph((unsigned char)*c), left + pad,
                        band * band_height + top, sx, sy, radius);
        left += width;
    }
    // The last cell of each band ends at a separator too.
    if (left < strip_width) set_separator(left, band * band_height);
    const uint8_t white[4] = {255, 255, 255, 255};
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            double a = coverage[(size_t)y * image.width + x];
            if (a <= 0) continue;
            uint8_t *p = &image.pixels[((size_t)y * image.width + x) * 4];
            // Separators are already in the image, and drawing over one would change the colour
            // that marks a cell border.
            if (p[0] == separator[0] && p[1] == separator[1] && p[2] == separator[2] && p[3] == separator[3])
                continue;
            datagen_blend(&image, x, y, white, a);
        }
    return image;
}

void datagen_fonts_all()
{
    std::string printable;
    // Cells of the main font are at most 4 * 6 + 14 = 38 pixels wide, so a 1024-pixel band takes
    // at least 26 and four bands have room for all 94.
    for (int c = 33; c <= 126; c++) printable += (char)c;
    // Main font: 64-pixel lines, cap height 48 pixels.
    datagen_add("font.png", datagen_png(font_strip(printable.c_str(), 1024, 64, 4, 10.0, 6.0, 6.0, 2.2, 7)));
    // Number plates: bold digits, and a narrow cut for long numbers.
    const char *digits = "0123456789";
    // Nine digits take 44 + 16 = 60 pixels and "1" takes 33 + 16 = 49, so the row needs 589 of the
    // 640 pixels. Larger scales or padding must still fit, as there is one band.
    datagen_add("numbers.png", datagen_png(font_strip(digits, 640, 80, 1, 7.0, 11.0, 11.0, 4.5, 8)));
    // Just the horizontal scale shrinks, so the digits keep their height. The cells add up to 9 *
    // 38 + 32 = 374 of 480 pixels.
    datagen_add("numbers-condensed.png", datagen_png(font_strip(digits, 480, 80, 1, 7.0, 6.5, 11.0, 3.8, 6)));
}
