// options_fuzz.cpp: the platform layer's options from VREN_OPTIONS.
//
// The input (up to its first zero byte) becomes the variable's value; every
// option the platform layer reads is then asked for as a yes/no and as a
// number. A yes/no answer is 0 or 1, and an option the text does not name
// gives its default.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text = size ? std::string((const char *)data, strnlen((const char *)data, size)) : std::string();
    setenv("VREN_OPTIONS", text.c_str(), 1);
    vren_options_reset();
    static const char *const names[] = {"dsnd", "waveout", "fullscreen", "threaded", "dinput",
                                        "dinputsticksonly", "sound-channels", "sound-rate", "sound-mixahead",
                                        "", "[", "]", ":"};
    for (const char *name : names) {
        int b = vren_option_bool(name, 1);
        if (b != 0 && b != 1)
            abort();
        int n = vren_option_int(name, 12345);
        std::string key = std::string("[") + name + ":";
        if (text.find(key) == std::string::npos && (n != 12345 || b != 1))
            abort();
    }
    std::string long_name(200, 'x');
    vren_option_bool(long_name.c_str(), 0);
    vren_option_int(long_name.c_str(), 0);
    unsetenv("VREN_OPTIONS");
    vren_options_reset();
    return 0;
}
