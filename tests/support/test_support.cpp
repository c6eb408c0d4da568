// test_support.cpp: temporary folders and small file helpers for the tests.
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {
struct temp_dirs {
    std::vector<std::string> paths;
    ~temp_dirs()
    {
        std::error_code ec;
        for (const std::string &p : paths)
            std::filesystem::remove_all(p, ec);
    }
};
temp_dirs &temp_dir_list()
{
    static temp_dirs dirs;
    return dirs;
}
} // namespace

std::string test_temp_dir()
{
    std::string base = std::filesystem::temp_directory_path().string() + "/kvtest-XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        abort();
    }
    std::string dir = buf.data();
    temp_dir_list().paths.push_back(dir);
    return dir;
}

int test_write_file(const std::string &path, const std::string &bytes)
{
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return 0;
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return out.good() ? 1 : 0;
}

std::string test_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int test_exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec) ? 1 : 0;
}
