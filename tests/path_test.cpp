// path_test.cpp: search directories, the archive directory reader, the
// order in which a data name is found, and the start-up data check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "assets/file.h"
#include "assets/path.h"
#include "assets/ripemd160.h"
#include "platform/array.h"
#include "support/data_fixture.h"
#include "support/test_support.h"

// The symbolic link test calls this right after setting VREN_LOGFILE and again before it reads
// that log file back.
void vren_log_reset_for_tests();

namespace {

// The paths home and game end in a slash and root does not, so tests append names to them
// directly. A test that changes the environment or the folders after a look-up calls path_reset()
// or file_table_build() before it looks again.
class DataFolders : public test_data_fixture {
protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
    }
};

// Gives the whole content behind a data name. A failed open gives "(none)", which keeps it apart
// from an empty file, whose result is "".
std::string read_data(const char *name)
{
    file_stream *s = file_open(name, "rb");
    if (!s)
        return "(none)";
    std::string out;
    // c is an int so that bytes from 128 up stay positive; in a signed char they would look like
    // the negative end mark and cut the content short.
    for (int c; (c = file_getc(s)) >= 0;)
        out += (char)c;
    file_close(s);
    return out;
}

// Copies the names into strings, so a list taken once does not depend on the table's own storage.
// The table ends at a null pointer, and a null table gives an empty list.
std::vector<std::string> name_list()
{
    std::vector<std::string> out;
    for (const char *const *n = file_table_names(); n && *n; n++)
        out.push_back(*n);
    return out;
}

// The two parts are joined as they stand and then tidied: "C:\games\" and "/tracks" meet in two
// slashes that become one. No separator is added, as "a" and "b" giving "ab" shows, so a caller
// must bring its own slash.
TEST(PathJoin, TurnsBackslashesAndCollapsesSlashes)
{
    struct {
        const char *a, *b, *joined;
    } cases[] = {
        {"C:\\games\\", "/tracks", "C:/games/tracks"},
        {"/home//me/", "//x//y", "/home/me/x/y"},
        {"", "", ""},
        {"a", "b", "ab"},
    };
    for (const auto &c : cases) {
        char *j = path_join(c.a, c.b);
        ASSERT_NE(j, nullptr);
        EXPECT_STREQ(j, c.joined);
        // The joined path is allocated for the caller, who frees it.
        free(j);
    }
    // A null on either side gives null, unlike an empty string, which is a valid part.
    EXPECT_EQ(path_join(nullptr, "x"), nullptr);
    EXPECT_EQ(path_join("x", nullptr), nullptr);
}

// One archive directory per row: the members it yields, or none at all.
struct archive_case {
    const char *label;
    std::string bytes;
    int result;              // members, or -1 for a malformed archive
    const char *first_name;  // name of the first member when result > 0
    // Counted from the first byte of the archive, not from the end of the directory: "12 a//b\n"
    // takes 8 bytes and "-\n" 2, so that member's data starts at 10.
    int64_t first_offset;
    int first_size;
};

// Sizes are checked against the bytes that really follow the "-" line, as a running sum: with 12
// bytes of data, one member of 13 fails, and so do 6 and 7 together. The sum must not wrap either:
// twice 2147483647 is beyond an int. The row with a zero byte passes its length of 9, or the
// string would end at that byte.
TEST(ArchiveDirectory, TableOfDirectories)
{
    std::string twelve = "0123456789ab";
    const archive_case cases[] = {
        {"slashes collapse", "12 a//b\n-\n" + twelve, 1, "a/b", 10, 12},
        {"two members back to back", "2 x\n3 dir/y\n-\nAABBB", 2, "x", 14, 2},
        {"empty directory", "-\n", 0, nullptr, 0, 0},
        {"member of size 0 at the end", "0 e\n-\n", 1, "e", 6, 0},
        {"CRLF line ends", "12 a\r\n-\r\n" + twelve, -1, nullptr, 0, 0},
        {"no - line", "12 a\n" + twelve, -1, nullptr, 0, 0},
        {"negative size", "-5 a\n-\nxxxxx", -1, nullptr, 0, 0},
        {"size past the end", "13 a\n-\n" + twelve, -1, nullptr, 0, 0},
        {"second member past the end", "6 a\n7 b\n-\n" + twelve, -1, nullptr, 0, 0},
        {"size beyond int", "99999999999999999999 a\n-\n", -1, nullptr, 0, 0},
        {"sizes that add past int", "2147483647 a\n2147483647 b\n-\n", -1, nullptr, 0, 0},
        {"good lines then a bad one", "1 a\n1 b\nbad\n-\nxy", -1, nullptr, 0, 0},
        {"no name", "5\n-\nxxxxx", -1, nullptr, 0, 0},
        {"no separator", "5x\n-\nxxxxx", -1, nullptr, 0, 0},
        {"line too long", std::string(1100, '7') + " a\n-\n", -1, nullptr, 0, 0},
        {"zero byte in a line", std::string("1 a\0b\n-\nq", 9), -1, nullptr, 0, 0},
        {"empty file", "", -1, nullptr, 0, 0},
    };
    for (const archive_case &c : cases) {
        // The stream reads straight from the row's string, and the cast only drops const, since
        // "rb" never writes. The empty row needs fmemopen to accept a length of 0.
        FILE *f = fmemopen((void *)c.bytes.data(), c.bytes.size(), "rb");
        ASSERT_NE(f, nullptr);
        growable_array entries;
        array_init(&entries, sizeof(file_table_entry));
        // The name "test.saf" and the number 7 are passed in to be found again in the entry's path
        // and source.
        int r = path_archive_read(f, "test.saf", 7, &entries);
        fclose(f);
        EXPECT_EQ(r, c.result) << c.label;
        // A malformed archive must leave no entries behind, even when good lines came before the
        // bad one, as in "1 a\n1 b\nbad".
        EXPECT_EQ(entries.count, r < 0 ? 0 : r) << c.label;
        if (r > 0 && entries.count > 0) {
            const file_table_entry *e = (const file_table_entry *)entries.data;
            EXPECT_STREQ(e->name, c.first_name) << c.label;
            EXPECT_STREQ(e->path, "test.saf") << c.label;
            EXPECT_EQ(e->offset, c.first_offset) << c.label;
            EXPECT_EQ(e->size, c.first_size) << c.label;
            EXPECT_EQ(e->source, 7) << c.label;
        }
        file_table_entries_free(&entries);
    }
}

// Builds the bytes of an archive: a line of size and name per member, the "-" line, then the data
// in the same order. {"x", "ab"} and {"d/y", "c"} give "2 x\n1 d/y\n-\nabc". The order matters
// because the directory holds no offsets; a member's place follows from the sizes before it.
std::string archive(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string dir, data;
    for (const auto &m : members) {
        dir += std::to_string(m.second.size()) + " " + m.first + "\n";
        data += m.second;
    }
    return dir + "-\n" + data;
}

TEST_F(DataFolders, FirstArchiveByNameWinsAndLooseHomeFileBeatsBoth)
{
    // zzzz.saf is written first, so "mod" can win only through the order of the archive names, not
    // the order of creation.
    ASSERT_TRUE(test_write_file(game + "zzzz.saf", archive({{"bikes/x.tq", "shipped"}, {"only/z", "z"}})));
    ASSERT_TRUE(test_write_file(game + "aaa.saf", archive({{"bikes/x.tq", "mod"}})));
    EXPECT_EQ(read_data("@bikes/x.tq"), "mod");
    EXPECT_EQ(read_data("@BIKES/X.TQ"), "mod"); // archives ignore letter case
    EXPECT_EQ(read_data("@only/z"), "z");

    ASSERT_TRUE(test_write_file(home + "bikes/x.tq", "loose"));
    // The look-ups above ran before the loose file existed; the reset makes the next ones start
    // from the folders as they are now.
    path_reset();
    EXPECT_EQ(read_data("@bikes/x.tq"), "loose");
    std::vector<std::string> names = name_list();
    // Three places now hold this name, two archives and the home folder, yet the list shows it
    // once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "bikes/x.tq"), 1);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "aaa.saf"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "only/z"), 1);
}

// Look-ups by name among archive members: letter case ignored, the ".gz"
// form found too, the first member in (source, name) order wins, and names
// that only share a prefix or differ in length never match.
TEST_F(DataFolders, ArchiveLookupsTable)
{
    ASSERT_TRUE(test_write_file(game + "aaa.saf", archive({{"Tracks/A/desc", "a1"},
                                                            {"tracks/b/desc.gz", "b-gz"},
                                                            {"tracks/c/desc", "c-plain"}})));
    ASSERT_TRUE(test_write_file(game + "bbb.saf", archive({{"tracks/a/desc", "a2"},
                                                            {"tracks/b/desc", "b-plain"},
                                                            {"tracks/c/desc.gz", "c-gz"},
                                                            {"tracks/d/desc", "d"}})));
    struct lookup_case {
        const char *name;
        const char *member; // expected member name, null for none
        // 1 only when the ".gz" form was found for a name given without it. Asking for
        // "tracks/b/desc.gz" outright finds the same member with 0.
        int compressed;
        // Only the length is compared, with the entry's size. Where two candidates are equally
        // long, as "a1" and "a2", the letter case of the member name tells them apart.
        const char *bytes;
    };
    const lookup_case cases[] = {
        {"tracks/a/desc", "Tracks/A/desc", 0, "a1"},
        {"TRACKS/A/DESC", "Tracks/A/desc", 0, "a1"},
        {"tracks/b/desc", "tracks/b/desc.gz", 1, "b-gz"}, // aaa.saf's ".gz" member comes first
        {"tracks/c/desc", "tracks/c/desc", 0, "c-plain"},
        {"tracks/d/desc", "tracks/d/desc", 0, "d"},
        {"tracks/b/desc.gz", "tracks/b/desc.gz", 0, "b-gz"},
        {"tracks/d/des", nullptr, 0, nullptr},
        {"tracks/d/desc2", nullptr, 0, nullptr},
        {"tracks/e/desc", nullptr, 0, nullptr},
        {"", nullptr, 0, nullptr},
    };
    for (const lookup_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no row expects, so a successful look-up that failed to set it would be
        // noticed.
        int compressed = -1;
        const file_table_entry *e = file_table_find(c.name, &compressed);
        if (!c.member) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, c.member);
        EXPECT_EQ(compressed, c.compressed);
        EXPECT_EQ(e->size, (int)strlen(c.bytes));
    }
}

TEST_F(DataFolders, MalformedArchiveAddsNothingButTheNextOneIsRead)
{
    // The CRLF line ends make this archive malformed. It sorts before good.saf, so if its member
    // were taken after all, "@m" would read "BAD".
    ASSERT_TRUE(test_write_file(game + "bad.saf", "3 m\r\n-\r\nBAD"));
    ASSERT_TRUE(test_write_file(game + "good.saf", archive({{"m", "GOOD"}})));
    EXPECT_EQ(read_data("@m"), "GOOD");
}

TEST_F(DataFolders, HomeFolderComesFirstAndKvHomeReplacesTheProgramFolder)
{
    ASSERT_EQ(path_search_dir_total(), 2);
    EXPECT_EQ(std::string(path_search_dir(0)), home);
    EXPECT_EQ(std::string(path_search_dir(1)), game);
    // An index past the last folder or below 0 gives null.
    EXPECT_EQ(path_search_dir(2), nullptr);
    EXPECT_EQ(path_search_dir(-1), nullptr);

    // A loose game-folder file is found; the program's own folder is not
    // searched (the build folder holds a "zzzz.saf" of its own).
    ASSERT_TRUE(test_write_file(game + "tracks/t/desc", "game"));
    EXPECT_EQ(read_data("@tracks/t/desc"), "game");
    EXPECT_EQ(read_data("@zzzz.saf"), "(none)");
    for (const std::string &n : name_list())
        EXPECT_EQ(n.find("CMakeFiles"), std::string::npos) << n;

    // Without KV_HOME the program's folder follows the home folder.
    unsetenv("KV_HOME");
    path_reset();
    char exe[4096];
    // readlink() does not end the string with a zero, hence the byte held back here and the zero
    // written below. The length must be checked first, as -1 on failure would index before the
    // buffer.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    *strrchr(exe, '/') = 0;
    ASSERT_EQ(path_search_dir_total(), 2);
    EXPECT_EQ(std::string(path_search_dir(1)), std::string(exe) + "/");
}

// The XDG base directory rules have relative paths ignored, so the folder must come from HOME and
// its default ".local/share".
TEST_F(DataFolders, RelativeXdgDataHomeFallsBackToHome)
{
    setenv("XDG_DATA_HOME", "relative/dir", 1);
    setenv("HOME", root.c_str(), 1);
    path_reset();
    EXPECT_EQ(std::string(path_search_dir(0)), root + "/.local/share/Korvane/");
}

TEST_F(DataFolders, SymbolicLinkLoopsEndTheScan)
{
    ASSERT_TRUE(test_write_file(home + "a/file", "f"));
    // Targets are relative to the folder holding the link, so "a/up" leads back to home and
    // "a/up/a/up/a" could go on without end; "a/self" does the same one level lower.
    ASSERT_EQ(symlink("..", (home + "a/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (home + "a/self").c_str()), 0);
    ASSERT_EQ(symlink("file", (home + "a/alias").c_str()), 0);
    ASSERT_EQ(symlink("missing", (home + "a/dangling").c_str()), 0);
    ASSERT_EQ(file_table_build(), 1);
    std::vector<std::string> names = name_list();
    EXPECT_EQ(std::count(names.begin(), names.end(), "a/file"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "a/alias"), 1);
    // A scan that went round the loops even a few times would list "file" and "alias" again under
    // each longer path and pass this bound.
    EXPECT_LT(names.size(), 10u);
}

// A pack unpacked with symbolic links: links whose targets lie outside the
// folder being scanned ("/", a file, a folder, the other search folder) are
// skipped with a log line and opened neither for reading nor for writing;
// links whose targets stay inside it keep working.
TEST_F(DataFolders, LinksOutOfTheScannedFolderAreSkipped)
{
    std::string log = root + "/lastlog.txt";
    setenv("VREN_LOGFILE", log.c_str(), 1);
    vren_log_reset_for_tests();
    const std::string outside = root + "/outside/";
    ASSERT_TRUE(test_write_file(outside + "secret", "secret"));
    // The length is given because the bytes contain zeros, at which a plain C string would stop.
    ASSERT_TRUE(test_write_file(outside + "zipped.gz",
                                std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xab\xca\x2c\x28\x48\x4d\x01\x00"
                                            "\x57\x68\xc2\xe2\x06\x00\x00\x00",
                                            26)));
    ASSERT_TRUE(test_write_file(home + "pack/inside", "inside"));
    ASSERT_TRUE(test_write_file(home + "other/file", "other"));
    struct link_case {
        std::string target, link;
    };
    const link_case links[] = {
        {"/", home + "pack/disk"},
        {outside + "secret", home + "pack/secret"},
        {outside, home + "pack/outdir"},
        {outside + "zipped.gz", home + "pack/zipped.gz"},
        {"../../../outside/secret", home + "pack/relative"},
        {home + "pack/inside", game + "fromhome"}, // inside the home folder, outside the game folder
        {"inside", home + "pack/alias"},
        {home + "pack/inside", home + "pack/absolute"},
        {"../other", home + "pack/folder"},
    };
    for (const link_case &l : links)
        ASSERT_EQ(symlink(l.target.c_str(), l.link.c_str()), 0) << l.link;
    ASSERT_EQ(file_table_build(), 1);
    std::vector<std::string> names = name_list();
    // rfind(out, 0) gives 0 exactly when the name starts with out, so names below a skipped folder
    // link are caught too, and "pack/zipped" covers the name with and without ".gz".
    for (const std::string &n : names)
        for (const char *out : {"pack/disk", "pack/secret", "pack/outdir", "pack/zipped", "pack/relative", "fromhome"})
            EXPECT_NE(n.rfind(out, 0), 0u) << n;
    for (const char *in : {"pack/alias", "pack/absolute", "pack/inside", "other/file"})
        EXPECT_EQ(std::count(names.begin(), names.end(), in), 1) << in;
    // Following the link to "/" would bring in far more names than this.
    EXPECT_LT(names.size(), 20u);

    struct read_case {
        std::string name, bytes;
    };
    // These open by name, so a link must be refused there as well as left out of the list. outside
    // begins with a slash, so "@pack/disk" + outside + "secret" spells the way to the real file
    // through the link to "/".
    const read_case reads[] = {
        {"@pack/secret", "(none)"},
        {"@pack/relative", "(none)"},
        {"@pack/outdir/secret", "(none)"},
        {"@pack/disk" + outside + "secret", "(none)"},
        {"@pack/zipped", "(none)"},
        {"@fromhome", "(none)"},
        {"@pack/alias", "inside"},
        {"@pack/absolute", "inside"},
        {"@pack/folder/file", "other"},
    };
    for (const read_case &r : reads)
        EXPECT_EQ(read_data(r.name.c_str()), r.bytes) << r.name;

    // Writing a data name never follows a link out of the home folder (the
    // open goes on to the next search folder, as for any failed open).
    for (const char *name : {"@pack/secret", "@pack/outdir/made"}) {
        // A stream here is no failure, since it may belong to the next search folder. What counts
        // is that the files under outside are unchanged, which is checked below.
        file_stream *out = file_open(name, "wb");
        if (out) {
            file_puts(out, "written");
            file_close(out);
        }
    }
    // Unlike the plain open above, this must give null for both names, and no ".tmp" or ".~1~"
    // file may appear beside the targets.
    EXPECT_EQ(file_open_replace("@pack/outdir/made", 0), nullptr);
    EXPECT_EQ(file_open_replace("@pack/secret", 1), nullptr);
    EXPECT_EQ(test_read_file(outside + "secret"), "secret");
    EXPECT_FALSE(test_exists(outside + "made"));
    EXPECT_FALSE(test_exists(outside + "made.tmp"));
    EXPECT_FALSE(test_exists(outside + "secret.~1~"));
    // Inside, a link is written through as before.
    file_stream *w = file_open("@pack/alias", "wb");
    ASSERT_NE(w, nullptr);
    file_puts(w, "rewritten");
    file_close(w);
    EXPECT_EQ(test_read_file(home + "pack/inside"), "rewritten");

    vren_log_reset_for_tests();
    unsetenv("VREN_LOGFILE");
    std::string logged = test_read_file(log);
    // The log shows targets with links resolved, and root may itself be reached through one.
    // realpath() also drops the trailing slash, so the expected text adds "/secret". Its buffer is
    // allocated and must be freed.
    char *real = realpath(outside.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    std::string real_outside = real;
    free(real);
    EXPECT_NE(logged.find("pack/disk links to /, outside "), std::string::npos) << logged;
    EXPECT_NE(logged.find("pack/secret links to " + real_outside + "/secret, outside "), std::string::npos)
        << logged;
}

// Turns the 20 digest bytes into 40 hex digits. The width of 2 keeps leading zeros: byte 10 gives
// "0a", or "0A" with upper set.
std::string digest_hex(const std::string &bytes, bool upper)
{
    ripemd160_state st;
    ripemd160_init(&st);
    ripemd160_update(&st, bytes.data(), bytes.size());
    ripemd160_final(&st);
    std::string hex;
    char b[3];
    for (int i = 0; i < 20; i++) {
        snprintf(b, sizeof b, upper ? "%02X" : "%02x", st.digest[i]);
        hex += b;
    }
    return hex;
}

TEST_F(DataFolders, GameDataDigestCoversTheFirstMebibyte)
{
    // The 300 bytes past the first mebibyte make the digest of the whole file differ from that of
    // its head.
    std::string data(1048576 + 300, '\0');
    // i * 7 alone would repeat every 256 bytes; the shift adds one more per 2048, so byte 0 is 0
    // and byte 2048 is 14336 + 1, cut to 1.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + (i >> 11));
    ASSERT_TRUE(test_write_file(game + "zzzz.saf", data));
    std::string head = data.substr(0, 1048576);
    // Hex digits match in either case, while a digest over the whole file, or over the head less
    // its first byte, is turned down.
    EXPECT_EQ(path_find_game_data_with(digest_hex(head, false).c_str()), 1);
    EXPECT_EQ(path_find_game_data_with(digest_hex(head, true).c_str()), 1);
    EXPECT_EQ(path_find_game_data_with(digest_hex(data, false).c_str()), 0);
    EXPECT_EQ(path_find_game_data_with(digest_hex(head.substr(1), false).c_str()), 0);
    EXPECT_TRUE(test_exists(home)); // the home folder was made

    // A short archive is digested whole.
    ASSERT_TRUE(test_write_file(game + "zzzz.saf", "tiny"));
    EXPECT_EQ(path_find_game_data_with(digest_hex("tiny", false).c_str()), 1);
    unlink((game + "zzzz.saf").c_str());
    // With the archive gone the result is 0, the same as for a wrong digest.
    EXPECT_EQ(path_find_game_data_with(digest_hex("tiny", false).c_str()), 0);
}

TEST_F(DataFolders, OpenHomeFolderWithoutXdgOpenFailsQuietly)
{
    // PATH belongs to the whole test process, so it is put back below. The check in between is an
    // EXPECT, which lets the test run on to that line even when it fails.
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (root + "/nothing-here").c_str(), 1);
    EXPECT_EQ(path_open_home_folder(), 0);
    setenv("PATH", saved.c_str(), 1);
    // The home folder is there even though nothing could be started to show it.
    EXPECT_TRUE(test_exists(home));
}

} // namespace
