// file_scan_test.cpp: the formatted reader, as one table of patterns and
// inputs: what each returns, what it stores and what it leaves in the stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "assets/file.h"

namespace {

// Runs one scan on the stream and describes the stored values as text.
typedef int (*scan_case_run)(file_stream *s, std::string *stored);

// One row of the table: run scans input and reports its variables as text. The result is the
// number of values stored, or -1 when the input ends before the first conversion or a literal does
// not match, even after a value was stored. Rows are independent, since each gets a stream of its
// own.
struct scan_case {
    const char *label;
    const char *input;
    scan_case_run run;
    int result;
    // Variables start with a marker such as -7 or 9, so a marker in this text shows that the scan
    // did not store there.
    const char *stored;
    const char *rest; // bytes left in the stream afterwards
};

// Empties the stream, so it has to be called after the other checks on a row.
std::string scan_rest(file_stream *s)
{
    std::string rest;
    // c is an int so that a byte 0xff is not mistaken for the negative end value.
    for (int c; (c = file_getc(s)) >= 0;)
        rest += (char)c;
    return rest;
}

std::string fmt_float(double v)
{
    char b[64];
    // %g drops trailing zeros, so 150 prints as "150", and an infinite value prints as "inf".
    snprintf(b, sizeof b, "%g", v);
    return b;
}

const scan_case scan_cases[] = {
    {"comment line", "#x\nP6", [](file_stream *s, std::string *out) {
         char mark[2] = {0};
         // The blank skips leading white space, %1[#] takes one '#', and %*[^\n] discards the rest
         // of the line without counting it. The newline stays in the stream.
         int r = file_scanf(s, " %1[#]%*[^\n]", mark);
         *out = mark;
         return r;
     }, 1, "#", "\nP6"},
    {"not a comment", "  P6", [](file_stream *s, std::string *out) {
         char mark[2] = {0};
         // The leading blanks are consumed even though the set then fails, so the stream is left
         // at the data itself.
         int r = file_scanf(s, " %1[#]%*[^\n]", mark);
         *out = mark;
         return r;
     }, 0, "", "P6"},
    {"two ints, second a letter", "12 x", [](file_stream *s, std::string *out) {
         int a = -7, b = -7;
         // The space in the format consumes the blank, but the letter that stops the second %d is
         // left for the next read.
         int r = file_scanf(s, "%d %d", &a, &b);
         *out = std::to_string(a) + "," + std::to_string(b);
         return r;
     }, 1, "12,-7", "x"},
    {"two ints, empty stream", "", [](file_stream *s, std::string *out) {
         int a = -7, b = -7;
         int r = file_scanf(s, "%d %d", &a, &b);
         *out = std::to_string(a) + "," + std::to_string(b);
         return r;
     }, -1, "-7,-7", ""},
    {"literal mismatch at the first byte", "(1 2)", [](file_stream *s, std::string *out) {
         float a = 0, b = 0;
         // The mismatching byte is not consumed, so a caller can try another format on the same
         // stream.
         int r = file_scanf(s, "[ %f %f ]", &a, &b);
         *out = "";
         return r;
     }, -1, "", "(1 2)"},
    {"width 3 on a signed number", "-1234", [](file_stream *s, std::string *out) {
         int a = 0;
         // The sign counts towards the width: "-12" is three characters.
         int r = file_scanf(s, "%3d", &a);
         *out = std::to_string(a);
         return r;
     }, 1, "-12", "34"},
    {"%i hexadecimal", "0x1A;", [](file_stream *s, std::string *out) {
         int a = 0;
         int r = file_scanf(s, "%i", &a);
         *out = std::to_string(a);
         return r;
     }, 1, "26", ";"},
    {"%i octal", "017 ", [](file_stream *s, std::string *out) {
         int a = 0;
         int r = file_scanf(s, "%i", &a);
         *out = std::to_string(a);
         return r;
     }, 1, "15", " "},
    {"%i lone zero", "0", [](file_stream *s, std::string *out) {
         int a = 5;
         // The zero that could begin an octal or hexadecimal prefix has to count as a number when
         // nothing follows it.
         int r = file_scanf(s, "%i", &a);
         *out = std::to_string(a);
         return r;
     }, 1, "0", ""},
    {"%i octal stops at 8", "0789", [](file_stream *s, std::string *out) {
         int a = 5;
         // The leading 0 selects octal, where 8 is no digit, so the scan ends after 07.
         int r = file_scanf(s, "%i", &a);
         *out = std::to_string(a);
         return r;
     }, 1, "7", "89"},
    {"%x takes no 0x prefix", "0x1f", [](file_stream *s, std::string *out) {
         int a = 5;
         // Unlike standard scanf, which accepts the prefix, this reads the 0 and stops at the x.
         int r = file_scanf(s, "%x", &a);
         *out = std::to_string(a);
         return r;
     }, 1, "0", "x1f"},
    {"%o", "777", [](file_stream *s, std::string *out) {
         int a = 5;
         int r = file_scanf(s, "%o", &a);
         *out = std::to_string(a);
         return r;
     }, 1, "511", ""},
    {"%d wraps in 32 bits", "4294967297", [](file_stream *s, std::string *out) {
         int a = 5;
         // 4294967297 is 2^32 + 1, so 1 is left after wrapping.
         int r = file_scanf(s, "%d", &a);
         *out = std::to_string(a);
         return r;
     }, 1, "1", ""},
    {"%hd and %ld store their own sizes", "-3 70000", [](file_stream *s, std::string *out) {
         short a = 0;
         // Every byte of b starts as 0x77, so a store narrower than long would leave some of them
         // behind and spoil the value.
         long b = 0x7777777777777777L;
         int r = file_scanf(s, "%hd %ld", &a, &b);
         *out = std::to_string(a) + "," + std::to_string(b);
         return r;
     }, 2, "-3,70000", ""},
    {"%f exponent", "1.5e2", [](file_stream *s, std::string *out) {
         float a = 0;
         int r = file_scanf(s, "%f", &a);
         *out = fmt_float(a);
         return r;
     }, 1, "150", ""},
    {"%f leading point", "-.25", [](file_stream *s, std::string *out) {
         float a = 0;
         int r = file_scanf(s, "%f", &a);
         *out = fmt_float(a);
         return r;
     }, 1, "-0.25", ""},
    {"%lf negative exponent", "12.5E-3x", [](file_stream *s, std::string *out) {
         double a = 0;
         int r = file_scanf(s, "%lf", &a);
         *out = fmt_float(a);
         return r;
     }, 1, "0.0125", "x"},
    {"%f lone point fails", ".", [](file_stream *s, std::string *out) {
         float a = 9;
         // The point is consumed even though no number follows it, and the variable keeps its 9.
         int r = file_scanf(s, "%f", &a);
         *out = fmt_float(a);
         return r;
     }, 0, "9", ""},
    {"%f rejects nan", "nan", [](file_stream *s, std::string *out) {
         float a = 9;
         // Standard scanf would read this as a NaN; here it fails at the first letter and consumes
         // nothing.
         int r = file_scanf(s, "%f", &a);
         *out = fmt_float(a);
         return r;
     }, 0, "9", "nan"},
    {"%f huge exponent gives infinity, not a hang", "1e999999999999", [](file_stream *s, std::string *out) {
         double a = 0;
         // The exponent does not fit in an int, so it has to be limited while it is read, not
         // multiplied out step by step.
         int r = file_scanf(s, "%lf", &a);
         *out = fmt_float(a);
         return r;
     }, 1, "inf", ""},
    {"%c on an empty stream", "", [](file_stream *s, std::string *out) {
         char c = 'q';
         int r = file_scanf(s, "%c", &c);
         *out = std::string(1, c);
         return r;
     }, -1, "q", ""},
    {"%c does not skip blank space", " a", [](file_stream *s, std::string *out) {
         char c[2] = {'q', 'q'};
         // %c adds no terminator, so the text is built from exactly two characters.
         int r = file_scanf(s, "%2c", c);
         *out = std::string(c, 2);
         return r;
     }, 1, " a", ""},
    {"set with a leading ]", "]x]xa", [](file_stream *s, std::string *out) {
         char b[16] = {0};
         // A ] directly after the opening bracket belongs to the set, which here holds ] and x;
         // the second ] closes it.
         int r = file_scanf(s, "%[]x]", b);
         *out = b;
         return r;
     }, 1, "]x]x", "a"},
    {"set with a range and a trailing -", "az-Q", [](file_stream *s, std::string *out) {
         char b[16] = {0};
         // The first - forms the range a to z; the last one, with nothing after it, stands for
         // itself.
         int r = file_scanf(s, "%[a-z-]", b);
         *out = b;
         return r;
     }, 1, "az-", "Q"},
    {"number and word", "2 word\n", [](file_stream *s, std::string *out) {
         int n = 0;
         char w[1024] = {0};
         // A width of 1023 leaves room for the terminator in a buffer of 1024.
         int r = file_scanf(s, "%d %1023s", &n, w);
         *out = std::to_string(n) + "," + w;
         return r;
     }, 2, "2,word", "\n"},
    {"a word longer than the width is split", "abcdef", [](file_stream *s, std::string *out) {
         char w[4] = {0};
         int r = file_scanf(s, "%3s", w);
         *out = w;
         return r;
     }, 1, "abc", "def"},
    {"%n counts consumed bytes", "  42z", [](file_stream *s, std::string *out) {
         int a = 0, n = -1;
         // Two blanks and two digits make 4. %n stores a value but does not add to the result.
         int r = file_scanf(s, "%d%n", &a, &n);
         *out = std::to_string(a) + "," + std::to_string(n);
         return r;
     }, 1, "42,4", "z"},
    {"%% and a literal after it", "%a", [](file_stream *s, std::string *out) {
         *out = "";
         // The whole input matches, but %% is not counted as a conversion, so the result is 0.
         return file_scanf(s, "%%a");
     }, 0, "", ""},
    {"literal mismatch after an assignment", "5;", [](file_stream *s, std::string *out) {
         int a = 0;
         // Standard scanf would return 1 here. A caller of this one must not take -1 as proof that
         // nothing was stored.
         int r = file_scanf(s, "%d,", &a);
         *out = std::to_string(a);
         return r;
     }, -1, "5", ";"},
    {"suppressed conversions do not count", "7 8", [](file_stream *s, std::string *out) {
         int b = 0;
         int r = file_scanf(s, "%*d %d", &b);
         *out = std::to_string(b);
         return r;
     }, 1, "8", ""},
    {"unknown conversion ends the scan", "5 6", [](file_stream *s, std::string *out) {
         int a = 0;
         const char *format = "%d %y"; // not a literal: the compiler would reject it
         // The space before the unknown conversion has already consumed the blank when the scan
         // stops.
         int r = file_scanf(s, format, &a);
         *out = std::to_string(a);
         return r;
     }, 1, "5", "6"},
};

class FileScanTable : public testing::TestWithParam<scan_case> {};

TEST_P(FileScanTable, ReturnsStoresAndLeaves)
{
    const scan_case &c = GetParam();
    file_stream *s = file_open_memory(c.input, strlen(c.input), 0);
    ASSERT_NE(s, nullptr);
    std::string stored;
    // The order matters: run performs the scan and fills stored, and only then may scan_rest drain
    // what is left.
    EXPECT_EQ(c.run(s, &stored), c.result) << c.label;
    EXPECT_EQ(stored, c.stored) << c.label;
    EXPECT_EQ(scan_rest(s), c.rest) << c.label;
    file_close(s);
}

INSTANTIATE_TEST_SUITE_P(Patterns, FileScanTable, testing::ValuesIn(scan_cases),
                         [](const testing::TestParamInfo<scan_case> &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // index is used and the label is printed on a failure instead.
                             return "case" + std::to_string(info.index);
                         });

TEST(FileScan, ScanIntReportsEndOfInput)
{
    file_stream *s = file_open_memory("", 0, 0);
    int v = 0;
    EXPECT_EQ(file_scan_int(s, &v, 10, 0, 0), -1);
    file_close(s);
    s = file_open_memory("zz", 2, 0);
    EXPECT_EQ(file_scan_int(s, &v, 10, 0, 0), 0);
    // The failed decimal scan left both letters in the stream, so base 36 can still read them: 35
    // * 36 + 35 = 1295.
    EXPECT_EQ(file_scan_int(s, &v, 36, 0, 0), 1);
    EXPECT_EQ(v, 35 * 36 + 35);
    file_close(s);
}

TEST(FileScan, SkipCommentsStopsAtData)
{
    const char text[] = "  # one\n#two\n\n  42 # three";
    file_stream *s = file_open_memory(text, sizeof text - 1, 0);
    file_skip_comments(s);
    EXPECT_EQ(file_read_int(s), 42);
    // Only file_skip_comments steps over comments. Here file_read_int meets the '#' and returns
    // its failure value, the lowest 32-bit integer.
    EXPECT_EQ(file_read_int(s), (int)0x80000000u);
    file_close(s);
}

} // namespace
