// scripts/run-fuzz.sh run on stand-in fuzz targets (small shell scripts that
// print what libFuzzer prints): it finds the targets where the build puts
// them, gives each the time asked for and a copy of its seeds, prints runs
// and coverage, goes on after a failing target and fails at the end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

// A stand-in target: records its arguments and the number of seed files it
// was given, prints libFuzzer-like status lines, and exits with status.
void write_target(const std::string &build, const std::string &name, int runs, int cov, int status)
{
    const std::string r = std::to_string(runs), c = std::to_string(cov), f = std::to_string(2 * cov);
    std::string last = "==1==ERROR: AddressSanitizer: heap-buffer-overflow";
    if (status == 0)
        last = "#" + r + "\tDONE   cov: " + c + " ft: " + f + " corp: 3/40b exec/s: 9 rss: 30Mb";
    std::string script = "#!/bin/sh\n";
    script += "echo \"$@\" > '" + build + "/" + name + ".args'\n";
    script += "for a; do corpus=$a; done\n";
    script += "ls \"$corpus\" | wc -l > '" + build + "/" + name + ".seeds'\n";
    script += "echo 'INFO: Seed: 1' >&2\n";
    script += "echo '#2\tINITED cov: 5 ft: 6 corp: 1/1b exec/s: 0 rss: 30Mb' >&2\n";
    script += "echo '#" + r + "\tNEW    cov: " + c + " ft: " + f + " corp: 3/40b' >&2\n";
    script += "echo '" + last + "' >&2\n";
    script += "exit " + std::to_string(status) + "\n";
    std::string path = build + "/" + name;
    ASSERT_TRUE(test_write_file(path, script));
    chmod(path.c_str(), 0755);
}

struct script_result {
    int status;
    std::string out;
};

script_result run_script(const std::string &build, const std::string &seconds)
{
    std::string out_file = build + "/run.out";
    std::string cmd = "'" KV_SOURCE_DIR "/scripts/run-fuzz.sh' '";
    cmd += build + "' " + seconds + " >'" + out_file + "' 2>&1";
    int raw = system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, test_read_file(out_file)};
}

int has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(FuzzScript, RunsEveryTargetAndFailsAtTheEndWhenOneFailed)
{
    std::string build = test_temp_dir();
    write_target(build, "aaa_fuzz", 1000, 12, 0);
    write_target(build, "bbb_fuzz", 50, 7, 1); // crashes
    write_target(build, "lines_fuzz", 4000, 99, 0); // has seeds in the tree
    ASSERT_TRUE(test_write_file(build + "/not_a_target", "x"));
    script_result r = run_script(build, "3");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "ok      aaa_fuzz: runs 1000, cov 12, ft 24")) << r.out;
    EXPECT_TRUE(has(r.out, "FAILED  bbb_fuzz: runs 50, cov 7, ft 14")) << r.out;
    EXPECT_TRUE(has(r.out, "heap-buffer-overflow")) << "the failing target's log tail is shown:\n" << r.out;
    EXPECT_TRUE(has(r.out, "ok      lines_fuzz: runs 4000, cov 99, ft 198")) << "run after the failure:\n" << r.out;
    EXPECT_TRUE(has(r.out, "1 of 3 fuzz targets failed")) << r.out;
    EXPECT_TRUE(test_exists(build + "/fuzz-results/bbb_fuzz.log"));

    // Each target got the time asked for, and the lines target its seeds.
    std::string args = test_read_file(build + "/aaa_fuzz.args");
    EXPECT_TRUE(has(args, "-max_total_time=3")) << args;
    EXPECT_TRUE(has(args, "-artifact_prefix=" + build + "/fuzz-results/aaa_fuzz-")) << args;
    EXPECT_EQ(std::atoi(test_read_file(build + "/aaa_fuzz.seeds").c_str()), 0);
    EXPECT_GT(std::atoi(test_read_file(build + "/lines_fuzz.seeds").c_str()), 0);
    EXPECT_FALSE(test_exists(build + "/not_a_target.args"));
}

TEST(FuzzScript, AllCleanExitsZeroAndNoTargetsIsAFailure)
{
    std::string build = test_temp_dir();
    write_target(build, "aaa_fuzz", 10, 1, 0);
    script_result r = run_script(build, "1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "all 1 fuzz targets ran clean")) << r.out;

    std::string empty = test_temp_dir();
    r = run_script(empty, "1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "no fuzz targets")) << r.out;
}
