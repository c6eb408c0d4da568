// Heap sort, interning and the message ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "assets/mem.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/sort.h"
#include "assets/str.h"
#include "platform/array.h"
#include "support/data_fixture.h"
#include "support/test_support.h"

// Checks the small shared helpers: the heap sort against std::sort, string interning by pointer
// identity, the message ring, the fatal exit when memory runs out, and the listing of outfit
// images. The comparators here follow the qsort convention and are passed to the sort as
// callbacks. The ring and the intern table outlive a single test, so the ring tests work from the
// position they find and assume no fresh start.
static int util_test_cmp_int(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    // Comparing instead of subtracting keeps the sign right where x - y would overflow.
    return x > y ? 1 : x < y ? -1 : 0;
}

// Shared by all calls of the counting comparator, so a test must zero it before sorting.
static int util_test_calls;
static int util_test_counting_cmp(const void *a, const void *b)
{
    util_test_calls++;
    return util_test_cmp_int(a, b);
}

TEST(SortHeap, SortsRandomArraysOfManySizes)
{
    // The fixed seed gives the same arrays on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    for (int n : {2, 3, 4, 5, 16, 17, 100, 1000}) {
        std::vector<int> v(n);
        // Only values 0 to 49 occur, so the larger arrays are full of duplicates.
        for (int &x : v)
            x = (int)(gen() % 50);
        std::vector<int> expected = v;
        std::sort(expected.begin(), expected.end());
        sort_heap(v.data(), n, sizeof(int), util_test_cmp_int);
        EXPECT_EQ(v, expected) << "n=" << n;
    }
}

TEST(SortHeap, CountZeroAndOneLeaveTheArrayAlone)
{
    // Deliberately out of order: a sort that touched the second element would show up as a swap.
    int v[2] = {5, 3};
    util_test_calls = 0;
    sort_heap(v, 0, sizeof(int), util_test_counting_cmp);
    sort_heap(v, 1, sizeof(int), util_test_counting_cmp);
    EXPECT_EQ(util_test_calls, 0);
    EXPECT_EQ(v[0], 5);
    EXPECT_EQ(v[1], 3);
}

TEST(SortHeap, SwapsElementsOfOddSizeBytewise)
{
    // Seven bytes with no padding, as all members are char, so the size is no multiple of a
    // machine word.
    struct rec { char key; char payload[6]; };
    rec v[4] = {{'d', "four"}, {'b', "two"}, {'a', "one"}, {'c', "three"}};
    sort_heap(v, 4, sizeof(rec), [](const void *a, const void *b) {
        return (int)((const rec *)a)->key - (int)((const rec *)b)->key;
    });
    EXPECT_STREQ(v[0].payload, "one");
    EXPECT_STREQ(v[1].payload, "two");
    EXPECT_STREQ(v[2].payload, "three");
    EXPECT_STREQ(v[3].payload, "four");
}

TEST(StrIntern, EqualTextsShareOnePointer)
{
    char a[16], b[16];
    strcpy(a, "statue.tq");
    const char *first = str_intern(a);
    strcpy(b, "statue.tq");
    // Overwriting the caller's buffer proves that the interned text is a copy and does not point
    // into it.
    strcpy(a, "changed");
    EXPECT_EQ(str_intern(b), first);
    EXPECT_STREQ(first, "statue.tq");
    EXPECT_NE(str_intern("other"), first);
}

// Enough names to make the table grow many times: each keeps its first
// pointer through every growth, and different texts never share one.
TEST(StrIntern, ManyNamesKeepTheirPointersAcrossGrowth)
{
    const int count = 20000;
    std::vector<const char *> first(count);
    for (int i = 0; i < count; i++) {
        std::string name = "tracks/t" + std::to_string(i);
        first[i] = str_intern(name.c_str());
        ASSERT_STREQ(first[i], name.c_str());
    }
    for (int i = count - 1; i >= 0; i--) {
        std::string name = "tracks/t" + std::to_string(i);
        EXPECT_EQ(str_intern(name.c_str()), first[i]) << name;
    }
    // Sorting brings equal pointers next to each other, so finding no adjacent pair proves all
    // 20000 distinct without comparing every pair.
    std::vector<const char *> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // The empty text is a name like any other.
    EXPECT_EQ(str_intern(""), str_intern(""));
}

TEST(MsgRing, LongLinesAreCutAt127Characters)
{
    std::string long_line(200, 'x');
    // The slot the next line will go into, taken before printing because the print moves the index
    // on.
    int start = msg_ring_next;
    msg_print(long_line.c_str());
    EXPECT_EQ(strlen(msg_ring[start]), 127u);
    EXPECT_EQ(msg_ring_next, (start + 1) % MSG_RING_LINES);
}

TEST(MsgRing, WrapsAfterAThousandLinesAndShowsAtMostFive)
{
    int start = msg_ring_next;
    msg_ring_shown = 0;
    for (int i = 0; i < 1000; i++) {
        msg_print(("line " + std::to_string(i)).c_str());
        if (i < 5) {
            EXPECT_EQ(msg_ring_shown, i + 1);
        }
    }
    // Back at the same slot after 1000 lines, which holds only while MSG_RING_LINES divides 1000.
    EXPECT_EQ(msg_ring_next, start);
    EXPECT_EQ(msg_ring_shown, 5);
    // Adding the ring size before stepping back one keeps the index from going negative when the
    // next slot is 0.
    int newest = (msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES;
    EXPECT_STREQ(msg_ring[newest], "line 999");
}

TEST(MsgRing, KeepsTheTrailingNewlineOfALine)
{
    int start = msg_ring_next;
    msg_print("Disconnecting\n");
    EXPECT_STREQ(msg_ring[start], "Disconnecting\n");
}

// Under AddressSanitizer a failed allocation must come back as null, as it
// does without it, so the program's own fatal path is what runs.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1";
}

TEST(MemXmalloc, RunningOutOfMemoryEndsWithStatusOne)
{
    volatile size_t huge = ~(size_t)0 / 2;
    // The call runs in a child process, so its exit does not end the test run; the text is matched
    // against the child's stderr.
    EXPECT_EXIT(mem_xmalloc(huge), testing::ExitedWithCode(1), "Out of virtual memory");
}

// The choice list of outfit images, from a game folder of loose files.
class ChoiceList : public test_data_fixture {};

TEST_F(ChoiceList, ListsMatchingImagesWithoutNormalAndSpecularMaps)
{
    // Only the blue and red .png files qualify: the _norm and _spec maps, the other prefix and the
    // .ppm are left out.
    for (const char *name : {"rider_head-blue.png", "rider_head-blue_norm.png", "rider_head-red_spec.png",
                             "textures/rider_head-red.png", "rider_body-x.png", "rider_head-green.ppm"})
        ASSERT_TRUE(test_write_file(game + name, "x"));

    growable_array assets, names;
    array_init(&assets, 0);
    array_init(&names, 0);
    file_list_png_by_prefix(&assets, &names, "rider_head-");
    ASSERT_EQ(assets.count, 3);
    ASSERT_EQ(names.count, 3);
    // The two arrays run in parallel: entry 0 is the default with a null asset, and each later
    // name is the file name without folder, prefix and extension, so "textures/rider_head-red.png"
    // gives "red".
    const char **a = (const char **)assets.data, **n = (const char **)names.data;
    EXPECT_EQ(a[0], nullptr);
    EXPECT_STREQ(n[0], "default");
    EXPECT_STREQ(a[1], "@rider_head-blue.png");
    EXPECT_STREQ(n[1], "blue");
    EXPECT_STREQ(a[2], "@textures/rider_head-red.png");
    EXPECT_STREQ(n[2], "red");
    // Names are interned: the same text is the same pointer.
    EXPECT_EQ(n[1], str_intern("blue"));

    // Refilling empties the lists first.
    file_list_png_by_prefix(&assets, &names, "rider_body-");
    // The default plus the one rider_body image; without the emptying it would be 5.
    EXPECT_EQ(assets.count, 2);
    array_free(&assets);
    array_free(&names);
}
