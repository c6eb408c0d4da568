// file_scan.cpp: file_scanf, the program's own formatted reader.
//
// Every text format of the game is read through it, so its rules are the
// grammar of those files. It reads one byte at a time; the first byte a
// conversion does not use goes back into the stream's pushback.
//
// Format rules:
//   blank space     skips any amount of blank space in the input (or none)
//   other byte      must equal the next input byte, else the scan returns -1
//   %[width][*hlLq]<conversion>, the conversions being
//     %%   a '%' byte (blank space is not skipped)
//     %d %i %o %x %X   integers in base 10, from the prefix, 8 and 16 (no
//          "0x" for %x); 32-bit wrapping arithmetic
//     %f   [sign] digits [. digits] [e [sign] digits]; no inf, nan or hex
//     %s   up to width non-blank bytes, zero-terminated
//     %c   exactly width bytes (default 1), not terminated, no skipping
//     %[   a set ("^" negates, "a-z" ranges, a leading ']' is a member)
//     %n   bytes consumed so far in this call
//   Any other conversion character ends the scan.
// The result is the number of assignments; -1 when the input ends before
// the first conversion that skips blank space, or a literal does not match.
#include "assets/file.h"

#include <climits>
#include <cstdarg>
#include <cstring>

namespace {

enum { SCAN_DEFAULT_WIDTH = 1000000, SCAN_NO_BYTE = -2, SCAN_EXPONENT_LIMIT = 100000 };

struct scan_input {
    file_stream *stream;
    int consumed; // bytes taken in this call, for %n
};

int scan_get(scan_input *in)
{
    int c = file_getc(in->stream);
    if (c >= 0)
        in->consumed++;
    return c;
}

void scan_unget(scan_input *in, int c)
{
    if (c >= 0) {
        file_ungetc(in->stream, c);
        in->consumed--;
    }
}

int scan_is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips blank space; returns the next byte (left in the stream) or -1.
int scan_skip_blank(scan_input *in)
{
    int c;
    do
        c = scan_get(in);
    while (scan_is_blank(c));
    scan_unget(in, c);
    return c;
}

int scan_digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

int scan_int(scan_input *in, void *destination, int base, int width, int flags)
{
    if (width <= 0)
        width = SCAN_DEFAULT_WIDTH;
    int c = scan_get(in);
    if (c < 0)
        return -1;
    int negative = 0;
    if (c == '-' || c == '+') {
        negative = c == '-';
        if (--width <= 0)
            return 0;
        c = scan_get(in);
        if (c < 0)
            return 0;
    }
    int digits = 0;
    if (base == 0) {
        if (c == '0') {
            // A leading 0 is a digit and makes the number octal, unless an
            // 'x' follows, which makes it hexadecimal.
            digits = 1;
            base = 8;
            width--;
            c = width > 0 ? scan_get(in) : SCAN_NO_BYTE;
            if (c == 'x' || c == 'X') {
                base = 16;
                digits = 0;
                width--;
                c = width > 0 ? scan_get(in) : SCAN_NO_BYTE;
            }
        } else {
            base = 10;
        }
    }
    unsigned value = 0;
    while (c >= 0) {
        int d = scan_digit_value(c);
        if (d >= base) {
            scan_unget(in, c);
            break;
        }
        value = value * (unsigned)base + (unsigned)d;
        digits++;
        if (--width <= 0)
            break;
        c = scan_get(in);
    }
    if (digits == 0)
        return 0;
    if (negative)
        value = 0u - value;
    int result = (int)value;
    if (destination) {
        if (flags & FILE_SCAN_SHORT)
            *(short *)destination = (short)result;
        else if (flags & FILE_SCAN_LONG_LONG)
            *(long long *)destination = result;
        else if (flags & FILE_SCAN_LONG)
            *(long *)destination = result;
        else
            *(int *)destination = result;
    }
    return 1;
}

// 10^e for e >= 0, by binary decomposition in extended precision.
long double scan_power_of_ten(int e)
{
    static const long double factors[] = {1e2048L, 1e1024L, 1e512L, 1e256L, 1e128L, 1e64L, 1e32L,
                                          1e16L,   1e8L,    1e4L,   1e2L,   1e1L};
    long double p = 1.0L;
    while (e >= 4096) {
        p *= 1e4096L;
        e -= 4096;
    }
    for (int bit = 2048, i = 0; bit >= 1; bit >>= 1, i++)
        if (e & bit)
            p *= factors[i];
    return p;
}

// Returns 1 with *result set, 0 with no mantissa digit, -1 at end of input.
int scan_decimal(scan_input *in, int width, long double *result)
{
    if (width <= 0)
        width = SCAN_DEFAULT_WIDTH;
    int c = scan_get(in);
    if (c < 0)
        return -1;
    int negative = 0;
    if (c == '-' || c == '+') {
        negative = c == '-';
        c = --width > 0 ? scan_get(in) : SCAN_NO_BYTE;
    }
    long double mantissa = 0.0L;
    int exponent = 0, digits = 0, point = 0;
    while (c >= 0) {
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10.0L + (c - '0');
            digits++;
            if (point && exponent > -SCAN_EXPONENT_LIMIT)
                exponent--;
        } else if (c == '.' && !point) {
            point = 1;
        } else {
            break;
        }
        c = --width > 0 ? scan_get(in) : SCAN_NO_BYTE;
    }
    if (digits && (c == 'e' || c == 'E')) {
        c = --width > 0 ? scan_get(in) : SCAN_NO_BYTE;
        int exponent_negative = 0;
        if (c == '-' || c == '+') {
            exponent_negative = c == '-';
            c = --width > 0 ? scan_get(in) : SCAN_NO_BYTE;
        }
        int e = 0;
        while (c >= '0' && c <= '9') {
            if (e < SCAN_EXPONENT_LIMIT)
                e = e * 10 + (c - '0');
            c = --width > 0 ? scan_get(in) : SCAN_NO_BYTE;
        }
        exponent += exponent_negative ? -e : e;
    }
    scan_unget(in, c);
    if (!digits)
        return 0;
    if (exponent < 0)
        mantissa *= 1.0L / scan_power_of_ten(-exponent);
    else if (exponent > 0)
        mantissa *= scan_power_of_ten(exponent);
    *result = negative ? -mantissa : mantissa;
    return 1;
}

} // namespace

int file_scan_int(file_stream *stream, void *destination, int base, int width, int flags)
{
    scan_input in = {stream, 0};
    return scan_int(&in, destination, base, width, flags);
}

int file_vscanf(file_stream *stream, const char *format, va_list args)
{
    scan_input in = {stream, 0};
    int count = 0;
    const unsigned char *f = (const unsigned char *)format;
    if (!stream || !f)
        return -1;
    while (*f) {
        if (scan_is_blank(*f)) {
            scan_skip_blank(&in);
            f++;
            continue;
        }
        if (*f != '%') {
            int c = scan_get(&in);
            if (c != *f) {
                scan_unget(&in, c);
                return -1;
            }
            f++;
            continue;
        }

        // %[width][*][h|l|ll|L|q] in any order, then the conversion.
        f++;
        int width = 0, suppress = 0, shorts = 0, longs = 0, long_double = 0;
        for (;; f++) {
            if (*f >= '0' && *f <= '9') {
                if (width < SCAN_DEFAULT_WIDTH)
                    width = width * 10 + (*f - '0');
            } else if (*f == '*') {
                suppress = 1;
            } else if (*f == 'h') {
                shorts = 1;
            } else if (*f == 'l') {
                longs++;
            } else if (*f == 'L' || *f == 'q') {
                long_double = 1;
            } else {
                break;
            }
        }
        int conversion = *f;
        if (!conversion)
            return count;
        f++;

        switch (conversion) {
        case '%': {
            int c = scan_get(&in);
            if (c != '%') {
                scan_unget(&in, c);
                return -1;
            }
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'x':
        case 'X': {
            if (scan_skip_blank(&in) < 0)
                return count ? count : -1;
            int base = conversion == 'd' ? 10 : conversion == 'i' ? 0 : conversion == 'o' ? 8 : 16;
            int flags = shorts ? FILE_SCAN_SHORT
                        : longs >= 2 || long_double ? FILE_SCAN_LONG_LONG
                        : longs == 1 ? FILE_SCAN_LONG
                                     : 0;
            void *destination = suppress ? nullptr : va_arg(args, void *);
            int r = scan_int(&in, destination, base, width, flags);
            if (r <= 0)
                return r < 0 && count == 0 ? -1 : count;
            if (!suppress)
                count++;
            break;
        }
        case 'f': {
            if (scan_skip_blank(&in) < 0)
                return count ? count : -1;
            long double value;
            int r = scan_decimal(&in, width, &value);
            if (r <= 0)
                return r < 0 && count == 0 ? -1 : count;
            if (!suppress) {
                if (long_double || longs >= 2)
                    *va_arg(args, long double *) = value;
                else if (longs == 1)
                    *va_arg(args, double *) = (double)value;
                else
                    *va_arg(args, float *) = (float)value;
                count++;
            }
            break;
        }
        case 's': {
            if (scan_skip_blank(&in) < 0)
                return count ? count : -1;
            char *out = suppress ? nullptr : va_arg(args, char *);
            int limit = width > 0 ? width : SCAN_DEFAULT_WIDTH, n = 0;
            while (n < limit) {
                int c = scan_get(&in);
                if (c < 0)
                    break;
                if (scan_is_blank(c)) {
                    scan_unget(&in, c);
                    break;
                }
                if (out)
                    out[n] = (char)c;
                n++;
            }
            if (out) {
                out[n] = 0;
                count++;
            }
            break;
        }
        case 'c': {
            char *out = suppress ? nullptr : va_arg(args, char *);
            int limit = width > 0 ? width : 1;
            for (int n = 0; n < limit; n++) {
                int c = scan_get(&in);
                if (c < 0)
                    return count ? count : -1;
                if (out)
                    out[n] = (char)c;
            }
            if (out)
                count++;
            break;
        }
        case '[': {
            // The set: an optional '^', then members; the first character is
            // a member even when it is ']'; "a-b" is a range unless b is ']'.
            unsigned char member[256] = {0};
            int negate = 0;
            if (*f == '^') {
                negate = 1;
                f++;
            }
            int closed = 0, first = 1;
            while (*f) {
                if (!first && *f == ']') {
                    closed = 1;
                    f++;
                    break;
                }
                first = 0;
                unsigned char a = *f++;
                if (f[0] == '-' && f[1] && f[1] != ']') {
                    unsigned char b = f[1];
                    for (int v = a; v <= b; v++)
                        member[v] = 1;
                    f += 2;
                } else {
                    member[a] = 1;
                }
            }
            char *out = suppress ? nullptr : va_arg(args, char *);
            int limit = width > 0 ? width : SCAN_DEFAULT_WIDTH, n = 0;
            while (n < limit) {
                int c = scan_get(&in);
                if (c < 0)
                    break;
                if (!member[c] == !negate) {
                    scan_unget(&in, c);
                    break;
                }
                if (out)
                    out[n] = (char)c;
                n++;
            }
            if (n == 0)
                return count;
            if (out) {
                out[n] = 0;
                count++;
            }
            if (!closed)
                return count;
            break;
        }
        case 'n':
            if (!suppress) {
                if (shorts)
                    *va_arg(args, short *) = (short)in.consumed;
                else if (longs >= 2)
                    *va_arg(args, long long *) = in.consumed;
                else if (longs == 1)
                    *va_arg(args, long *) = in.consumed;
                else
                    *va_arg(args, int *) = in.consumed;
            }
            break;
        default:
            return count;
        }
    }
    return count;
}

int file_scanf(file_stream *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int r = file_vscanf(stream, format, args);
    va_end(args);
    return r;
}
