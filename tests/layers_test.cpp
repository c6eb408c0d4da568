// The folders stack platform < assets < world < race < render < shell <
// editor: a file may include its own folder and the folders below it, never
// one above. The files of the simulation (the headless platform modules,
// assets, world and race) include no window, GL or audio header either.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> layer_order = {"platform", "assets", "world", "race", "render", "shell", "editor"};

// The platform modules that the simulation library holds.
const std::set<std::string> headless_platform = {"log", "array", "timer", "maths", "udp"};

int layer_rank(const std::string &folder)
{
    for (size_t i = 0; i < layer_order.size(); i++)
        if (layer_order[i] == folder)
            return (int)i;
    return -1;
}

struct include_line {
    std::string file;
    int line;
    std::string target; // the text between the quotes or angle brackets
    bool system;
};

std::vector<include_line> includes_of(const fs::path &path, const std::string &name)
{
    std::vector<include_line> out;
    std::ifstream in(path);
    static const std::regex pattern(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::string text;
    int n = 0;
    while (std::getline(in, text)) {
        n++;
        std::smatch m;
        if (std::regex_search(text, m, pattern))
            out.push_back({name, n, m[2].str(), m[1].str() == "<"});
    }
    return out;
}

// Every source file of the layered folders with its folder's name.
std::vector<std::pair<std::string, fs::path>> layered_files(const fs::path &root)
{
    std::vector<std::pair<std::string, fs::path>> files;
    for (const std::string &folder : layer_order) {
        fs::path dir = root / folder;
        if (!fs::is_directory(dir))
            continue;
        for (const auto &entry : fs::directory_iterator(dir)) {
            std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
                files.emplace_back(folder, entry.path());
        }
    }
    return files;
}

// The include lines that break the stacking or pull drawing into the
// simulation, as "file:line: include" texts.
std::vector<std::string> layer_violations(const fs::path &root)
{
    std::vector<std::string> bad;
    for (const auto &[folder, path] : layered_files(root)) {
        std::string name = folder + "/" + path.filename().string();
        std::string module = path.stem().string();
        bool simulation = layer_rank(folder) >= 1 && layer_rank(folder) <= 3;
        if (folder == "platform")
            simulation = headless_platform.count(module) > 0;
        for (const include_line &inc : includes_of(path, name)) {
            std::string where = inc.file + ":" + std::to_string(inc.line) + ": " + inc.target;
            if (inc.system) {
                bool drawing = inc.target.rfind("SDL", 0) == 0 || inc.target.rfind("GL/", 0) == 0;
                if (simulation && drawing)
                    bad.push_back(where);
                continue;
            }
            size_t slash = inc.target.find('/');
            if (slash == std::string::npos)
                continue;
            std::string target_folder = inc.target.substr(0, slash);
            int rank = layer_rank(target_folder);
            if (rank > layer_rank(folder))
                bad.push_back(where);
            if (simulation && target_folder == "platform" &&
                !headless_platform.count(fs::path(inc.target).stem().string()))
                bad.push_back(where);
        }
    }
    return bad;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &l : lines)
        text += l + "\n";
    return text;
}

TEST(Layers, NoFolderIncludesAHigherOne)
{
    std::vector<std::string> bad = layer_violations(KV_SOURCE_DIR);
    EXPECT_TRUE(bad.empty()) << joined(bad);
}

// The check itself finds each kind of fault in a small tree of its own.
TEST(Layers, TheCheckFindsEveryKindOfViolation)
{
    fs::path root = fs::temp_directory_path() / ("kv_layers_" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto write = [&](const std::string &name, const std::string &text) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name) << text;
    };
    write("world/a.cpp", "#include \"world/b.h\"\n#include \"assets/c.h\"\n#include \"platform/log.h\"\n");
    write("world/b.h", "  #  include \"render/ground.h\"\n");
    write("assets/c.h", "#include <SDL.h>\n");
    write("race/d.cpp", "#include \"platform/window.h\"\n#include <cmath>\n");
    write("render/e.cpp", "#include \"shell/config.h\"\n#include <GL/gl.h>\n#include \"race/race.h\"\n");
    write("platform/window.cpp", "#include <SDL.h>\n#include \"platform/log.h\"\n");
    write("platform/log.cpp", "#include <GL/gl.h>\n");
    write("shell/f.cpp", "#include \"render/scene.h\"\n#include \"editor/x.h\"\n");

    std::vector<std::string> bad = layer_violations(root);
    std::set<std::string> found(bad.begin(), bad.end());
    std::set<std::string> expected = {
        "world/b.h:1: render/ground.h",  "assets/c.h:1: SDL.h",    "race/d.cpp:1: platform/window.h",
        "render/e.cpp:1: shell/config.h", "platform/log.cpp:1: GL/gl.h", "shell/f.cpp:2: editor/x.h",
    };
    EXPECT_EQ(found, expected) << joined(bad);
    fs::remove_all(root);
}

} // namespace
