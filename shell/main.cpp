// main.cpp: the program's entry point.
#include "shell/app.h"

int main(int argc, char **argv)
{
    return app_main(argc, argv);
}
