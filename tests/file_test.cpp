// file_test.cpp: file streams over loose files, gzip files and archive
// members; safe saving; refusal of data names that leave the data folders.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "assets/file.h"
#include "assets/path.h"
#include "support/data_fixture.h"
#include "support/test_support.h"

namespace {

// A home folder and a game folder of their own for every test.
class FileStreams : public test_data_fixture {
protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
    }
};

// An error ends the loop just as the end of the data does, so callers that care ask file_error
// afterwards.
std::string read_all(file_stream *s)
{
    std::string out;
    char buf[777];
    int n;
    while ((n = file_read(s, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    return out;
}

// The seed is fixed, so the same n gives the same text on each run. The changing numbers keep it
// from compressing to almost nothing, and the final resize may cut the last line short.
std::string sample_text(int n)
{
    std::string t;
    unsigned x = 12345;
    while ((int)t.size() < n) {
        // Unsigned arithmetic wraps by definition, so the overflow here is well defined.
        x = x * 1103515245u + 12345u;
        t += "line " + std::to_string(x >> 8) + (x & 0x100 ? " aa\n" : " b\n");
    }
    t.resize((size_t)n);
    return t;
}

// Gzip data made with zlib's own writer (for members and damaged copies).
std::string gzip_bytes(const std::string &data)
{
    z_stream z = {};
    // 15 is the largest window, and adding 16 tells zlib to write a gzip header and trailer
    // instead of its own.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case for the settings just made, so a single deflate call with
    // Z_FINISH is enough and no output loop is needed.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = (Bytef *)data.data();
    z.avail_in = (uInt)data.size();
    z.next_out = (Bytef *)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Builds an archive as a text directory of "size name" lines, closed by a line with "-", then the
// contents back to back in the same order. Members ten and after give "10 ten", "3 after", "-" and
// then 0123456789XYZ. No offsets are stored; a member begins at the sum of the sizes before it.
std::string archive_bytes(const std::vector<std::pair<std::string, std::string>> &members)
{
    std::string dir, data;
    for (const auto &m : members) {
        dir += std::to_string(m.second.size()) + " " + m.first + "\n";
        data += m.second;
    }
    return dir + "-\n" + data;
}

TEST_F(FileStreams, ConfigIsReadFromGzipFileMadeByGzip)
{
    std::string text = sample_text(5000);
    ASSERT_TRUE(test_write_file(home + "config", text));
    std::string cmd = "gzip -n -9 '" + home + "config'";
    // The gzip tool replaces config with config.gz, so the open below can succeed only by trying
    // the name with ".gz" added.
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_FALSE(test_exists(home + "config"));
    ASSERT_TRUE(test_exists(home + "config.gz"));

    file_stream *s = file_open("@config", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s), text);
    EXPECT_EQ(file_getc(s), -1);
    EXPECT_EQ(file_error(s), 0);
    EXPECT_EQ(file_seek(s, 0), 0); // compressed streams cannot seek
    file_close(s);

    // Under its own name the file is delivered as stored.
    s = file_open("@config.gz", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s), test_read_file(home + "config.gz"));
    file_close(s);
}

TEST_F(FileStreams, ReadOf3000BytesAcrossWindowsIsExact)
{
    std::string text = sample_text(10000);
    ASSERT_TRUE(test_write_file(home + "big.gz", gzip_bytes(text)));
    file_stream *s = file_open("@big", "rb");
    ASSERT_NE(s, nullptr);
    std::string got(3000, '\0');
    EXPECT_EQ(file_read(s, &got[0], 3000), 3000);
    EXPECT_EQ(got, text.substr(0, 3000));
    // The cast matches file_getc, which returns bytes as 0 to 255 and keeps -1 for the end.
    EXPECT_EQ(file_getc(s), (unsigned char)text[3000]);
    char line[64];
    ASSERT_NE(file_gets(s, line, sizeof line), nullptr);
    // One byte went to file_getc, so the line begins at 3001; any byte lost or repeated between
    // the three kinds of read would show here.
    EXPECT_EQ(std::string(line), text.substr(3001, strlen(line)));
    // A line ends at its newline or when the buffer is full, at 63 characters and the terminator.
    EXPECT_EQ(std::string(line).back() == '\n' || strlen(line) == 63, true);
    file_close(s);
}

TEST_F(FileStreams, ArchiveMemberEndsAtItsSize)
{
    ASSERT_TRUE(test_write_file(game + "pack.saf",
                                archive_bytes({{"ten", "0123456789"}, {"after", "XYZ"}})));
    file_stream *s = file_open("@ten", "rb");
    ASSERT_NE(s, nullptr);
    char buf[100];
    // The next member's bytes follow directly in the archive, so the read has to stop at the
    // member's size and not at the end of the file.
    EXPECT_EQ(file_read(s, buf, 100), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(file_getc(s), -1);
    EXPECT_EQ(file_seek(s, 10), 0); // to its size: refused
    // Seeking back also works after the end has been reached, and reading then starts afresh.
    EXPECT_EQ(file_seek(s, 0), 1);
    EXPECT_EQ(read_all(s), "0123456789");
    EXPECT_EQ(file_seek(s, 7), 1);
    EXPECT_EQ(file_getc(s), '7');
    file_close(s);
}

TEST_F(FileStreams, CompressedArchiveMemberIsFoundWithoutGz)
{
    std::string text = sample_text(2500);
    ASSERT_TRUE(test_write_file(game + "pack.saf",
                                archive_bytes({{"a", "x"}, {"tracks/t/lines.gz", gzip_bytes(text)}, {"z", "y"}})));
    // Member names match without regard to case, and the ".gz" member is found and unpacked under
    // the plain name.
    file_stream *s = file_open("@Tracks/T/LINES", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s), text);
    EXPECT_EQ(file_error(s), 0);
    file_close(s);
}

TEST_F(FileStreams, DamagedGzipEndsTheDataAndReportsIt)
{
    std::string text = sample_text(20000);
    std::string gz = gzip_bytes(text);
    struct damage {
        const char *label;
        std::string bytes;
    } cases[] = {
        {"truncated", gz.substr(0, gz.size() / 2)},
        {"trailer cut", gz.substr(0, gz.size() - 3)},
        {"crc", gz},
        {"length", gz},
        {"deflate data", gz},
    };
    // The last eight bytes of gzip data are the checksum and then the length, four bytes each.
    // Size - 8 is the first byte of the checksum and size - 2 lies within the length, so each
    // flipped bit damages one field and leaves the compressed data whole.
    cases[2].bytes[gz.size() - 8] ^= 1;
    cases[3].bytes[gz.size() - 2] ^= 1;
    // Bytes 40 to 59 lie beyond the ten-byte header, inside the compressed data.
    for (size_t i = 40; i < 60; i++)
        cases[4].bytes[i] = (char)0xff;
    for (const damage &d : cases) {
        file_stream *s = file_open_memory(d.bytes.data(), d.bytes.size(), 1);
        ASSERT_NE(s, nullptr) << d.label;
        std::string got = read_all(s);
        // The reader may hand out what it unpacked before it met the damage, so only the error
        // flag tells a caller that the data is not whole.
        EXPECT_EQ(file_error(s), 1) << d.label;
        EXPECT_LE(got.size(), text.size()) << d.label;
        EXPECT_EQ(file_getc(s), -1) << d.label;
        file_close(s);
    }
    // The good stream reads whole and clean.
    file_stream *s = file_open_memory(gz.data(), gz.size(), 1);
    EXPECT_EQ(read_all(s), text);
    EXPECT_EQ(file_error(s), 0);
    file_close(s);
}

TEST_F(FileStreams, BadGzipHeadersFailTheOpen)
{
    // The last two are filled up to a full ten-byte header, so they fail because of their flags
    // and not because they are short. The explicit lengths keep the zero bytes, at which a plain C
    // string would end.
    const std::string headers[] = {
        std::string("\x1f\x8b", 2),                // cut before the method
        std::string("\x1f\x8c\x08\x00", 4),         // wrong magic
        std::string("\x1f\x8b\x07\x00", 4),         // wrong method
        std::string("\x1f\x8b\x08\x20", 4) + std::string(6, '\0'), // reserved flag
        std::string("\x1f\x8b\x08\x08", 4) + std::string(6, '\0') + "name", // name never ends
    };
    for (const std::string &h : headers)
        EXPECT_EQ(file_open_memory(h.data(), h.size(), 1), nullptr);
}

TEST_F(FileStreams, GetsAndPeek)
{
    ASSERT_TRUE(test_write_file(root + "/plain.txt", "ab\ncd"));
    file_stream *s = file_open((root + "/plain.txt").c_str(), "rb");
    ASSERT_NE(s, nullptr);
    char buf[8] = "zzzzzzz";
    EXPECT_EQ(file_gets(s, buf, 1), buf); // size 1: empty, nothing read
    EXPECT_STREQ(buf, "");
    // Peeking does not consume: the line read next still begins with this 'a'.
    EXPECT_EQ(file_peekc(s), 'a');
    ASSERT_NE(file_gets(s, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "ab\n");
    ASSERT_NE(file_gets(s, buf, sizeof buf), nullptr);
    // The last line has no newline and is still returned; null comes only when nothing is left to
    // read.
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(file_gets(s, buf, sizeof buf), nullptr);
    file_close(s);
}

TEST_F(FileStreams, WritingADataNameCreatesFoldersInTheHomeFolder)
{
    file_stream *s = file_open("@setups/mine/a.txt", "wb");
    ASSERT_NE(s, nullptr);
    // file_printf returns the bytes written, and "5 five" with its newline is 7.
    EXPECT_EQ(file_printf(s, "%d %s\n", 5, "five"), 7);
    EXPECT_EQ(file_putc(s, 'x'), 1);
    EXPECT_EQ(file_write(s, "yz", 2), 2);
    file_close(s);
    EXPECT_EQ(test_read_file(home + "setups/mine/a.txt"), "5 five\nxyz");
}

TEST_F(FileStreams, SafeSaveWritesTheNextFreeBackup)
{
    std::string path = root + "/save/results.txt";
    ASSERT_TRUE(test_write_file(path, "old contents"));
    ASSERT_TRUE(test_write_file(path + ".~1~", "one"));
    ASSERT_TRUE(test_write_file(path + ".~2~", "two"));
    // The '~' asks for a copy of the old file before it is replaced. Numbers 1 and 2 are taken, so
    // the copy gets 3 and the older backups stay as they were.
    file_stream *s = file_open(path.c_str(), "~wb");
    ASSERT_NE(s, nullptr);
    file_puts(s, "new");
    file_close(s);
    EXPECT_EQ(test_read_file(path + ".~3~"), "old contents");
    EXPECT_EQ(test_read_file(path), "new");
    EXPECT_EQ(test_read_file(path + ".~1~"), "one");

    // A path that does not exist yet is simply written.
    s = file_open((root + "/save/fresh").c_str(), "~wb");
    ASSERT_NE(s, nullptr);
    file_close(s);
    EXPECT_FALSE(test_exists(root + "/save/fresh.~1~"));
}

// Replacing a file whole: the new bytes reach the file only when the
// writer says they are complete; with a backup the old file is kept first.
TEST_F(FileStreams, ReplacingAFileWholeOrNotAtAll)
{
    struct replace_case {
        const char *name;
        int ok;     // the writer's verdict
        int backup;
        const char *expected;
        int backup_made;
    };
    const replace_case cases[] = {
        {"written and moved over the old file", 1, 0, "new", 0},
        {"the writer gave up: the old file stays", 0, 0, "old", 0},
        {"with a backup of the old file", 1, 1, "new", 1},
        {"given up with a backup asked for: nothing changes", 0, 1, "old", 0},
    };
    for (const replace_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without the files of the one before; otherwise the backup made by the
        // third case would still be there when the fourth checks that none exists.
        data_use(nullptr);
        ASSERT_TRUE(test_write_file(home + "lines/a", "old"));
        // A temporary left by an interrupted save must not block the new one or end up in the
        // result.
        ASSERT_TRUE(test_write_file(home + "lines/a.tmp", "stale temporary"));
        file_stream *s = file_open_replace("@lines/a", c.backup);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(file_puts(s, "new"), 1);
        EXPECT_EQ(test_read_file(home + "lines/a"), "old") << "changed before the close";
        // Returns 1 only when the new file is in place; with ok 0 the new bytes are dropped and
        // the result is 0.
        EXPECT_EQ(file_close_replace(s, c.ok), c.ok);
        EXPECT_EQ(test_read_file(home + "lines/a"), c.expected);
        EXPECT_FALSE(test_exists(home + "lines/a.tmp"));
        EXPECT_EQ(test_exists(home + "lines/a.~1~"), c.backup_made);
        if (c.backup_made) {
            EXPECT_EQ(test_read_file(home + "lines/a.~1~"), "old");
        }
    }

    // A file that does not exist yet is simply made; refused names fail.
    file_stream *s = file_open_replace("@fresh/b", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(file_close_replace(s, 1), 1);
    EXPECT_TRUE(test_exists(home + "fresh/b"));
    EXPECT_FALSE(test_exists(home + "fresh/b.~1~"));
    EXPECT_EQ(file_open_replace("@../outside", 0), nullptr);
    // A null stream is accepted, so the result of a failed file_open_replace can be passed
    // straight on.
    EXPECT_EQ(file_close_replace(nullptr, 1), 0);
}

TEST_F(FileStreams, FailedBackupLeavesTheOldFileWhole)
{
    std::string old(200000, 'k');
    std::string path = root + "/big.cfg";
    ASSERT_TRUE(test_write_file(path, old));

    // Writes beyond 64 KiB fail: the backup copy comes up short.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and that is what the backup code has to
    // notice.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again without privileges.
    small.rlim_cur = 65536;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    file_stream *s = file_open(path.c_str(), "~wb");
    // Restored before any check, so that the limit applies to nothing but this one open.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(s, nullptr);
    file_close(s);
    EXPECT_EQ(test_read_file(path), old);
    EXPECT_FALSE(test_exists(path + ".~1~")); // no partial backup left behind

    // No free backup number.
    std::string small_path = root + "/full/x";
    ASSERT_TRUE(test_write_file(small_path, "keep me"));
    // Takes every number from 1 to 9999, so the open has to fail instead of writing over an
    // existing backup.
    for (int n = 1; n <= 9999; n++) {
        FILE *f = fopen((small_path + ".~" + std::to_string(n) + "~").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    EXPECT_EQ(file_open(small_path.c_str(), "~wb"), nullptr);
    EXPECT_EQ(test_read_file(small_path), "keep me");
}

TEST_F(FileStreams, DataNamesThatLeaveTheDataFoldersAreRefused)
{
    ASSERT_TRUE(test_write_file(root + "/secret", "s"));
    ASSERT_TRUE(test_write_file(home + "inside", "i"));
    // Covers climbing out with "..", also from below a folder, an absolute path behind the '@',
    // and the backslash and colon that act as separators on Windows.
    const char *names[] = {"@../../secret", "@a/../../../secret", "@..", "@/etc/passwd",
                           "@a\\b", "@c:x", "@tracks/..\\x"};
    for (const char *name : names) {
        EXPECT_EQ(file_open(name, "rb"), nullptr) << name;
        EXPECT_EQ(file_open(name, "wb"), nullptr) << name;
        EXPECT_EQ(file_open(name, "~wb"), nullptr) << name;
        // A rename has to check both names: the bad one is tried first as the target and then as
        // the source.
        EXPECT_EQ(file_rename("@inside", name), 0) << name;
        EXPECT_EQ(file_rename(name, "@moved"), 0) << name;
    }
    EXPECT_EQ(test_read_file(root + "/secret"), "s");
    EXPECT_TRUE(test_exists(home + "inside"));
    EXPECT_FALSE(test_exists(root + "/xdg/x")); // nothing written beside the home folder

    // The same call with two good names works, so the failures above came from the names.
    EXPECT_EQ(file_rename("@inside", "@moved"), 1);
    EXPECT_EQ(test_read_file(home + "moved"), "i");
}

TEST_F(FileStreams, PathsLongerThanTheLimitFailInsteadOfBeingCut)
{
    // The name cut at 511 characters names an existing file; the longer
    // name must not open it.
    std::string cut;
    // Stops with 1 to 10 characters still to fill, which the next line makes up with 'a' to reach
    // exactly 511. Building the path from short folder names keeps each part within the file
    // system's own limit on one name.
    while (home.size() + cut.size() + 10 < 511)
        cut += "folder789/";
    cut += std::string(511 - home.size() - cut.size(), 'a');
    ASSERT_EQ(home.size() + cut.size(), 511u);
    ASSERT_TRUE(test_write_file(home + cut, "short"));
    file_stream *s = file_open(("@" + cut).c_str(), "rb");
    ASSERT_NE(s, nullptr); // exactly 511 characters still opens
    file_close(s);
    // Too long below both the home folder and the (shorter) game folder.
    std::string longer = "@" + cut + std::string(home.size() - game.size() + 1, 'b');
    EXPECT_EQ(file_open(longer.c_str(), "rb"), nullptr);
    EXPECT_EQ(file_open(longer.c_str(), "wb"), nullptr);
    // The target is one character too long, so the rename fails and the source stays in place.
    EXPECT_EQ(file_rename(("@" + cut).c_str(), ("@" + cut + "b").c_str()), 0);
    EXPECT_EQ(test_read_file(home + cut), "short");
}

TEST_F(FileStreams, FoldersAreNotOpenedAsFiles)
{
    mkdir((root + "/adir").c_str(), 0777);
    // On Linux fopen can open a folder for reading and only the reads fail, so the open itself has
    // to check what it found.
    EXPECT_EQ(file_open((root + "/adir").c_str(), "rb"), nullptr);
}

} // namespace

namespace {

// Only regular files are opened for reading: a FIFO (or a device) opens
// without waiting and fails, wherever it is found. The FIFO's watcher
// releases and counts a reader that waits on it.
TEST_F(FileStreams, FifosAreNotOpenedForReading)
{
    // One FIFO for each way a name can be resolved: in the game folder, through the added ".gz",
    // and as a plain path. /dev/zero adds a device whose data never ends.
    test_fifo in_game(game + "pipe.txt");
    test_fifo zipped(home + "zipped.txt.gz");
    test_fifo plain(root + "/plain");
    ASSERT_TRUE(in_game.made && zipped.made && plain.made);
    std::string plain_path = root + "/plain";
    const char *names[] = {"@pipe.txt", "@zipped.txt", plain_path.c_str(), "/dev/zero"};
    for (const char *name : names) {
        file_stream *s = file_open(name, "rb");
        EXPECT_EQ(s, nullptr) << name;
        file_close(s);
    }
    // A count above 0 would mean that an open had waited on a FIFO until its watcher let it go.
    EXPECT_EQ(in_game.released() + zipped.released() + plain.released(), 0);
    // Nor is one taken for the shipped archive.
    test_fifo archive(game + "zzzz.saf");
    ASSERT_TRUE(archive.made);
    // Forgets the folders found so far, so that the search below looks again and meets the FIFO
    // under the archive's name.
    path_reset();
    EXPECT_EQ(path_find_game_data_with("0000000000000000000000000000000000000000"), 0);
    EXPECT_EQ(archive.released(), 0);
}

} // namespace
