// present.cpp: the door's one table, empty (headless) until start-up fills it.
#include "assets/present.h"

present_imports present;
