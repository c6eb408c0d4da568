// scanf_fuzz.cpp: the formatted reader on arbitrary input.
//
// The first byte picks one of the patterns the game's text formats use; the
// rest is the input, scanned again and again until the scan stops making
// progress. Buffers are sized by the widths in the patterns.
#include <cstdint>
#include <cstdlib>

#include "assets/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int pick = data[0] % 10;
    file_stream *s = file_open_memory(data + 1, size - 1, 0);
    if (!s)
        return 0;
    int i1 = 0, i2 = 0, n = 0;
    short h = 0;
    float f1 = 0, f2 = 0;
    double d = 0;
    long double ld = 0;
    char word[1024], mark[2], chars[4], set[256];
    for (int round = 0; round < 100000; round++) {
        int r = 0;
        n = 0;
        switch (pick) {
        case 0: r = file_scanf(s, "%d %f %1023s%n", &i1, &f1, word, &n); break;
        case 1: r = file_scanf(s, " %1[#]%*[^\n]%n", mark, &n); break;
        case 2: r = file_scanf(s, "%i %x %o%n", &i1, &i2, &i2, &n); break;
        case 3: r = file_scanf(s, "[ %f %f ]%n", &f1, &f2, &n); break;
        case 4: r = file_scanf(s, "%hd %lf %Lf%n", &h, &d, &ld, &n); break;
        case 5: r = file_scanf(s, "%3c%n", chars, &n); break;
        case 6: r = file_scanf(s, "%255[]a-z^-]%n", set, &n); break;
        case 7: r = file_scanf(s, "%255[^\n]%*c%n", set, &n); break;
        case 8: r = file_scanf(s, "%5d%3i%*s%%%n", &i1, &i2, &n); break;
        default:
            file_skip_comments(s);
            r = file_scanf(s, "%1023s%n", word, &n);
            break;
        }
        if (r <= 0 || n <= 0)
            break;
    }
    file_close(s);
    return 0;
}
