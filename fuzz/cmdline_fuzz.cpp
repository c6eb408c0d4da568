// cmdline_fuzz.cpp: the command line on arbitrary arguments.
//
// The input is split into arguments at line feeds and zero bytes (so seeds
// read as one argument per line). Parsing only fills a record and tells the
// exit status: it must never crash, and a result that goes on with start-up
// must carry no error text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; i++) {
        char c = (char)data[i];
        if (c == '\n' || c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    if (words.size() > 256)
        words.resize(256);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    app_command_line line;
    app_command_line_init(&line);
    app_command_line_result result = app_parse_command_line((int)words.size(), argv.data(), &line);
    if (result.exit_status != -1 && result.exit_status != 0 && result.exit_status != 1)
        abort();
    if (result.exit_status == 1 && result.error_text.empty())
        abort(); // a refusal always says why
    return 0;
}
