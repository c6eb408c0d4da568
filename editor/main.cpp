// main.cpp: the program's entry point; the editor, the top layer, plugs
// itself in before the game starts.
#include "editor/attach.h"
#include "shell/app.h"

int main(int argc, char **argv)
{
    editor_attach();
    return app_main(argc, argv);
}
