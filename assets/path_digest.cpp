// path_digest.cpp: the digest the start-up data check expects when none is
// built in. The game executable links the digest generated from the archive
// it ships (a strong definition that replaces this one); tests and tools that
// link only the library get a digest that matches no archive.
#include "assets/path.h"

__attribute__((weak)) extern const char path_builtin_digest[41] = "0000000000000000000000000000000000000000";
