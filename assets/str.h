// str.h: interned names, read from files and kept for the whole run.
#pragma once

// The shared copy of a text; equal texts give the same pointer.
const char *str_intern(const char *text);
