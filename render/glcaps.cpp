// glcaps.cpp: the probe of the OpenGL driver, run once right after the
// window and its context exist. It records the driver's strings, decides the
// five extension flags by exact token match, reads the texture unit count
// and fetches the 136 extension entry points. The probe never falls back on
// its own: every user of a feature checks its flag.
#include "render/glcaps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "assets/mem.h"
#include "platform/log.h"

const char *glcaps_vendor = "NULL";
const char *glcaps_renderer = "NULL";
const char *glcaps_version = "NULL";
const char *glcaps_extensions = "NULL";
int glcaps_major, glcaps_minor;

int glcaps_generate_mipmap;
int glcaps_framebuffer_object;
int glcaps_multitexture;
int glcaps_fragment_shader;
int glcaps_vertex_shader;
int glcaps_texture_units = 1;

#define GLCAPS_DEFINE(type, name) type glcaps_##name;
GLCAPS_ENTRY_POINTS(GLCAPS_DEFINE)
#undef GLCAPS_DEFINE

int glcaps_context_current()
{
    return SDL_GL_GetCurrentContext() != nullptr;
}

int glcaps_has_extension(const char *extensions, const char *name)
{
    if (!extensions || !name || !*name || strchr(name, ' '))
        return 0;
    size_t length = strlen(name);
    const char *from = extensions;
    while (const char *hit = strstr(from, name)) {
        int starts = hit == extensions || hit[-1] == ' ';
        int ends = hit[length] == 0 || hit[length] == ' ';
        if (starts && ends)
            return 1;
        from = hit + 1;
    }
    return 0;
}

void glcaps_parse_version(const char *version, int *major, int *minor)
{
    int a, b;
    if (version && sscanf(version, "%d.%d", &a, &b) == 2) {
        *major = a;
        *minor = b;
    }
}

// The driver's string, copied (it lives only as long as the context), or
// the text "NULL".
static const char *glcaps_string(GLenum which, const char *old)
{
    if (old && strcmp(old, "NULL") != 0)
        free((void *)old);
    const char *text = (const char *)glGetString(which);
    return text ? mem_xstrdup(text) : "NULL";
}

void glcaps_probe()
{
    glcaps_vendor = glcaps_string(GL_VENDOR, glcaps_vendor);
    glcaps_renderer = glcaps_string(GL_RENDERER, glcaps_renderer);
    glcaps_version = glcaps_string(GL_VERSION, glcaps_version);
    glcaps_extensions = glcaps_string(GL_EXTENSIONS, glcaps_extensions);
    glcaps_parse_version(glcaps_version, &glcaps_major, &glcaps_minor);

    glcaps_generate_mipmap = glcaps_has_extension(glcaps_extensions, "GL_SGIS_generate_mipmap");
    glcaps_framebuffer_object = glcaps_has_extension(glcaps_extensions, "GL_EXT_framebuffer_object");
    glcaps_multitexture = glcaps_has_extension(glcaps_extensions, "GL_ARB_multitexture");
    glcaps_fragment_shader = glcaps_has_extension(glcaps_extensions, "GL_ARB_fragment_shader");
    glcaps_vertex_shader = glcaps_has_extension(glcaps_extensions, "GL_ARB_vertex_shader");

    if (glcaps_multitexture) {
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        glcaps_texture_units = units;
        vren_log("%d texture units\n", glcaps_texture_units);
    }

    // Fetched whatever the flags say; the flags decide what is called.
#define GLCAPS_FETCH(type, name) glcaps_##name = (type)SDL_GL_GetProcAddress(#name);
    GLCAPS_ENTRY_POINTS(GLCAPS_FETCH)
#undef GLCAPS_FETCH
}

void glcaps_reset()
{
    const char **strings[] = {&glcaps_vendor, &glcaps_renderer, &glcaps_version, &glcaps_extensions};
    for (const char **s : strings) {
        if (strcmp(*s, "NULL") != 0)
            free((void *)*s);
        *s = "NULL";
    }
    glcaps_major = glcaps_minor = 0;
    glcaps_generate_mipmap = glcaps_framebuffer_object = glcaps_multitexture = 0;
    glcaps_fragment_shader = glcaps_vertex_shader = 0;
    glcaps_texture_units = 1;
#define GLCAPS_CLEAR(type, name) glcaps_##name = nullptr;
    GLCAPS_ENTRY_POINTS(GLCAPS_CLEAR)
#undef GLCAPS_CLEAR
}
