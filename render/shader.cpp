// shader.cpp: the built-in GLSL programs. They are compiled once at start-up
// from the texts below, all or nothing: when one fails every program is
// deleted and the renderer stays on the fixed-function pipeline.
//
// Slots: 1 lit, 2 env, 3 norm_lit, 4 norm_env, 5 norm_spec_lit,
// 6 terrain_normals, 7 terrain. Model programs (1..5) take per vertex the
// position, normal and texture set 0, the tangent in set 1, and for skinned
// models four bone weights in set 2 and four bone indices (as floats) in
// set 3; their uniforms are nbones, bone_c, bone_t, bone_r (and envmat in 2
// and 4). Samplers: tex on unit 0, nmap on 1, smap on 2, base on 1 (slot 6).
#include "render/shader.h"

#include <cstdio>

#include "platform/log.h"
#include "render/glcaps.h"
#include "world/statue.h"

// Slot 0 stands for the fixed-function pipeline: no program is built for it and its handle stays
// 0, so shader_use(0) binds none. The other entries are filled by shader_build and emptied by
// shader_shutdown, which deletes the GL objects before the handles are cleared.
shader_slot shader_table[SHADER_SLOTS];
// The slot last bound through shader_use, which skips the GL call when the slot is unchanged. A
// program bound by any other route would leave this value stale, and the next shader_use could
// then wrongly do nothing.
int shader_current;
// Raised by shader_use for each real change of slot; asking for the slot already bound does not
// count. The binds made while setting samplers and envmat are included.
int shader_switches;
// Set from the result of the build in shader_startup and cleared by shader_shutdown. shader_init
// alone does not set it.
int render_use_shaders;
int render_no_vertex_arrays;

// Uniform locations of envmat, -1 where the program has none. They belong to one linked program,
// so they are valid only until the next rebuild; shader_reset_table forgets them together with
// shader_envmat_known.
static int shader_envmat_loc[2] = {-1, -1}; // slots 2 and 4
static int shader_envmat_known;

// ---------------------------------------------------------------------------
// Source texts (GLSL 1.10 with the fixed-function built-ins)

#define SHADER_HEAD "#define MAX_BONE 10\n"

// Skinning and the lighting terms shared by the model vertex stages.
#define SHADER_SKIN_UNIFORMS                                                                       \
    "uniform int nbones;\n"                                                                        \
    "uniform vec3 bone_c[MAX_BONE];\n"                                                             \
    "uniform vec3 bone_t[MAX_BONE];\n"                                                             \
    "uniform mat3 bone_r[MAX_BONE];\n"                                                             \
    "void skin_one(float w, float bf, vec3 p, vec3 n, vec3 t,\n"                                   \
    "              inout vec3 sp, inout vec3 sn, inout vec3 st)\n"                                 \
    "{\n"                                                                                          \
    "    int b = int(clamp(bf, 0.0, float(MAX_BONE - 1)));\n"                                      \
    "    sp += w * (bone_r[b] * (p - bone_c[b]) + bone_t[b]);\n"                                   \
    "    sn += w * (bone_r[b] * n);\n"                                                             \
    "    st += w * (bone_r[b] * t);\n"                                                             \
    "}\n"                                                                                          \
    "void skin(inout vec3 p, inout vec3 n, inout vec3 t)\n"                                        \
    "{\n"                                                                                          \
    "    if (nbones <= 0)\n"                                                                       \
    "        return;\n"                                                                            \
    "    vec4 w = gl_MultiTexCoord2;\n"                                                            \
    "    vec4 b = gl_MultiTexCoord3;\n"                                                            \
    "    vec3 sp = vec3(0.0), sn = vec3(0.0), st = vec3(0.0);\n"                                   \
    "    skin_one(w.x, b.x, p, n, t, sp, sn, st);\n"                                               \
    "    skin_one(w.y, b.y, p, n, t, sp, sn, st);\n"                                               \
    "    skin_one(w.z, b.z, p, n, t, sp, sn, st);\n"                                               \
    "    skin_one(w.w, b.w, p, n, t, sp, sn, st);\n"                                               \
    "    p = sp;\n"                                                                                \
    "    n = sn;\n"                                                                                \
    "    t = st;\n"                                                                                \
    "}\n"

// One text for both stages, because a varying must have the same type in the vertex and the
// fragment stage for the program to link. All vectors are in eye space. In a fragment text this
// block must come before SHADER_SHADE, which reads light and eyepos.
#define SHADER_LIGHT_VARYINGS                                                                      \
    "varying vec4 diffuse;\n"                                                                      \
    "varying vec4 ambient;\n"                                                                      \
    "varying vec3 light;\n"                                                                        \
    "varying vec3 normal;\n"                                                                       \
    "varying vec3 tangent;\n"                                                                      \
    "varying vec3 eyepos;\n"

// Light 0 is taken as directional: its eye-space position is normalised as a direction and w is
// not looked at. The two ambient products add up in alpha as well as in colour, so alpha can pass
// 1 and is capped; the colour is left uncapped.
#define SHADER_LIGHT_TERMS                                                                         \
    "    light = normalize(gl_LightSource[0].position.xyz);\n"                                     \
    "    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"                        \
    "    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient\n"                         \
    "            + gl_LightModel.ambient * gl_FrontMaterial.ambient;\n"                            \
    "    ambient.a = min(ambient.a, 1.0);\n"

// The vertex stage of the lit model programs (1, 3, 5).
static const char shader_model_lit_vs[] = SHADER_HEAD SHADER_SKIN_UNIFORMS SHADER_LIGHT_VARYINGS
    "void main()\n"
    "{\n"
    "    vec3 p = gl_Vertex.xyz, n = gl_Normal, t = gl_MultiTexCoord1.xyz;\n"
    "    skin(p, n, t);\n" SHADER_LIGHT_TERMS
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    normal = gl_NormalMatrix * n;\n"
    "    tangent = gl_NormalMatrix * t;\n"
    "    vec4 eye = gl_ModelViewMatrix * vec4(p, 1.0);\n"
    "    eyepos = eye.xyz;\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * vec4(p, 1.0);\n"
    "}\n";

// The vertex stage of the reflection programs (2, 4): the vertex colour in
// place of the lighting terms.
static const char shader_model_env_vs[] = SHADER_HEAD SHADER_SKIN_UNIFORMS
    "varying vec3 normal;\n"
    "varying vec3 tangent;\n"
    "varying vec3 eyepos;\n"
    "void main()\n"
    "{\n"
    "    vec3 p = gl_Vertex.xyz, n = gl_Normal, t = gl_MultiTexCoord1.xyz;\n"
    "    skin(p, n, t);\n"
    "    gl_FrontColor = gl_Color;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    normal = gl_NormalMatrix * n;\n"
    "    tangent = gl_NormalMatrix * t;\n"
    "    eyepos = (gl_ModelViewMatrix * vec4(p, 1.0)).xyz;\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * vec4(p, 1.0);\n"
    "}\n";

// Exponential fog, alpha untouched: factor = 2^(-density z / ln 2).
#define SHADER_FOG                                                                                 \
    "vec4 fog(vec4 c)\n"                                                                           \
    "{\n"                                                                                          \
    "    float z = gl_FragCoord.z / gl_FragCoord.w;\n"                                             \
    "    float f = clamp(exp2(-gl_Fog.density * z * 1.442695), 0.0, 1.0);\n"                      \
    "    return vec4(mix(gl_Fog.color.rgb, c.rgb, f), c.a);\n"                                     \
    "}\n"

// The normal from a normal map in the tangent frame of n.
#define SHADER_NORMAL_MAP                                                                          \
    "vec3 map_normal(vec3 n, vec3 t, vec3 m)\n"                                                    \
    "{\n"                                                                                          \
    "    t = normalize(t - n * dot(n, t));\n"                                                      \
    "    vec3 b = cross(n, t);\n"                                                                  \
    "    m = m * 2.0 - 1.0;\n"                                                                     \
    "    return normalize(t * m.x + b * m.y + n * m.z);\n"                                         \
    "}\n"

// Diffuse and specular factors for a unit normal.
#define SHADER_SHADE                                                                               \
    "void shade(vec3 n, out float ndl, out float r)\n"                                             \
    "{\n"                                                                                          \
    "    ndl = dot(n, light);\n"                                                                   \
    "    r = max(dot(reflect(normalize(eyepos), n), light), 0.0);\n"                               \
    "    if (ndl < 0.0) {\n"                                                                       \
    "        ndl = 0.0;\n"                                                                         \
    "        r = 0.0;\n"                                                                           \
    "    }\n"                                                                                      \
    "}\n"

// The normal is normalised again because interpolation across a triangle shortens it. The
// highlight is added after the texture is multiplied in, so the texture does not tint it, and only
// to rgb, so it leaves alpha alone. Fog comes last and therefore covers the highlight too.
static const char shader_lit_fs[] = SHADER_HEAD SHADER_LIGHT_VARYINGS
    "uniform sampler2D tex;\n" SHADER_FOG SHADER_SHADE
    "void main()\n"
    "{\n"
    "    float ndl, r;\n"
    "    shade(normalize(normal), ndl, r);\n"
    "    vec4 c = (ambient + diffuse * ndl) * texture2D(tex, gl_TexCoord[0].st);\n"
    "    c.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "           * pow(r, gl_FrontMaterial.shininess);\n"
    "    gl_FragColor = fog(c);\n"
    "}\n";

// As shader_lit_fs, but the normal comes from nmap, read at the same coordinates as tex. The
// tangent goes in unnormalised: map_normal first removes its part along the normal and then
// normalises it, so skinning and interpolation need not keep it perpendicular.
static const char shader_norm_lit_fs[] = SHADER_HEAD SHADER_LIGHT_VARYINGS
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n" SHADER_FOG SHADER_SHADE SHADER_NORMAL_MAP
    "void main()\n"
    "{\n"
    "    vec3 n = map_normal(normalize(normal), tangent, texture2D(nmap, gl_TexCoord[0].st).rgb);\n"
    "    float ndl, r;\n"
    "    shade(n, ndl, r);\n"
    "    vec4 c = (ambient + diffuse * ndl) * texture2D(tex, gl_TexCoord[0].st);\n"
    "    c.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "           * pow(r, gl_FrontMaterial.shininess);\n"
    "    gl_FragColor = fog(c);\n"
    "}\n";

// The specular map's rgb replaces the material's specular colour, and its alpha gives the
// exponent. The added 0.125 keeps the exponent above 0. Full alpha means "use the material's
// shininess": 1.0 gives 128.125, over the limit of 127.875, while 254/255 gives about 127.62 and
// is used as it is. In an 8-bit map only the value 255 selects the material.
static const char shader_norm_spec_lit_fs[] = SHADER_HEAD SHADER_LIGHT_VARYINGS
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform sampler2D smap;\n" SHADER_FOG SHADER_SHADE SHADER_NORMAL_MAP
    "void main()\n"
    "{\n"
    "    vec3 n = map_normal(normalize(normal), tangent, texture2D(nmap, gl_TexCoord[0].st).rgb);\n"
    "    float ndl, r;\n"
    "    shade(n, ndl, r);\n"
    "    vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "    float e = s.a * 128.0 + 0.125;\n"
    "    if (e >= 127.875)\n"
    "        e = gl_FrontMaterial.shininess;\n"
    "    vec4 c = (ambient + diffuse * ndl) * texture2D(tex, gl_TexCoord[0].st);\n"
    "    c.rgb += s.rgb * gl_LightSource[0].specular.rgb * pow(r, e);\n"
    "    gl_FragColor = fog(c);\n"
    "}\n";

// A polar picture of the sky centred on straight up.
#define SHADER_ENV_LOOKUP                                                                          \
    "uniform mat3 envmat;\n"                                                                       \
    "uniform sampler2D tex;\n"                                                                     \
    "vec2 env_coord(vec3 n)\n"                                                                     \
    "{\n"                                                                                          \
    "    vec3 v = normalize(envmat * reflect(eyepos, n));\n"                                       \
    "    float h = length(v.xz);\n"                                                                \
    "    vec2 d = h > 0.0 ? v.xz / h : vec2(0.0);\n"                                               \
    "    return d * (acos(clamp(v.y, -1.0, 1.0)) / 6.2831853) + 0.5;\n"                            \
    "}\n"

// envmat turns the eye-space reflection into world space, where y is up. The angle from straight
// up, divided by a full turn, is the distance from the picture's centre: up lands on (0.5, 0.5),
// the horizon on a circle of radius 0.25, and directions close to straight down near radius 0.5.
// The result is multiplied by the vertex colour; no lighting or fog is applied here.
static const char shader_env_fs[] = SHADER_HEAD
    "varying vec3 normal;\n"
    "varying vec3 tangent;\n"
    "varying vec3 eyepos;\n" SHADER_ENV_LOOKUP
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(tex, env_coord(normalize(normal))) * gl_Color;\n"
    "}\n";

// The sky lookup of shader_env_fs with the normal bent by nmap first. The varyings must stand
// before SHADER_ENV_LOOKUP in the text, since env_coord reads eyepos and GLSL needs a declaration
// before its use.
static const char shader_norm_env_fs[] = SHADER_HEAD
    "varying vec3 normal;\n"
    "varying vec3 tangent;\n"
    "varying vec3 eyepos;\n"
    "uniform sampler2D nmap;\n" SHADER_ENV_LOOKUP SHADER_NORMAL_MAP
    "void main()\n"
    "{\n"
    "    vec3 n = map_normal(normalize(normal), tangent, texture2D(nmap, gl_TexCoord[0].st).rgb);\n"
    "    gl_FragColor = texture2D(tex, env_coord(n)) * gl_Color;\n"
    "}\n";

// Synthesis of ground normal textures: tc is where the fragment lies on the
// low-detail texture (texture matrix 1 applied to the vertex).
static const char shader_terrain_normals_vs[] = SHADER_HEAD
    "varying vec2 tc;\n"
    "void main()\n"
    "{\n"
    "    vec4 q = gl_TextureMatrix[1] * gl_Vertex;\n"
    "    tc = q.xy / q.w;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

// Tilts a detail normal onto the low-detail ground normal. The detail map's blue becomes y (up),
// and x and z are turned by the direction in which s grows on the target, so a rotated tile still
// leans the right way: with s growing up the target, rot is (0, -1) and a dn lean of +x becomes
// -z. The base's y is rebuilt from unit length because green holds the light amount, which is
// passed through. Limiting the horizontal length to 126/128 leaves shader_terrain_fs a y of about
// 0.18 or more to rebuild.
static const char shader_terrain_normals_fs[] = SHADER_HEAD
    "varying vec2 tc;\n"
    "uniform sampler2D tex;\n"
    "uniform sampler2D base;\n"
    "void main()\n"
    "{\n"
    "    vec4 d = texture2D(tex, gl_TexCoord[0].st);\n"
    "    vec3 m = d.rgb * 2.0 - 1.0;\n"
    "    vec3 dn = vec3(-m.r, m.b, m.g);\n"
    "    vec2 rot = vec2(dFdx(gl_TexCoord[0].s), -dFdy(gl_TexCoord[0].s));\n"
    "    float rl = length(rot);\n"
    "    rot = rl > 0.0 ? rot / rl : vec2(1.0, 0.0);\n"
    "    dn.xz = vec2(rot.x * dn.x - rot.y * dn.z, rot.y * dn.x + rot.x * dn.z);\n"
    "    vec4 low = texture2D(base, tc);\n"
    "    vec3 bn = low.rgb * 2.0 - 1.0;\n"
    "    bn.y = sqrt(max(1.0 - bn.x * bn.x - bn.z * bn.z, 0.0));\n"
    "    vec3 bx = vec3(1.0, 0.0, 0.0);\n"
    "    bx = normalize(bx - bn * dot(bn, bx));\n"
    "    vec3 bz = cross(bx, bn);\n"
    "    vec3 n = normalize(bx * dn.x + bn * dn.y + bz * dn.z);\n"
    "    float hl = length(n.xz);\n"
    "    if (hl > 126.0 / 128.0) {\n"
    "        n.xz *= (126.0 / 128.0) / hl;\n"
    "        n.y = 0.0;\n"
    "    }\n"
    "    vec3 o = (n + 1.0) * 0.5;\n"
    "    gl_FragColor = vec4(o.x, low.g, o.z, d.a);\n"
    "}\n";

// The normal and tangent are constants that only complete the shared varyings; shader_terrain_fs
// takes its normal from the ground texture. ftransform yields the same position as the
// fixed-function pipeline, so passes drawn either way over the same vertices agree in depth.
static const char shader_terrain_vs[] = SHADER_HEAD SHADER_LIGHT_VARYINGS
    "void main()\n"
    "{\n" SHADER_LIGHT_TERMS
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    normal = vec3(0.0, 1.0, 0.0);\n"
    "    tangent = vec3(1.0, 0.0, 0.0);\n"
    "    eyepos = (gl_ModelViewMatrix * gl_Vertex).xyz;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

// The ground normal texture holds x in red and z in blue as (n + 1) / 2 and
// the light amount in green.
static const char shader_terrain_fs[] = SHADER_HEAD SHADER_LIGHT_VARYINGS
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform sampler2D smap;\n" SHADER_FOG SHADER_SHADE
    "void main()\n"
    "{\n"
    "    vec4 g = texture2D(nmap, gl_TexCoord[0].st);\n"
    "    vec3 w = vec3(g.r * 2.0 - 1.0, 0.0, g.b * 2.0 - 1.0);\n"
    "    w.y = sqrt(max(1.0 - w.x * w.x - w.z * w.z, 0.0));\n"
    "    float lit = g.g;\n"
    "    float ndl, r;\n"
    "    shade(normalize(gl_NormalMatrix * w), ndl, r);\n"
    "    vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "    vec4 c = (ambient + diffuse * ndl * lit) * texture2D(tex, gl_TexCoord[0].st);\n"
    "    c.rgb += s.r * gl_LightSource[0].specular.rgb * pow(r, s.g * 128.0 + 0.125) * lit;\n"
    "    gl_FragColor = fog(c);\n"
    "}\n";

// Holds pointers only, so the texts must outlive every build that reads them.
struct shader_program_source {
    // Used in the log lines of shader_build and returned by shader_name.
    const char *name;
    const char *vertex;
    const char *fragment;
};

// The index is the slot number, so the order must match the SHADER_ constants. Slot 0 has null
// texts, which is why the build loop starts at 1.
static const shader_program_source shader_builtin_sources[SHADER_SLOTS] = {
    {"fixed", nullptr, nullptr},
    {"lit", shader_model_lit_vs, shader_lit_fs},
    {"env", shader_model_env_vs, shader_env_fs},
    {"norm_lit", shader_model_lit_vs, shader_norm_lit_fs},
    {"norm_env", shader_model_env_vs, shader_norm_env_fs},
    {"norm_spec_lit", shader_model_lit_vs, shader_norm_spec_lit_fs},
    {"terrain_normals", shader_terrain_normals_vs, shader_terrain_normals_fs},
    {"terrain", shader_terrain_vs, shader_terrain_fs},
};

// The working copy that shader_build and the source getters read. It is separate from the built-in
// table so that a replaced fragment text can be restored.
static shader_program_source shader_sources[SHADER_SLOTS] = {
    shader_builtin_sources[0], shader_builtin_sources[1], shader_builtin_sources[2], shader_builtin_sources[3],
    shader_builtin_sources[4], shader_builtin_sources[5], shader_builtin_sources[6], shader_builtin_sources[7],
};

// Takes effect at the next shader_init; programs already built keep their old text. The pointer is
// stored, not the text, so source must stay valid until it is replaced again. Null restores the
// built-in text, and slot 0 or a slot out of range is ignored.
void shader_replace_fragment_for_tests(int slot, const char *source)
{
    if (slot >= 1 && slot < SHADER_SLOTS)
        shader_sources[slot].fragment = source ? source : shader_builtin_sources[slot].fragment;
}

// Null for slot 0 as well as for a slot out of range, since the fixed-function pipeline has no
// text.
const char *shader_vertex_source(int slot)
{
    return slot >= 1 && slot < SHADER_SLOTS ? shader_sources[slot].vertex : nullptr;
}

// Gives the text the next build will use, so a replacement shows up here before it has been
// compiled.
const char *shader_fragment_source(int slot)
{
    return slot >= 1 && slot < SHADER_SLOTS ? shader_sources[slot].fragment : nullptr;
}

// Unlike the source getters this accepts slot 0, which is called "fixed".
const char *shader_name(int slot)
{
    return slot >= 0 && slot < SHADER_SLOTS ? shader_sources[slot].name : nullptr;
}

// ---------------------------------------------------------------------------
// Building

static int shader_entry_points_present()
{
    // Lists each GL entry point this file calls through a pointer. A newly used one must be added
    // here, because the code after a successful build mostly calls them without a further check.
    return glcaps_glCreateShaderObjectARB && glcaps_glShaderSourceARB && glcaps_glCompileShaderARB &&
           glcaps_glCreateProgramObjectARB && glcaps_glAttachObjectARB && glcaps_glLinkProgramARB &&
           glcaps_glUseProgramObjectARB && glcaps_glGetObjectParameterivARB && glcaps_glGetInfoLogARB &&
           glcaps_glGetUniformLocationARB && glcaps_glDetachObjectARB && glcaps_glDeleteObjectARB &&
           glcaps_glUniform1iARB && glcaps_glUniform3fvARB && glcaps_glUniformMatrix3fvARB;
}

// Logs "<status> for <name>:\n<log>\n" when the object has an info log.
static void shader_log_status(GLhandleARB object, const char *status, const char *name)
{
    // Starts at 0 so that a query that writes nothing reads as "no log".
    GLint length = 0;
    glcaps_glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    // The length counts the terminating zero, so an empty log may still report 1; the test of
    // text[0] below drops that case.
    if (length < 1)
        return;
    // A longer log is cut to 8191 characters and a terminator.
    char text[8192];
    GLsizei got = 0;
    glcaps_glGetInfoLogARB(object, (GLsizei)sizeof text, &got, text);
    // Terminates the text at the reported length, or at the last byte when that length is outside
    // the buffer.
    text[got >= 0 && got < (GLsizei)sizeof text ? got : (GLsizei)sizeof text - 1] = 0;
    if (text[0])
        vren_log("%s for %s:\n%s\n", status, name, text);
}

static int shader_compile(GLhandleARB shader, const char *source, const char *status, const char *name)
{
    // One string with no length array, which GL takes as zero-terminated.
    const GLcharARB *texts[1] = {source};
    glcaps_glShaderSourceARB(shader, 1, texts, nullptr);
    glcaps_glCompileShaderARB(shader);
    // Logged before the status is tested, so the warnings of a successful compile are kept as well
    // as the errors of a failed one.
    shader_log_status(shader, status, name);
    // Starts at 0, so a query that writes nothing counts as a failure.
    GLint ok = 0;
    glcaps_glGetObjectParameterivARB(shader, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    return ok != 0;
}

static int shader_build(int slot)
{
    // Compiles both stages and links them, returning 0 at the first failure. Each handle goes into
    // the table as soon as it exists, and a failure leaves them there: nothing is deleted here,
    // and the caller must run shader_shutdown to free a half-built slot.
    const shader_program_source *src = &shader_sources[slot];
    shader_slot *s = &shader_table[slot];
    s->vertex_shader = glcaps_glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    s->fragment_shader = glcaps_glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    if (!s->vertex_shader || !s->fragment_shader)
        return 0;
    if (!shader_compile(s->vertex_shader, src->vertex, "vertex shader status", src->name))
        return 0;
    if (!shader_compile(s->fragment_shader, src->fragment, "fragment shader status", src->name))
        return 0;
    // Created only after both stages compiled, so a slot that failed earlier has shader handles
    // but a program of 0.
    s->program = glcaps_glCreateProgramObjectARB();
    if (!s->program)
        return 0;
    glcaps_glAttachObjectARB(s->program, s->vertex_shader);
    glcaps_glAttachObjectARB(s->program, s->fragment_shader);
    glcaps_glLinkProgramARB(s->program);
    shader_log_status(s->program, "link status", src->name);
    GLint ok = 0;
    glcaps_glGetObjectParameterivARB(s->program, GL_OBJECT_LINK_STATUS_ARB, &ok);
    return ok != 0;
}

// Only forgets handles and locations; it deletes nothing. It must therefore run after the GL
// objects are gone, and with no program bound, since it sets shader_current to 0 without a GL
// call.
static void shader_reset_table()
{
    for (shader_slot &s : shader_table) {
        s = shader_slot{};
        // 0 is a valid uniform location, so the zeroed slot needs -1 to mean "not there".
        s.loc_nbones = s.loc_bone_c = s.loc_bone_t = s.loc_bone_r = -1;
    }
    shader_current = 0;
    shader_envmat_loc[0] = shader_envmat_loc[1] = -1;
    shader_envmat_known = 0;
}

// Frees whatever the table holds, including slots built halfway, and may be called repeatedly or
// before any build: the handles are then 0 and no object call is made.
void shader_shutdown()
{
    // Unbinds first, because GL puts off deleting a program that is in use. The pointer is tested
    // because this also runs before shader_entry_points_present.
    if (glcaps_glUseProgramObjectARB && shader_current != 0)
        glcaps_glUseProgramObjectARB(0);
    for (shader_slot &s : shader_table) {
        // Detaching comes before deleting: a shader object still attached to a program is only
        // marked for deletion.
        if (s.program && s.vertex_shader)
            glcaps_glDetachObjectARB(s.program, s.vertex_shader);
        if (s.program && s.fragment_shader)
            glcaps_glDetachObjectARB(s.program, s.fragment_shader);
        if (s.vertex_shader)
            glcaps_glDeleteObjectARB(s.vertex_shader);
        if (s.fragment_shader)
            glcaps_glDeleteObjectARB(s.fragment_shader);
        if (s.program)
            glcaps_glDeleteObjectARB(s.program);
    }
    shader_reset_table();
    // Both switches drop with the programs, so the drawing code does not choose a shader path that
    // has nothing to bind.
    render_use_shaders = 0;
    statue_use_maps = 0;
}

// Four units because the model vertex stages read texture coordinate sets 0 to 3, the last two
// holding bone weights and indices. The samplers alone would need three.
int shader_supported()
{
    return glcaps_fragment_shader && glcaps_vertex_shader && glcaps_texture_units >= 4;
}

static void shader_set_sampler(int slot, const char *name, int unit)
{
    // glUniform acts on the bound program, so the slot must be selected first. It stays bound on
    // return; shader_init goes back to slot 0 after the last sampler.
    shader_use(slot);
    GLint loc = glcaps_glGetUniformLocationARB(shader_table[slot].program, name);
    // The location is -1 when the linker dropped a uniform that does not affect the result; there
    // is nothing to set then.
    if (loc >= 0)
        glcaps_glUniform1iARB(loc, unit);
}

// Returns 1 when every slot from 1 up was built, else 0 with the table empty. render_use_shaders
// and statue_use_maps are 0 afterwards in either case, since shader_shutdown clears them;
// shader_startup sets them from the result.
int shader_init()
{
    shader_shutdown(); // a second build replaces the first
    shader_reset_table();
    if (!shader_entry_points_present())
        return 0;
    for (int slot = 1; slot < SHADER_SLOTS; slot++) {
        if (!shader_build(slot)) {
            // Also deletes the slots that did build, so a program handle of 0 in one slot means
            // there is none in the others.
            shader_shutdown();
            return 0;
        }
    }
    // "tex" is not set in any program: a sampler uniform starts at 0 after linking, which is
    // already its unit.
    static const int nmap_slots[] = {SHADER_NORM_LIT, SHADER_NORM_ENV, SHADER_NORM_SPEC_LIT, SHADER_TERRAIN};
    for (int slot : nmap_slots)
        shader_set_sampler(slot, "nmap", 1);
    shader_set_sampler(SHADER_NORM_SPEC_LIT, "smap", 2);
    shader_set_sampler(SHADER_TERRAIN, "smap", 2);
    // "base" can share unit 1 with "nmap" because the terrain_normals program has no nmap.
    shader_set_sampler(SHADER_TERRAIN_NORMALS, "base", 1);
    // Leaves the fixed-function pipeline bound, as the caller had it after the shutdown above.
    shader_use(0);
    return 1;
}

// Returns 1 when the shader programs are in use, 0 for the fixed-function pipeline. A failed build
// is no error for the caller.
int shader_startup(int use_shader_setting)
{
    // Runs even when the setting is off, so turning shaders off at a later call frees the programs
    // of an earlier one.
    shader_shutdown();
    if (use_shader_setting && shader_supported())
        render_use_shaders = shader_init();
    // Follows the outcome of the build, not the setting, as the normal and specular maps are read
    // only by the shader programs.
    statue_use_maps = render_use_shaders;
    vren_log("%s\n", render_use_shaders ? "Using GLSL shaders" : "Using the fixed-function pipeline");
    return render_use_shaders;
}

// ---------------------------------------------------------------------------
// Using

void shader_use(int slot)
{
    // The comparison with shader_current makes repeated calls for the same slot cheap, so drawing
    // code may call this for each object. A slot out of range leaves the current program bound.
    if (slot < 0 || slot >= SHADER_SLOTS || slot == shader_current)
        return;
    // Without the entry point only the bookkeeping below happens. A slot that was not built has
    // program 0, so asking for it binds the fixed-function pipeline.
    if (glcaps_glUseProgramObjectARB)
        glcaps_glUseProgramObjectARB(shader_table[slot].program);
    shader_current = slot;
    shader_switches++;
}

// Gives both reflection programs the camera rotation, as nine row-major floats, to turn eye-space
// reflections into world space. The value stays in the programs until it is set again, so it must
// be sent when the camera turns, before reflective models are drawn. Without both programs it does
// nothing.
void shader_set_envmat(const float *r)
{
    if (!shader_table[SHADER_ENV].program || !shader_table[SHADER_NORM_ENV].program)
        return;
    static const int slots[2] = {SHADER_ENV, SHADER_NORM_ENV};
    // Looked up once per build; shader_reset_table clears the flag because a relinked program may
    // number its uniforms differently.
    if (!shader_envmat_known) {
        for (int i = 0; i < 2; i++)
            shader_envmat_loc[i] = glcaps_glGetUniformLocationARB(shader_table[slots[i]].program, "envmat");
        shader_envmat_known = 1;
    }
    // Row-major camera rotation to GLSL's column-major order.
    const float m[9] = {r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8]};
    // Uniforms are stored per program, so the same matrix has to be sent once to each.
    for (int i = 0; i < 2; i++) {
        shader_use(slots[i]);
        if (shader_envmat_loc[i] >= 0)
            glcaps_glUniformMatrix3fvARB(shader_envmat_loc[i], 1, GL_FALSE, m);
    }
    // Ends on slot 0 whatever was bound before, so a caller must select its own slot after this
    // call, not before it.
    shader_use(0);
}

// Sends the bones to the slot bound at the moment, so shader_use must come first. bone_c and
// bone_t hold three floats per bone and bone_r nine, in column-major order. The vertex stage moves
// a point p to bone_r * (p - bone_c) + bone_t, weighted over four bones.
void shader_set_bones(int count, const float *bone_c, const float *bone_t, const float *bone_r)
{
    if (shader_current < 1 || shader_current >= SHADER_SLOTS)
        return;
    shader_slot *s = &shader_table[shader_current];
    if (!s->program)
        return;
    // The locations are fetched on a slot's first use and kept until the table is reset. In the
    // terrain programs, which have no bone uniforms, they come back as -1 and the calls below are
    // skipped.
    if (!s->locations_known) {
        s->loc_nbones = glcaps_glGetUniformLocationARB(s->program, "nbones");
        s->loc_bone_c = glcaps_glGetUniformLocationARB(s->program, "bone_c");
        s->loc_bone_t = glcaps_glGetUniformLocationARB(s->program, "bone_t");
        s->loc_bone_r = glcaps_glGetUniformLocationARB(s->program, "bone_r");
        s->locations_known = 1;
    }
    if (count < 0)
        count = 0;
    // The uniform arrays have MAX_BONE elements, set in SHADER_HEAD, so SHADER_MAX_BONE must not
    // be larger than that. Bones past the limit are not sent, and the shader clamps each bone
    // index to the last element.
    if (count > SHADER_MAX_BONE)
        count = SHADER_MAX_BONE;
    // Sent for a count of 0 too: the program keeps its uniforms between draws, so a rigid model
    // drawn after a skinned one would otherwise still be skinned with the old bones.
    if (s->loc_nbones >= 0)
        glcaps_glUniform1iARB(s->loc_nbones, count);
    // With nbones at 0 the vertex stage returns before it reads the arrays, so they need no update
    // and the pointers may be null.
    if (count == 0)
        return;
    if (s->loc_bone_c >= 0)
        glcaps_glUniform3fvARB(s->loc_bone_c, count, bone_c);
    if (s->loc_bone_t >= 0)
        glcaps_glUniform3fvARB(s->loc_bone_t, count, bone_t);
    // GL_FALSE means the matrices are taken as they are, column by column; a row-major rotation
    // must be transposed by the caller, as shader_set_envmat does for its own matrix.
    if (s->loc_bone_r >= 0)
        glcaps_glUniformMatrix3fvARB(s->loc_bone_r, count, GL_FALSE, bone_r);
}
