// editor_place_test.cpp: timing gates dragged by centre and handle and
// their switch points, billboards stamped with Spacing and Height, statues
// dragged, turned, duplicated, lined up and deleted (with the selection
// following the renumbering), and decals placed in every orientation mode,
// dragged and erased.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "editor/editor.h"
#include "editor/place.h"
#include "render/ground.h"
#include "support/editor_fixture.h"
#include "world/billboard.h"
#include "world/gate.h"
#include "world/statue.h"

namespace {

// m = max(1, 0.01 x 16) = 1 at Zoom 0: picking within 0.5 ft.
class EditorPlace : public EditorGround {
protected:
    void SetUp() override
    {
        // The base fixture goes first because t, whose decal array is initialised at the end,
        // comes from it. TearDown works the other way round and leaves the base until last.
        EditorGround::SetUp();
        statue_grid_create();
        statue_grid_cells_create();
        statue_arrays_create();
        billboard_arrays_create();
        // The bins hold int indices into t->decals, not decals, hence the element size. They have
        // to be initialised before add_decal or a placement inserts into them.
        for (auto &row : ground_data.decal_bins)
            for (growable_array &bin : row)
                array_init(&bin, sizeof(int));
        array_init(&t->decals, sizeof(decal));
    }
    void TearDown() override
    {
        gate_free();
        statue_arrays_free();
        billboard_arrays_free();
        statue_grid_cells_free();
        statue_grid_destroy();
        for (auto &row : ground_data.decal_bins)
            for (growable_array &bin : row)
                array_free(&bin);
        EditorGround::TearDown();
    }
    // Fills the global gate tables from literals. Entries of order name gates by index; the first
    // first_lap of them form the first lap and the rest the normal lap, so four entries with
    // first_lap 2 give two laps of two. The arrays stay allocated after the call, and a second
    // call in the same test would overwrite the only pointers to them.
    void gates(std::initializer_list<timing_gate> list, std::initializer_list<int> order, int first_lap)
    {
        gate_checkpoint_count = (int)list.size();
        gate_checkpoints = (timing_gate *)calloc(list.size(), sizeof(timing_gate));
        int i = 0;
        for (const timing_gate &g : list)
            gate_checkpoints[i++] = g;
        gate_order = (int *)calloc(order.size(), sizeof(int));
        i = 0;
        for (int v : order)
            gate_order[i++] = v;
        gate_first_lap_count = first_lap;
        gate_lap_count = (int)order.size() - first_lap;
    }
    // Works out the address from the array's current data pointer on each call. Fetch it again
    // after a placement or an erase, since the storage may have moved or the indices shifted.
    decal *decal_at(int i) { return (decal *)t->decals.data + i; }
    // Adds a decal without going through the editor and returns its index. Sine and cosine are
    // stored beside the angle and must agree with it. The bin insert follows the append because it
    // takes the index of a decal already in the array.
    int add_decal(float x, float z, float angle, float size)
    {
        decal d = {};
        d.x = x, d.z = z, d.angle = angle, d.sine = sinf(angle), d.cosine = cosf(angle);
        d.size_a = d.size_b = size;
        d.texture = 7;
        vren_vec_append(&t->decals, &d);
        decal_bin_insert(t, t->decals.count - 1);
        return t->decals.count - 1;
    }
};

TEST_F(EditorPlace, GatesMoveByTheCentreAndTurnByTheHandle)
{
    // Centre (8, 8) at height 3, with the direction two feet along -z. The direction's length
    // equals the radius, so centre plus direction gives the handle.
    gates({{{8, 3, 8}, {0, 0, -2}, 2, 0}}, {0}, 1);
    editor.mode = EDITOR_MODE_TIMING_GATE;
    cursor_at(8, 8);
    editor_gate_press();
    EXPECT_EQ(editor.selected_gate, 0);
    EXPECT_EQ(editor.drag, 1);
    cursor_at(6, 7);
    editor_gate_held();
    EXPECT_FLOAT_EQ(gate_checkpoints[0].centre[0], 6);
    // The drag does not carry the old height of 3 along; the gate ends up at 0.
    EXPECT_FLOAT_EQ(gate_checkpoints[0].centre[1], 0);
    EXPECT_FLOAT_EQ(gate_checkpoints[0].centre[2], 7);
    EXPECT_EQ(t->modified, 1);

    cursor_at(6, 5); // the handle: radius 2 along -z
    editor_gate_press();
    EXPECT_EQ(editor.drag, 2);
    // The handle is now 3 ft along +x from the centre (6, 7). Radius and direction both take that
    // length, so the direction is not a unit vector.
    cursor_at(9, 7);
    editor_gate_held();
    EXPECT_FLOAT_EQ(gate_checkpoints[0].radius, 3);
    EXPECT_FLOAT_EQ(gate_checkpoints[0].direction[0], 3);

    // Inside the circle: ahead selects without a drag, behind deselects.
    cursor_at(7.5f, 7); // ahead along +x
    editor_gate_press();
    EXPECT_EQ(editor.selected_gate, 0);
    EXPECT_EQ(editor.drag, 0);
    // 1.5 ft behind the centre, so still inside the radius of 3 but against the direction, which
    // now points along +x.
    cursor_at(4.5f, 7);
    editor_gate_press();
    EXPECT_EQ(editor.selected_gate, -1);

    t->locked = 1; // locked ground: the gate stays
    cursor_at(6, 7);
    editor_gate_press();
    cursor_at(2, 2);
    editor_gate_held();
    EXPECT_FLOAT_EQ(gate_checkpoints[0].centre[0], 6);
}

TEST_F(EditorPlace, SwitchPointsOverBothLaps)
{
    // The first lap is {0, 100001} and the normal lap {0, 1}. Gate 1 is in both, once with 100000
    // added, which marks "no switch point", and once plain; the two laps disagree, so the text is
    // "Mixed".
    gates({{{2, 0, 2}, {1, 0, 0}, 1, 0}, {{8, 0, 8}, {1, 0, 0}, 1, 0}}, {0, 100001, 0, 1}, 2);
    editor.selected_gate = 1;
    EXPECT_STREQ(editor_gate_switch_text(), "Switch Point: Mixed");
    // Setting the switch rewrites the gate's entries in both laps: No turns the plain 1 at index 3
    // into 100001, and Yes later turns index 1 back into 1.
    editor_gate_set_switch(0);
    EXPECT_STREQ(editor_gate_switch_text(), "Switch Point: No");
    EXPECT_EQ(gate_order[3], 100001);
    editor_gate_set_switch(1);
    EXPECT_STREQ(editor_gate_switch_text(), "Switch Point: Yes");
    EXPECT_EQ(gate_order[1], 1);
    // No entry of the order refers to index 5, so there is no switch state to show.
    editor.selected_gate = 5;
    EXPECT_STREQ(editor_gate_switch_text(), "Gate not referenced");
}

TEST_F(EditorPlace, BillboardsStampWithSpacingAndTakeTheHeight)
{
    billboard_first_file = 0;
    billboard_create(4, 1, 4, 2, 0.5f, "#ff0000#@board.png"); // width 1 ft
    editor.mode = EDITOR_MODE_BILLBOARDS;
    // Spacing counts in billboard widths: 2 x 1 ft gives a step of 2 ft.
    editor_billboard_spacing.value = 2; // a new one every 2 ft
    cursor_at(4, 4);
    editor_billboard_press();
    EXPECT_EQ(editor.selected_billboard, 0);
    EXPECT_DOUBLE_EQ(editor_height.value, 1);

    cursor_at(10, 4); // empty ground: a copy, then a stroke
    editor_billboard_press();
    ASSERT_EQ(billboards.count, 2);
    EXPECT_EQ(billboard_at(1)->r, 255);
    EXPECT_EQ(billboard_at(1)->g, 0);
    EXPECT_FLOAT_EQ(billboard_at(1)->y_offset, 1);
    // The mouse moves in half-foot steps, which floats hold exactly. Reaching the full step is
    // enough for a new billboard: 12 is exactly 2 ft from the stamp at 10, and 14 exactly 2 ft
    // from 12.
    for (float x = 10.5f; x <= 14; x += 0.5f) {
        cursor_at(x, 4);
        editor_billboard_held();
    }
    ASSERT_EQ(billboards.count, 4); // at 12 and 14
    EXPECT_FLOAT_EQ(billboard_at(2)->x, 12);
    EXPECT_FLOAT_EQ(billboard_at(3)->x, 14);

    // Height is measured from the ground, so the expected y is the terrain height under the
    // billboard plus 2.5.
    editor.selected_billboard = 3;
    editor_height.value = 2.5;
    editor_billboard_height_changed();
    EXPECT_FLOAT_EQ(billboard_at(3)->y, editor_terrain_height_at(t, 14, 4) + 2.5f);
}

TEST_F(EditorPlace, StampsOnlyCopyNamesThatPassTheDataNameCheck)
{
    billboard_first_file = 0;
    billboard_create(4, 0, 4, 2, 1, "@board.png");
    billboard_at(0)->name = "@../../outside.png"; // as if a bad name had got in
    editor.selected_billboard = 0;
    cursor_at(12, 12);
    editor_billboard_press();
    EXPECT_EQ(billboards.count, 1);
    // Statues treat a refused name differently from billboards: the copy is still made, with a
    // null model name, and keeps the texture name that passed.
    statue_create(4, 0, 4, 0, "@rock.tq", "@rock.png", nullptr);
    statue_at(0)->model_name = "@../../outside.tq";
    editor.selected_statue = 0;
    editor_statue_duplicate_at_cursor();
    ASSERT_EQ(statues.count, 2);
    EXPECT_EQ(statue_at(1)->model_name, nullptr);
    EXPECT_STREQ(statue_at(1)->texture_name, "@rock.png");
}

TEST_F(EditorPlace, DeletingABillboardKeepsTheSelectionOnItsObject)
{
    // Index 0 lies below the first file index and so cannot be deleted. The four billboards stand
    // at x = 2, 5, 8 and 11; removing index 1 moves the one at 11 from index 3 to 2, and the
    // selection must follow.
    billboard_first_file = 1;
    for (int i = 0; i < 4; i++)
        billboard_create(2.0f + 3 * (float)i, 0, 2, 2, 1, "@board.png");
    editor.selected_billboard = 3;
    cursor_at(5, 2); // billboard 1
    editor_billboard_delete_at_cursor();
    ASSERT_EQ(billboards.count, 3);
    EXPECT_EQ(editor.selected_billboard, 2);
    EXPECT_FLOAT_EQ(billboard_at(editor.selected_billboard)->x, 11);
    cursor_at(2, 2); // before the first file index: stays
    editor_billboard_delete_at_cursor();
    EXPECT_EQ(billboards.count, 3);
    // After the first deletion index 1 is the billboard at x = 8. Deleting the selected one clears
    // the selection instead of passing it to the next in line.
    editor.selected_billboard = 1;
    cursor_at(8, 2);
    editor_billboard_delete_at_cursor();
    EXPECT_EQ(editor.selected_billboard, -1);
    editor_height.value = 9;
    editor_billboard_height_changed(); // nothing selected: nothing moves
    for (int i = 0; i < billboards.count; i++)
        EXPECT_FLOAT_EQ(billboard_at(i)->y_offset, 0);
}

TEST_F(EditorPlace, StatuesDragTurnDuplicateAndDelete)
{
    statue_first_file = 1;
    statue_create(2, 0, 2, 0, nullptr, nullptr, nullptr); // a start gate
    statue_create(8, 1, 8, 0, nullptr, nullptr, nullptr);
    // The angle field also carries the statue's kind: an offset of -4 pi marks an upright one, and
    // 3.25, just above pi, one that faces the camera.
    statue_create(12, 0, 12, -4 * (float)M_PI, nullptr, nullptr, nullptr); // upright
    statue_create(4, 0, 12, 3.25f, nullptr, nullptr, nullptr); // faces the camera
    editor.mode = EDITOR_MODE_STATUES;
    cursor_at(8, 8);
    editor_statue_press();
    EXPECT_EQ(editor.selected_statue, 1);
    cursor_at(9, 7);
    editor_statue_held();
    EXPECT_FLOAT_EQ(statue_at(1)->x, 9);
    EXPECT_FLOAT_EQ(statue_at(1)->y, editor_terrain_height_at(t, 9, 7) + 1);

    cursor_at(9, 3); // the handle, 4 ft along -z
    editor_statue_press();
    EXPECT_EQ(editor.drag, 2);
    // Heading 0 points along -z and grows towards -x, so the handle lies at (-sin, -cos) x 4 ft
    // from the statue. From (9, 7) to (5, 7) is straight along -x, which gives pi / 2.
    cursor_at(5, 7); // handle to the west: heading pi / 2
    editor_statue_held();
    EXPECT_NEAR(statue_at(1)->angle, (float)M_PI / 2, 1e-5f);

    cursor_at(12, 8);
    editor_statue_press();
    EXPECT_EQ(editor.selected_statue, 2);
    // Along +x the heading is -pi / 2, and the drag has to add the -4 pi again or the statue would
    // change kind.
    cursor_at(16, 12);
    editor_statue_held();
    EXPECT_NEAR(statue_at(2)->angle, -(float)M_PI / 2 - 4 * (float)M_PI, 1e-4f); // stays upright

    // At 3.25 the handle is at about (4.43, 15.98), within picking range of the cursor. The drag
    // that follows would mean pi / 2 for an ordinary statue, but here it must leave the angle
    // alone, since the angle is what makes the statue face the camera.
    cursor_at(4.4375f, 16); // its handle
    editor_statue_press();
    EXPECT_EQ(editor.selected_statue, 3);
    cursor_at(0, 12);
    editor_statue_held();
    EXPECT_FLOAT_EQ(statue_at(3)->angle, 3.25f);

    // The copy is appended at the end, takes over the height offset of 1, and leaves the selection
    // on its source.
    editor.selected_statue = 1;
    cursor_at(14, 2);
    editor_statue_duplicate_at_cursor();
    ASSERT_EQ(statues.count, 5);
    EXPECT_FLOAT_EQ(statue_at(4)->y_offset, 1);
    EXPECT_EQ(editor.selected_statue, 1);

    editor.selected_statue = 3;
    cursor_at(9, 7); // statue 1: the selection moves down with statue 3
    editor_statue_delete_at_cursor();
    ASSERT_EQ(statues.count, 4);
    EXPECT_EQ(editor.selected_statue, 2);
    EXPECT_FLOAT_EQ(statue_at(2)->angle, 3.25f);
    cursor_at(2, 2); // a start gate stays
    editor_statue_delete_at_cursor();
    EXPECT_EQ(statues.count, 4);
}

TEST_F(EditorPlace, InterpolateLinesUpTheFollowingStatues)
{
    // Statues 0 and 2 are the ends of the line. Statue 1 lands halfway, at (10 / 2, 4 / 2) = (5,
    // 2), and keeps its own angle of 1.
    statue_create(0, 0, 0, 0, nullptr, nullptr, nullptr);
    statue_create(3, 0, 9, 1, nullptr, nullptr, nullptr);
    statue_create(10, 0, 4, 0, nullptr, nullptr, nullptr);
    editor.selected_statue = 0;
    editor_statue_interpolate();
    EXPECT_FLOAT_EQ(statue_at(1)->x, 5);
    EXPECT_FLOAT_EQ(statue_at(1)->z, 2);
    EXPECT_FLOAT_EQ(statue_at(1)->angle, 1);
    // The last statue no longer shares the others' model name, so the run does not match.
    statue_at(2)->model_name = "@other.tq";
    editor_statue_interpolate();
    EXPECT_STREQ(editor.status, "Bad match for interpolate!");
}

TEST_F(EditorPlace, DecalsInEveryOrientation)
{
    add_decal(8, 8, 0.5f, 4);
    editor_decal_spacing.value = 0.75; // step 3 ft
    cursor_at(8, 14);
    // With along 0 the decal lands on the cursor; with 1 it lands one step from the selected decal
    // towards the cursor, 8 + 3 = 11. Flow turns the front, which lies along (sine, cosine), back
    // to the selected decal: at pi that is (0, -1), from (8, 14) towards (8, 8).
    struct {
        int orientation, along;
        float x, z, angle;
    } cases[] = {{EDITOR_ORIENT_COPY, 0, 8, 14, 0.5f},
                 {EDITOR_ORIENT_COPY, 1, 8, 11, 0.5f},
                 {EDITOR_ORIENT_FLOW, 0, 8, 14, (float)M_PI}},
      flow2 = {EDITOR_ORIENT_FLOW2, 1, 0, 0, 0};
    for (const auto &c : cases) {
        // Each placement selects the decal it made, so the selection is put back for every case to
        // start from the decal at (8, 8).
        editor.selected_decal = 0;
        editor_orientation.value = c.orientation;
        editor_decal_place(c.along);
        const decal *d = decal_at(t->decals.count - 1);
        EXPECT_FLOAT_EQ(d->x, c.x) << c.orientation;
        EXPECT_FLOAT_EQ(d->z, c.z) << c.orientation;
        EXPECT_NEAR(d->angle, c.angle, 1e-5f) << c.orientation;
        EXPECT_FLOAT_EQ(d->sine, sinf(d->angle));
        EXPECT_EQ(editor.selected_decal, t->decals.count - 1);
    }
    // Flow2: the new decal's front end touches the old one's rear end.
    editor.selected_decal = 0;
    editor_orientation.value = flow2.orientation;
    editor_decal_place(1);
    const decal *p = decal_at(0), *d = decal_at(t->decals.count - 1);
    // Half the 3 ft step is 1.5 ft, so the old decal's rear end is at about (7.28, 6.68).
    float qx = p->x - 1.5f * p->sine, qz = p->z - 1.5f * p->cosine;
    EXPECT_NEAR(d->x + 1.5f * d->sine, qx, 1e-4f);
    EXPECT_NEAR(d->z + 1.5f * d->cosine, qz, 1e-4f);
}

TEST_F(EditorPlace, RandomAndUphillAnglesStayInRange)
{
    add_decal(8, 8, 0, 2);
    for (int i = 0; i < 17 * 17; i++)
        t->heights[i] = 5; // flat: Uphill falls back to random angles
    for (int orientation : {EDITOR_ORIENT_RANDOM, EDITOR_ORIENT_UPHILL}) {
        editor_orientation.value = orientation;
        // Both start outside the possible range, so the first angle replaces them.
        float lowest = 10, highest = -10;
        // About a tenth of the circle lies below -2.5 and another tenth above 2.5, so 200 even
        // draws are all but certain to hit both.
        for (int k = 0; k < 200; k++) {
            editor.selected_decal = 0;
            editor_decal_place(0);
            float a = decal_at(t->decals.count - 1)->angle;
            lowest = fminf(lowest, a), highest = fmaxf(highest, a);
        }
        EXPECT_GE(lowest, -(float)M_PI);
        EXPECT_LE(highest, (float)M_PI);
        EXPECT_LT(lowest, -2.5f); // spread over the whole circle
        EXPECT_GT(highest, 2.5f);
    }
    // A slope rising towards -x: uphill faces along the normal's (x, z).
    for (int j = 0; j < 17; j++)
        for (int i = 0; i < 17; i++)
            t->heights[i + j * 17] = (float)(16 - i);
    // The orientation is still Uphill from the loop's last pass. The normal leans towards +x with
    // no z part, so sine is 1 and cosine 0: pi / 2.
    editor.selected_decal = 0;
    editor_decal_place(0);
    EXPECT_NEAR(decal_at(t->decals.count - 1)->angle, (float)M_PI / 2, 1e-5f);
}

TEST_F(EditorPlace, DecalStrokeDragAndErase)
{
    add_decal(2, 2, 0, 4);
    editor.mode = EDITOR_MODE_DECALS;
    editor_orientation.value = EDITOR_ORIENT_COPY;
    cursor_at(2, 2);
    editor_decal_click();
    EXPECT_EQ(editor.drag, 1);
    cursor_at(3, 2);
    editor_decal_held();
    EXPECT_FLOAT_EQ(decal_at(0)->x, 3);

    cursor_at(3, 6); // empty ground: a stamp, then a stroke every 3 ft
    editor_decal_click();
    ASSERT_EQ(t->decals.count, 2);
    // A decal stroke needs more than the step, unlike the billboard stroke: at z = 9 the cursor is
    // exactly 3 ft from the stamp at 6 and nothing is placed until 9.5; likewise 12.5 is passed
    // over for 13.
    for (float z = 6.5f; z <= 13.5f; z += 0.5f) {
        cursor_at(3, z);
        editor_decal_held();
    }
    EXPECT_EQ(t->decals.count, 4); // at 9.5 and 13, each more than 3 ft on
    EXPECT_EQ(editor.selected_decal, 3);

    int other = add_decal(14, 14, 0, 4);
    decal_at(other)->texture = 9;
    editor.selected_decal = 3;
    editor_hide_different.value = 1; // only the selected kind
    // A radius of 50 covers the whole ground, so only the texture decides what goes. The four
    // decals with texture 7 are erased, the selected one among them; the other moves from index 4
    // to 0 and the selection ends on it.
    cursor_at(8, 8);
    editor_decal_erase(50);
    EXPECT_EQ(t->decals.count, 1);
    EXPECT_EQ(decal_at(0)->texture, 9);
    EXPECT_EQ(editor.selected_decal, 0);
}

} // namespace
