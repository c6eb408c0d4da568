// gzip_fuzz.cpp: the gzip stream reader on arbitrary bytes.
//
// Bad headers fail the open; damaged data ends the read. Neither may crash
// or hang. Reads alternate between blocks, single bytes and lines.
#include <cstdint>
#include <cstdlib>

#include "assets/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    file_stream *s = file_open_memory(data, size, 1);
    if (!s)
        return 0;
    char buffer[3000];
    long total = 0;
    for (int round = 0; total < (64L << 20); round++) {
        int n;
        if (round % 3 == 0) {
            n = file_read(s, buffer, 1 + round % (int)sizeof buffer);
        } else if (round % 3 == 1) {
            n = file_getc(s) >= 0;
        } else {
            n = file_gets(s, buffer, 200) ? 1 : 0;
        }
        if (n <= 0 && file_getc(s) < 0)
            break;
        total += n > 0 ? n : 1;
    }
    if (file_getc(s) >= 0 && total < (64L << 20))
        abort(); // the end must stay the end
    file_close(s);
    return 0;
}
