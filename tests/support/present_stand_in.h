// present_stand_in.h: the door (assets/present.h) filled with stand-ins for
// a test, and emptied again when the stand-in goes out of scope.
//
// textures(): a GL side without GL for the texture manager. Every picture
// uploads with the next id from first_id on, nothing else happens, and the
// manager takes it for a current context.
#pragma once

#include "assets/present.h"

struct present_stand_in {
    static inline texture_id next_id = 0;

    ~present_stand_in() { present = present_imports{}; }

    void textures(texture_id first_id = 100)
    {
        next_id = first_id;
        present.texture = {ready, create, show_anim, release};
    }

  private:
    static int ready() { return 1; }
    static texture_id create(const unsigned char *pixels, int, int, int, int, int *bytes)
    {
        if (bytes)
            *bytes = 0;
        return pixels ? next_id++ : 0;
    }
    static void show_anim(const texture_anim *, int) {}
    static void release(texture_id) {}
};
