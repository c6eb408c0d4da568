// ".tq" models: parts, materials, bone influences, bounds, the cache with
// its level-of-detail variants, skinning, tangents, export, and every model
// of the sample data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/model.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "support/data_fixture.h"
#include "support/test_support.h"

namespace {

std::string last_message()
{
    // msg_ring_next is the slot after the newest message. Adding MSG_RING_LINES - 1 steps back one
    // slot without going negative: when next is 0, the result is the last slot.
    return msg_ring[(msg_ring_next + MSG_RING_LINES - 1) % MSG_RING_LINES];
}

// Parses a model held in a string. The caller owns the returned parts and frees them with
// model_free_parts; a failed load gives nullptr. The name matters because warnings quote it.
model_part *read_text(const std::string &text, const char *name = "test.tq")
{
    file_stream *s = file_open_memory(text.data(), text.size(), 0);
    model_part *m = model_read_stream(s, name);
    file_close(s);
    return m;
}

// One triangle part of a TQ1 file.
std::string tri_part(const char *header)
{
    // The header holds shininess, brightness and three colour values; the counts, 3 vertices and 1
    // triangle, follow it. With an empty header and no "TQ1" in front, the same text is a legacy
    // file. Each vertex line is position, normal, then u and v.
    return std::string(header) + " 3 1\n"
                                 "0 0 0  0 1 0  0 0\n"
                                 "1 0 0  0 1 0  1 0\n"
                                 "0 0 1  0 1 0  0 1\n"
                                 "0 1 2\n";
}

// A TQ2 part of one vertex (and a degenerate triangle) with these weights.
std::string boned(int bones, const std::string &weights)
{
    // The seven ones are shininess, brightness, colour, one vertex and one triangle. The weights
    // string must hold as many numbers as there are bones, since they are read in bone order.
    return "TQ2 " + std::to_string(bones) + " skeleton\n1 1 1 1 1 1 1\n0 0 0 0 1 0 0 0 " + weights + "\n0 0 0\n";
}

// Frees the parts when a test leaves its scope, also after a failed ASSERT. After a failed load it
// passes nullptr to model_free_parts.
struct model_guard {
    model_part *m;
    ~model_guard() { model_free_parts(m); }
};

// A GL side without GL: every part compiled is noted ("shininess/bones"),
// lit ones get list 7, and released lists are counted.
struct fake_lists {
    // Static because the hooks are plain functions that get only the part, with no object to
    // record into.
    static std::vector<std::string> compiled;
    static int released;
    static void compile(model_part *part)
    {
        compiled.push_back(std::to_string((int)part->shininess) + "/" + std::to_string(part->bone_count));
        // Parts with negative shininess keep display list 0, so that the tests can tell whether
        // release is called for parts without a list.
        if (part->shininess >= 0.0f)
            part->display_list = 7;
    }
    static void release(model_part *part)
    {
        EXPECT_EQ(part->display_list, 7u);
        released++;
    }
    // Installs the hooks for the lifetime of this object. Models must be freed before it goes, or
    // their releases are not counted.
    fake_lists()
    {
        compiled.clear();
        released = 0;
        present.model_compile = compile;
        present.model_release = release;
    }
    ~fake_lists()
    {
        // The hooks are global, so they are taken out again to let later tests run headless.
        present.model_compile = nullptr;
        present.model_release = nullptr;
    }
};
std::vector<std::string> fake_lists::compiled;
int fake_lists::released;

} // namespace

TEST(ModelHooks, HeadlessPartsCarryNoDisplayLists)
{
    // Shininess 0 would get a list from a compile hook and -2 would not; with no hook installed
    // both stay at 0.
    model_guard g{read_text("TQ1\n" + tri_part("0 5 1 1 1") + tri_part("-2 5 1 1 1"))};
    ASSERT_NE(g.m, nullptr);
    for (model_part *p = g.m; p; p = p->next)
        EXPECT_EQ(p->display_list, 0u);
}

TEST(ModelHooks, CompileSeesEveryPartReadAndReleaseOnlyListedOnes)
{
    fake_lists lists;
    struct {
        std::string text;
        std::vector<std::string> compiled;
        // Only parts with shininess 0 or more get a list from the fake, so the first case compiles
        // three parts but releases one.
        int released;
    } cases[] = {
        {"TQ1\n" + tri_part("4 5 1 1 1") + tri_part("-1 2 .5 .5 .5") + tri_part("-2 5 1 1 1"),
         {"4/0", "-1/0", "-2/0"}, 1},
        {boned(2, "1 0"), {"1/2"}, 1},
        {tri_part(""), {"32/0"}, 1}, // a legacy file: its material is set first
    };
    for (auto &c : cases) {
        // The constructor clears the records just once, so each case has to start them afresh.
        fake_lists::compiled.clear();
        fake_lists::released = 0;
        model_part *m = read_text(c.text);
        ASSERT_NE(m, nullptr) << c.text;
        EXPECT_EQ(fake_lists::compiled, c.compiled) << c.text;
        // Freed by hand, not by a guard, because the release count is checked right afterwards.
        model_free_parts(m);
        EXPECT_EQ(fake_lists::released, c.released) << c.text;
    }
}

TEST(ModelRead, MaterialsFollowTheShininess)
{
    // Shininess picks the material: -2 gives 1, -1 gives 2, and both 0 and -3 give 0. The
    // brightness of 5 in the first part reads back as 1, because it is kept only for negative
    // shininess; the -3 part keeps its 5.
    model_guard g{read_text("TQ1\n" + tri_part("0 5 1 1 1") + tri_part("-3 5 1 1 1") + tri_part("-2 5 .5 .25 1") +
                            tri_part("-1 2 .5 .5 .5"))};
    model_part *p = g.m;
    ASSERT_NE(p, nullptr);
    struct {
        int material;
        float exponent, brightness;
    } expect[] = {{0, 0.125f, 1}, {0, 0.125f, 5}, {1, 0.125f, 5}, {2, 0.125f, 2}};
    for (auto &e : expect) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(model_part_material(p), e.material);
        // The exponent is compared for material 0 only, so the values in the other rows are
        // fillers.
        if (e.material == 0) {
            EXPECT_FLOAT_EQ(model_part_exponent(p), e.exponent);
        }
        EXPECT_FLOAT_EQ(p->brightness, e.brightness);
        p = p->next;
    }
    EXPECT_EQ(p, nullptr);
    // The flag is read from the head of the list, although the head itself is of material 0: it
    // speaks for the whole model.
    EXPECT_TRUE(g.m->reflective);
    // model_reflections is a global switch: at 0 even a model with reflective parts reports none.
    // It is left at 1 for the tests that follow.
    model_reflections = 1;
    EXPECT_TRUE(model_has_reflective(g.m));
    model_reflections = 0;
    EXPECT_FALSE(model_has_reflective(g.m));
    model_reflections = 1;
}

TEST(ModelRead, VerticesKeepNormalsAndFlipV)
{
    model_guard g{read_text("TQ1 " + tri_part("40 1 .1 .2 .3"))};
    ASSERT_NE(g.m, nullptr);
    EXPECT_EQ(g.m->vertex_count, 3);
    EXPECT_EQ(g.m->triangle_count, 1);
    // Texture coordinates are stored in pairs, so index 5 is v of the third vertex and index 1 is
    // v of the first. Each is stored as 1 - v.
    EXPECT_FLOAT_EQ(g.m->texcoords[5], 0.0f); // v = 1 stored as 0
    EXPECT_FLOAT_EQ(g.m->texcoords[1], 1.0f);
    EXPECT_FLOAT_EQ(g.m->colour[2], 0.3f);
    EXPECT_FLOAT_EQ(g.m->brightness, 1.0f); // kept only for negative shininess
    EXPECT_EQ(g.m->weights, nullptr);
}

TEST(ModelRead, LegacyFileIsOneWhitePart)
{
    // There is no "TQ" word: the file starts directly with its counts, so shininess 32 and white
    // must come from the reader.
    model_guard g{read_text("3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n")};
    ASSERT_NE(g.m, nullptr);
    EXPECT_FLOAT_EQ(g.m->shininess, 32.0f);
    EXPECT_FLOAT_EQ(g.m->colour[0], 1.0f);
    EXPECT_EQ(g.m->next, nullptr);
}

// Zero weights take no slot, and the kept ones are scaled to sum to 1: "1 3 0" becomes 1/4 and
// 3/4. If all are zero, each slot gets a quarter on bone 0. With "4 1 2 3 5" the 5 of bone 4 takes
// over the slot of bone 1, whose weight 1 is the smallest, and the sum is then 4 + 5 + 2 + 3 = 14.
TEST(ModelRead, BoneInfluences)
{
    struct {
        const char *name;
        int bones;
        const char *weights;
        float w[4];
        int b[4];
    } cases[] = {
        {"two of four", 4, "0 .5 0 .5", {.5f, .5f, 0, 0}, {1, 3, 0, 0}},
        {"all zero", 4, "0 0 0 0", {.25f, .25f, .25f, .25f}, {0, 0, 0, 0}},
        {"normalised", 3, "1 3 0", {.25f, .75f, 0, 0}, {0, 1, 0, 0}},
        // A fifth influence replaces the smallest kept weight.
        {"five", 5, "4 1 2 3 5", {4 / 14.f, 5 / 14.f, 2 / 14.f, 3 / 14.f}, {0, 4, 2, 3}},
    };
    for (auto &c : cases) {
        // An unchanged ring position afterwards shows that no warning was written.
        int before = msg_ring_next;
        model_guard g{read_text(boned(c.bones, c.weights))};
        ASSERT_NE(g.m, nullptr) << c.name;
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(g.m->weights[k], c.w[k], 1e-6) << c.name << " slot " << k;
            EXPECT_EQ(g.m->bone_indices[k], c.b[k]) << c.name << " slot " << k;
        }
        if (c.bones == 5)
            EXPECT_EQ(last_message(), "Warning: vertex with more than 4 bone influences in 'test.tq'");
        else
            EXPECT_EQ(msg_ring_next, before) << c.name;
    }
}

TEST(ModelRead, FifthInfluenceWarnsOncePerPart)
{
    // Both vertices have five influences, so a warning per vertex would move the ring by two.
    std::string text = "TQ2 5 s\n1 1 1 1 1 2 2\n"
                       "0 0 0 0 1 0 0 0 1 1 1 1 1\n"
                       "0 0 0 0 1 0 0 0 1 1 1 1 1\n"
                       "0 0 1\n0 1 1\n";
    int before = msg_ring_next;
    model_guard g{read_text(text)};
    ASSERT_NE(g.m, nullptr);
    // Adding the ring size before the modulo keeps the difference right when the position has
    // wrapped to the start.
    EXPECT_EQ((msg_ring_next - before + MSG_RING_LINES) % MSG_RING_LINES, 1);
}

// An error in the first part fails the whole load, while an error in a later part keeps the parts
// before it. The two cases with eleven bones differ only in which bone carries the weight: bone 10
// fails and bone 8 loads, so the bone count alone does not decide.
TEST(ModelRead, BadInputFailsOrDropsThePart)
{
    struct {
        const char *name;
        std::string text;
        int parts; // -1: the load fails
    } cases[] = {
        {"version 3", "TQ3 " + tri_part("1 1 1 1 1"), -1},
        {"empty", "", -1},
        {"index past the vertices", "TQ1 1 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n0 0 0 0 1 0 0 0\n0 0 0 0 1 0 0 0\n0 1 3\n", -1},
        {"negative index", "TQ1 1 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n0 0 0 0 1 0 0 0\n0 0 0 0 1 0 0 0\n0 -1 2\n", -1},
        {"bad second part dropped", "TQ1 " + tri_part("1 1 1 1 1") + "1 1 1 1 1 3 1\n0 0 0\n", 1},
        {"huge vertex count", "TQ1 1 1 1 1 1 2000000000 1\n0 0 0", -1},
        {"negative count", "TQ1 1 1 1 1 1 -3 1\n", -1},
        {"weight on bone 10", boned(11, "0 0 0 0 0 0 0 0 0 0 1"), -1},
        {"weights on nine bones", boned(11, "0 0 0 0 0 0 0 0 1 0 0"), 1},
        {"huge bone count", "TQ2 100000 s\n" + tri_part("1 1 1 1 1"), -1},
        {"short legacy", "3 1\n0 0 0", -1},
    };
    for (auto &c : cases) {
        model_guard g{read_text(c.text)};
        if (c.parts < 0) {
            EXPECT_EQ(g.m, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(g.m, nullptr) << c.name;
        int n = 0;
        for (model_part *p = g.m; p; p = p->next)
            n++;
        EXPECT_EQ(n, c.parts) << c.name;
    }
}

TEST(ModelTangents, FollowTheTextureDirection)
{
    model_guard g{read_text("TQ1 " + tri_part("1 1 1 1 1"))};
    ASSERT_NE(g.m, nullptr);
    // u grows along x on this triangle: the tangent is +x or -x, unit length.
    for (int v = 0; v < 3; v++) {
        // Three floats per vertex. The sign is left open by fabs; y and z must vanish, because u
        // does not change along the z edge.
        const float *t = g.m->tangents + v * 3;
        EXPECT_NEAR(std::fabs(t[0]), 1.0f, 1e-5);
        EXPECT_NEAR(t[1], 0.0f, 1e-5);
        EXPECT_NEAR(t[2], 0.0f, 1e-5);
    }
    // No usable mapping: the longer edge, normalised.
    model_guard d{read_text("TQ1 1 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n0 0 2 0 1 0 0 0\n1 0 0 0 1 0 0 0\n0 1 2\n")};
    // All texture coordinates are zero here. The edges from the first vertex are (0, 0, 2) and (1,
    // 0, 0); the longer one, normalised, is (0, 0, 1).
    ASSERT_NE(d.m, nullptr);
    EXPECT_NEAR(d.m->tangents[2], 1.0f, 1e-5);
}

TEST(ModelSkin, MovesVerticesWithTheirBones)
{
    model_guard g{read_text(boned(2, "0 1"))};
    ASSERT_NE(g.m, nullptr);
    // The positions array holds the current vertices first and the bind pose after them, so with
    // one vertex the bind pose starts at index 3. Skinning reads the second half and writes the
    // first.
    g.m->positions[3] = 1; // bind pose of the one vertex: (1, 0, 0)
    // Bone 1 rests at (1, 0, 0), exactly on the vertex. The offset to rotate is therefore zero and
    // the vertex lands on the new origin (5, 0, 0); only the normal shows the rotation.
    const float bind[6] = {0, 0, 0, 1, 0, 0};
    const float origins[6] = {0, 0, 0, 5, 0, 0};
    // Bone 1 turned a quarter about z: r[0..8] as the processor applies them.
    const float rot[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 0, 1};
    model_skin_cpu(g.m, bind, origins, rot, 2);
    EXPECT_FLOAT_EQ(g.m->positions[0], 5.0f);
    EXPECT_FLOAT_EQ(g.m->positions[1], 0.0f);
    // The normal (0, 1, 0) turns to (-1, 0, 0).
    EXPECT_NEAR(g.m->normals[0], -1.0f, 1e-6);
    // A different bone count leaves the part alone.
    g.m->positions[0] = 42;
    // The part has two bones and the call passes one. The 42 is a marker that any skinning would
    // overwrite.
    model_skin_cpu(g.m, bind, origins, rot, 1);
    EXPECT_FLOAT_EQ(g.m->positions[0], 42.0f);
}

TEST(ModelExport, PovMesh2)
{
    model_guard g{read_text("TQ1 " + tri_part("1 1 1 1 1"))};
    ASSERT_NE(g.m, nullptr);
    std::string dir = test_temp_dir();
    file_stream *s = file_open((dir + "/m.pov").c_str(), "wb");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(model_write_pov_mesh2(g.m, s));
    // Closing comes before reading back, so that buffered output has reached the file.
    file_close(s);
    std::string text = test_read_file(dir + "/m.pov");
    // rfind with position 0 can match only at the start, so this checks the beginning of the file.
    EXPECT_EQ(text.rfind("mesh2 {\n\tvertex_vectors {\n\t\t3\n\t\t<0.000000,0.000000,0.000000>,\n", 0), 0u);
    EXPECT_NE(text.find("\tface_indices {\n\t\t1\n\t\t<0,1,2>\n\t}\n}\n"), std::string::npos);
    // The export writes v as stored: the first vertex had v = 0 in the model text and appears here
    // as 1.
    EXPECT_NE(text.find("\tuv_vectors {\n\t\t3\n\t\t<0.000000,1.000000>,\n"), std::string::npos);
}

class ModelCache : public test_data_fixture {
protected:
    void SetUp() override
    {
        test_data_fixture::SetUp();
        // The cache is global and the tests below check exact counts, so it is emptied before and
        // after each test.
        model_reset();
    }
    void TearDown() override
    {
        model_reset();
        test_data_fixture::TearDown();
    }
};

TEST_F(ModelCache, LodVariantsAreFoundByName)
{
    std::string one = "TQ1 " + tri_part("1 1 1 1 1");
    ASSERT_TRUE(test_write_file(game + "bikes/b.tq", one));
    // The second variant is written before the first, yet the chain must run by distance: _lod1 at
    // 2, then _lod2 at 4. "_lodx" has no number and must not be linked.
    ASSERT_TRUE(test_write_file(game + "bikes/b_lod2.tq", one));
    ASSERT_TRUE(test_write_file(game + "bikes/b_lod1.tq", one));
    ASSERT_TRUE(test_write_file(game + "bikes/b_lodx.tq", one));
    model_part *m = model_get("@bikes/b.tq");
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->lod_next, nullptr);
    EXPECT_FLOAT_EQ(m->lod_next->lod_distance, 2.0f);
    ASSERT_NE(m->lod_next->lod_next, nullptr);
    EXPECT_FLOAT_EQ(m->lod_next->lod_next->lod_distance, 4.0f);
    EXPECT_EQ(m->lod_next->lod_next->lod_next, nullptr);
    EXPECT_EQ(model_cache.count, 1); // variants are not cached on their own

    // Choosing: the variant at 2 from distance 2 on, at 4 from 4 on.
    const float at[3] = {0, 0, 0};
    // The compared value is the distance, scaled and then biased: distance 1 at scale 2 reaches 2,
    // and distance 0 with bias 2.5 passes it, so both choose the variant at 2. A chosen value of 0
    // means the base model.
    struct {
        float distance, scale, bias, chosen;
    } cases[] = {{1, 1, 0, 0}, {2, 1, 0, 2}, {3.9f, 1, 0, 2}, {4, 1, 0, 4}, {1, 2, 0, 2}, {0, 1, 2.5f, 2}};
    for (auto &c : cases) {
        model_lod_scale = c.scale;
        model_lod_bias = c.bias;
        const float eye[3] = {c.distance, 0, 0};
        EXPECT_FLOAT_EQ(model_choose_lod(m, eye, at)->lod_distance, c.chosen) << c.distance;
    }
    // These settings are global, so the neutral values are put back.
    model_lod_scale = 1;
    model_lod_bias = 0;
}

TEST_F(ModelCache, CaseMismatchIsServedWithAWarningAndGenerationsFree)
{
    ASSERT_TRUE(test_write_file(game + "Gate.tq", "TQ1 " + tri_part("1 1 1 1 1")));
    model_part *m = model_get("@Gate.tq");
    ASSERT_NE(m, nullptr);
    // The same pointer shows that the other spelling finds the cached model and does not load a
    // second copy.
    EXPECT_EQ(model_get("@gate.tq"), m);
    EXPECT_EQ(last_message(), "Warning: case mismatch on '@gate.tq'");
    EXPECT_EQ(model_get("@missing.tq"), nullptr);

    // Generation 0 survives; a model found again later is stamped and can go.
    model_generation = 1;
    model_free_stale();
    ASSERT_EQ(model_cache.count, 1);
    // This lookup stamps the model with the current generation, 1. Once the generation moves on to
    // 2 the stamp is stale and the model is freed, so m must not be used after that.
    EXPECT_EQ(model_get("@Gate.tq"), m);
    EXPECT_EQ(m->generation, 1);
    model_generation = 2;
    model_free_stale();
    EXPECT_EQ(model_cache.count, 0);
}

class SampleData : public test_data_fixture {};

TEST_F(SampleData, EveryModelLoads)
{
    data_use(KV_BUILD_DIR);
    const char *const *names = file_table_names();
    int checked = 0;
    // The table of names may be null; otherwise a null entry ends it.
    for (int i = 0; names && names[i]; i++) {
        std::string name = std::string("@") + names[i];
        // A packed model is listed as "x.tq.gz" but loaded as "@x.tq". The size test comes first
        // because size() - 3 would wrap round on a shorter name.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
            name.resize(name.size() - 3);
        if (name.size() < 4 || name.compare(name.size() - 3, 3, ".tq") != 0)
            continue;
        // Loaded outside model_get, so this loop owns the parts and frees them. A failed load is
        // reported without stopping, and the null list then skips the loop over the parts.
        model_part *m = model_load(name.c_str());
        EXPECT_NE(m, nullptr) << name;
        for (model_part *p = m; p; p = p->next)
            EXPECT_GT(p->triangle_count, 0) << name;
        model_free_parts(m);
        checked++;
    }
    printf("%d models checked\n", checked);
    // With no models the loop has checked nothing, so the test reports a skip rather than a pass.
    if (checked == 0)
        GTEST_SKIP() << "the sample data holds no models yet";
}
