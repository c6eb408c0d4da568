// log_test.cpp: where the log goes, its entry prefix, the last error, the
// options read from VREN_OPTIONS, the fatal exit, the growable vector and
// the recursive mutexes.
#include "platform/array.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/mem.h"
#include "support/test_support.h"

namespace {

// Gives each test a log that has not yet chosen its file, options not yet read and a folder for
// its files. The log and the options are global state, so both are reset before and after every
// test.
class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Variables set in the shell that runs the tests would otherwise choose the log file or
        // change the options.
        unsetenv("VREN_LOGFILE");
        unsetenv("VREN_OPTIONS");
        vren_log_reset_for_tests();
        vren_options_reset();
        dir = test_temp_dir();
    }
    void TearDown() override
    {
        vren_log_reset_for_tests();
        unsetenv("VREN_LOGFILE");
        unsetenv("VREN_OPTIONS");
        vren_options_reset();
    }

    // The file's lines with their "[h:mm:ss.hh] " prefixes checked and removed.
    static std::vector<std::string> entries(const std::string &path)
    {
        static const std::regex prefix(R"(^\[\d+:\d\d:\d\d\.\d\d\] (.*)$)");
        std::vector<std::string> out;
        std::istringstream in(test_read_file(path));
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            // A line without a proper prefix is kept with a mark, so it makes the comparison fail
            // instead of dropping out unseen.
            if (std::regex_match(line, m, prefix))
                out.push_back(m[1]);
            else
                out.push_back("<no prefix> " + line);
        }
        return out;
    }

    std::string dir;
};

using Lines = std::vector<std::string>;

TEST(LogPrefix, FormatsHoursMinutesSecondsHundredths)
{
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Hundredths are cut and not rounded: 999000
    // microseconds give .99, as rounding up would carry into the next second. In the last case
    // 4294967296 seconds are 1193046 hours and 1696 seconds, or 28:16.
    struct {
        int64_t seconds;
        int microseconds;
        const char *text;
    } cases[] = {
        {3725, 500000, "[1:02:05.50] "},
        {0, 0, "[0:00:00.00] "},
        {359999, 999000, "[99:59:59.99] "},
        // A clock past 2^32 seconds keeps counting hours instead of wrapping.
        {4294967296LL, 10000, "[1193046:28:16.01] "},
    };
    for (const auto &c : cases) {
        char out[64];
        EXPECT_EQ(vren_log_format_prefix(out, sizeof out, c.seconds, c.microseconds), 1);
        EXPECT_STREQ(out, c.text);
    }
    // Six bytes hold five characters and the terminator. The text is cut there and the result 0
    // reports it.
    char small[6];
    EXPECT_EQ(vren_log_format_prefix(small, sizeof small, 3725, 500000), 0);
    EXPECT_STREQ(small, "[1:02");
}

TEST_F(Log, DirectiveOpensTheNamedFileAndIsNotLogged)
{
    std::string path = dir + "/lastlog.txt";
    test_write_file(path, "an older run\n");
    // As the first message, this names the log file and does not appear in it. A directive opens a
    // new file, so the older run's line is gone.
    vren_log("VREN_LOGFILE=%s", path.c_str());
    vren_log("hello %d\n", 5);
    // Closed before the file is read, so that everything logged has reached it.
    vren_log_close();
    EXPECT_EQ(entries(path), (Lines{"Logfile \"" + path + "\" opened", "VREN 0.31", "hello 5"}));
}

TEST_F(Log, EnvironmentAppendWinsOverTheGamesDirective)
{
    std::string path = dir + "/mine.txt";
    std::string game = dir + "/lastlog.txt";
    test_write_file(path, "[0:00:00.00] kept\n");
    // The leading >> asks for appending, so the old entry must survive ahead of the two opening
    // lines. With the variable set, the game's own directive has no effect and its file is not
    // created.
    setenv("VREN_LOGFILE", (">>" + path).c_str(), 1);
    vren_log("VREN_LOGFILE=%s", game.c_str());
    vren_log("first entry\n");
    vren_log_close();
    EXPECT_EQ(entries(path),
              (Lines{"kept", "Logfile \"" + path + "\" opened", "VREN 0.31", "first entry"}));
    EXPECT_EQ(test_exists(game), 0);
}

TEST_F(Log, EnvironmentNameReplacesAnOlderLog)
{
    // A single '>' and a plain name both write a new file.
    for (const char *lead : {">", ""}) {
        // The destination is settled by the first message and then kept, so each round needs a
        // reset before the variable is set again.
        vren_log_reset_for_tests();
        std::string path = dir + "/replace.txt";
        test_write_file(path, "[0:00:00.00] old\n");
        setenv("VREN_LOGFILE", (lead + path).c_str(), 1);
        vren_log("not a directive\n");
        vren_log_close();
        EXPECT_EQ(entries(path),
                  (Lines{"Logfile \"" + path + "\" opened", "VREN 0.31", "not a directive"}))
            << "lead \"" << lead << '"';
    }
}

TEST_F(Log, MessagesAfterCloseAreDroppedWithoutReopening)
{
    std::string path = dir + "/closed.txt";
    setenv("VREN_LOGFILE", path.c_str(), 1);
    vren_log("before\n");
    vren_log(nullptr);   // a null format closes the log too
    // This message must not open the log again. A plain name starts a new file, so reopening would
    // also lose the entry written before.
    vren_log("after\n");
    vren_log_close();
    EXPECT_EQ(entries(path), (Lines{"Logfile \"" + path + "\" opened", "VREN 0.31", "before"}));
}

TEST_F(Log, NoNameOrUnopenableFileMeansNoLog)
{
    // With no name in the environment and no directive in the first message, logging stays off,
    // and a directive that comes later is ignored.
    vren_log("first message decides\n");
    vren_log("VREN_LOGFILE=%s/late.txt", dir.c_str());
    EXPECT_EQ(test_exists(dir + "/late.txt"), 0);

    vren_log_reset_for_tests();
    // The parent folder does not exist. The message is dropped, and the log does not create the
    // folder to make room for the file.
    setenv("VREN_LOGFILE", (dir + "/missing/folder/log.txt").c_str(), 1);
    vren_log("dropped\n");
    EXPECT_EQ(test_exists(dir + "/missing"), 0);
}

TEST_F(Log, LongMessagesAreWrittenWhole)
{
    std::string path = dir + "/long.txt";
    setenv("VREN_LOGFILE", path.c_str(), 1);
    // Long enough to overrun a modest fixed buffer; the bar at the end shows that the tail arrived
    // too.
    std::string text(5000, 'x');
    vren_log("%s|\n", text.c_str());
    vren_log_close();
    EXPECT_EQ(entries(path).back(), text + "|");
}

TEST_F(Log, ErrorIsLoggedAndKeptAsItsOwnCopy)
{
    EXPECT_STREQ(vren_last_error(), "Unknown");
    std::string path = dir + "/error.txt";
    setenv("VREN_LOGFILE", path.c_str(), 1);
    // The buffer is overwritten after the call, so the error text survives only if vren_error made
    // its own copy.
    char text[32];
    strcpy(text, "Can't open device");
    vren_error(text);
    strcpy(text, "overwritten");
    EXPECT_STREQ(vren_last_error(), "Can't open device");
    vren_error("second");
    EXPECT_STREQ(vren_last_error(), "second");
    vren_log_close();
    // The error texts carry no newline, yet each stands on a line of its own with "Error: " before
    // it.
    EXPECT_EQ(entries(path), (Lines{"Logfile \"" + path + "\" opened", "VREN 0.31",
                                    "Error: Can't open device", "Error: second"}));
}

TEST_F(Log, OptionsReadFromTheEnvironment)
{
    std::string long_name(70, 'n');
    // Switches know on, yes, off and no in lower case and need the closing bracket; other words
    // give the default and a complaint. Numbers skip blanks, take a sign and stop at the first
    // character that is no digit, so "+8x" is 8 and a missing bracket does no harm. A value too
    // large becomes INT_MAX, and the first of two equal names counts. A name that is absent gives
    // the default without a complaint.
    struct {
        const char *options;   // null: VREN_OPTIONS unset
        std::string name;
        int is_bool;
        int default_value;
        int expected;
        int complains;         // logs "unrecognized setting for <name>"
    } cases[] = {
        {"[dsnd:off]", "dsnd", 1, 1, 0, 0},
        {"[dsnd:no]", "dsnd", 1, 1, 0, 0},
        {"[dsnd:false]", "dsnd", 1, 1, 1, 1},
        {"[dsnd:YES]", "dsnd", 1, 0, 0, 1},
        {"[dsnd:on", "dsnd", 1, 0, 0, 1},
        {"[sound-rate:44100][threaded:yes]", "threaded", 1, 0, 1, 0},
        {"[threaded:on]", "threaded", 1, 0, 1, 0},
        {"[waveout:yes]", "dsnd", 1, 1, 1, 0},
        {nullptr, "dsnd", 1, 1, 1, 0},
        {"[sound-rate:abc]", "sound-rate", 0, 22050, 22050, 1},
        {"[sound-rate:11025", "sound-rate", 0, 22050, 11025, 0},
        {"[sound-rate:44100][threaded:yes]", "sound-rate", 0, 22050, 44100, 0},
        {"[sound-rate:  -7]", "sound-rate", 0, 22050, -7, 0},
        {"[sound-rate:+8x]", "sound-rate", 0, 22050, 8, 0},
        {"[sound-rate:-]", "sound-rate", 0, 22050, 22050, 1},
        {"[sound-rate:99999999999999]", "sound-rate", 0, 22050, INT_MAX, 0},
        {"[sound-rate:1][sound-rate:2]", "sound-rate", 0, 0, 1, 0},
        {"[sound-channels:8]", "sound-rate", 0, 22050, 22050, 0},
        {nullptr, "sound-mixahead", 0, 125, 125, 0},
        // Names are matched on their first 60 characters.
        {"[nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn:5]", long_name, 0, 0, 5, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.options ? c.options : "(unset)") + " " + c.name);
        // A file for each case, because its entries are compared as a whole.
        std::string path = dir + "/options" + std::to_string(n++) + ".txt";
        vren_log_reset_for_tests();
        setenv("VREN_LOGFILE", path.c_str(), 1);
        if (c.options)
            setenv("VREN_OPTIONS", c.options, 1);
        else
            unsetenv("VREN_OPTIONS");
        // The option text is kept after its first use, so the reset has to follow the change of
        // the variable.
        vren_options_reset();
        // Opens the log before the option is looked up, which puts a complaint after the three
        // fixed entries.
        vren_log("options\n");

        int got = c.is_bool ? vren_option_bool(c.name.c_str(), c.default_value)
                            : vren_option_int(c.name.c_str(), c.default_value);
        EXPECT_EQ(got, c.expected);
        vren_log_close();
        Lines want = {"Logfile \"" + path + "\" opened", "VREN 0.31", "options"};
        if (c.complains)
            want.push_back("unrecognized setting for " + c.name);
        EXPECT_EQ(entries(path), want);
    }
}

TEST_F(Log, OptionTextIsReadOnceUntilReset)
{
    setenv("VREN_OPTIONS", "[dsnd:off]", 1);
    EXPECT_EQ(vren_option_bool("dsnd", 1), 0);
    setenv("VREN_OPTIONS", "[dsnd:yes]", 1);
    // The default passed is 0 and the new text says yes, so a fresh read would return 1; the 0
    // comes from the text read earlier.
    EXPECT_EQ(vren_option_bool("dsnd", 0), 0);
    vren_options_reset();
    EXPECT_EQ(vren_option_bool("dsnd", 0), 1);
}

// Without a hook the fatal exit names the failure on standard error; with
// one, the hook sees the text first (the shell closes its devices and shows
// a box there). Either way the program ends with status 1.
TEST(FatalExit, WithoutAHookTheTextGoesToStandardError)
{
    vren_fatal_hook = nullptr;
    // The statement runs in a child process, so the exit does not end the test program; the status
    // and the whole standard error text are checked from outside.
    EXPECT_EXIT(vren_fatal("Out of virtual memory"), ::testing::ExitedWithCode(1),
                "^Error: Out of virtual memory\n$");
}

// Simply returns, which leaves it to vren_fatal to end the program with status 1.
void fatal_test_hook(const char *text)
{
    fprintf(stderr, "hook saw '%s'\n", text);
}

TEST(FatalExit, TheHookSeesTheTextBeforeTheExit)
{
    vren_fatal_hook = fatal_test_hook;
    // Running out of memory takes the same way out as other fatal errors. The pattern covers the
    // whole output, so the usual "Error: " line must not be printed as well when a hook is set.
    EXPECT_EXIT(mem_fatal(), ::testing::ExitedWithCode(1), "^hook saw 'Out of virtual memory'\n$");
    vren_fatal_hook = nullptr;
}

TEST(VecAppend, CapacityStartsAtSixteenAndDoubles)
{
    // Starts without storage; the last field is the element size in bytes. The first append
    // allocates room for 16, and the 17th and 33rd find the vector full and double it.
    growable_array v = {nullptr, 0, 0, (int)sizeof(int)};
    std::vector<int> capacities;
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(vren_vec_append(&v, &i), 1);
        capacities.push_back(v.capacity);
    }
    EXPECT_EQ(capacities[0], 16);
    EXPECT_EQ(capacities[15], 16);
    EXPECT_EQ(capacities[16], 32);
    EXPECT_EQ(capacities[32], 64);
    ASSERT_EQ(v.count, 40);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(((int *)v.data)[i], i);

    // A null element appends zero bytes.
    ASSERT_EQ(vren_vec_append(&v, nullptr), 1);
    // Element 40 fits into the capacity of 64, so this append has to clear the slot itself, as the
    // grown block may hold old bytes.
    EXPECT_EQ(((int *)v.data)[40], 0);
    free(v.data);
}

TEST(VecAppend, CapacityThatCannotDoubleLeavesTheVectorUnchanged)
{
    // Doubling would pass the int range: no reallocation is tried.
    int storage[1] = {7};
    // The vector is full at 2^30 elements, and twice that is one more than the largest int. The
    // storage is a single int on the stack, so neither a reallocation nor a write at the end may
    // happen.
    growable_array v = {storage, 0x40000000, 0x40000000, (int)sizeof(int)};
    int x = 1;
    EXPECT_EQ(vren_vec_append(&v, &x), 0);
    EXPECT_EQ(v.data, (void *)storage);
    EXPECT_EQ(v.capacity, 0x40000000);
    EXPECT_EQ(v.count, 0x40000000);

    // An element size of 0 is refused before any storage is allocated.
    growable_array bad = {nullptr, 0, 0, 0};
    EXPECT_EQ(vren_vec_append(&bad, &x), 0);
    EXPECT_EQ(bad.data, nullptr);
}

TEST(Mutex, OwnerMayLockAgainAndOthersWaitUntilFullyUnlocked)
{
    vren_mutex *m = vren_mutex_create();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(vren_mutex_lock(m), 1);
    ASSERT_EQ(vren_mutex_lock(m), 1);   // a plain mutex would deadlock here
    // Two locks need two unlocks: after this one the thread still holds the mutex once.
    vren_mutex_unlock(m);

    int shared = 0;
    // This thread has to wait in its lock call until the second unlock below, so its write of 2
    // comes after the 1 written here.
    std::thread other([&] {
        vren_mutex_lock(m);
        shared = 2;
        vren_mutex_unlock(m);
    });
    shared = 1;   // still held once: the other thread cannot be inside
    EXPECT_EQ(shared, 1);
    vren_mutex_unlock(m);
    // Joining first makes sure that the other thread has written its value and released the mutex
    // before the mutex is destroyed.
    other.join();
    EXPECT_EQ(shared, 2);
    vren_mutex_destroy(m);
}

} // namespace
