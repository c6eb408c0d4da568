// maths_test.cpp: the shared maths helpers where a slip would not show at
// once - clamping a NaN, normalising a zero vector, the two ways of dividing
// by a length, a cross product written into its own input, and the rotation
// matrix of a quaternion.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/maths.h"

namespace {

const float nan_f = NAN;
const float inf_f = INFINITY;

TEST(MathsClamp, BoundsAndNaN)
{
    const struct {
        float v, plain, or_low;
    } cases[] = {
        {-2, -1, -1},
        {-1, -1, -1},
        {0.25f, 0.25f, 0.25f},
        {1, 1, 1},
        {7, 1, 1},
        {-inf_f, -1, -1},
        {inf_f, 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(maths_clamp(c.v, -1, 1), c.plain) << c.v;
        EXPECT_EQ(maths_clamp_or_low(c.v, -1, 1), c.or_low) << c.v;
        EXPECT_EQ(maths_clamp((double)c.v, -1, 1), (double)c.plain) << c.v;
    }
    // A NaN goes through the plain clamp and becomes the low end in the other.
    EXPECT_TRUE(std::isnan(maths_clamp(nan_f, -1, 1)));
    EXPECT_TRUE(std::isnan(maths_clamp((double)NAN, -1, 1)));
    EXPECT_EQ(maths_clamp_or_low(nan_f, -1, 1), -1.0f);
}

// Every way of normalising, on vectors that have no direction.
TEST(MathsNormalise, VectorsWithoutADirection)
{
    const float fallback[3] = {0, 1, 0};
    const struct {
        const char *what;
        float v[3];
    } cases[] = {
        {"zero", {0, 0, 0}},
        {"negative zero", {-0.0f, 0, -0.0f}},
        {"not a number", {nan_f, 1, 0}},
        {"infinite", {inf_f, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        float v[3];
        maths_copy(v, c.v);
        EXPECT_EQ(maths_normalise_or(v, fallback), 0.0f);
        EXPECT_EQ(v[0], 0.0f);
        EXPECT_EQ(v[1], 1.0f);
        EXPECT_EQ(v[2], 0.0f);

        maths_copy(v, c.v);
        EXPECT_EQ(maths_normalise_recip_or(v, fallback), 0.0f);
        EXPECT_EQ(v[1], 1.0f);

        if (!std::isinf(c.v[0])) {
            float u[3] = {5, 5, 5};
            maths_unit(u, c.v);
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(u[k], 0.0f) << k;
        }
    }

    // Without a fallback, a zero vector stays zero rather than turning NaN.
    float z[3] = {0, 0, 0};
    EXPECT_EQ(maths_normalise(z), 0.0f);
    EXPECT_EQ(maths_normalise_recip(z), 0.0f);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(z[k], 0.0f) << k;

    // Shorter than the unit helper's threshold counts as no direction.
    float tiny[3] = {1e-21f, 0, 0}, u[3];
    maths_unit(u, tiny);
    EXPECT_EQ(u[0], 0.0f);
}

// Dividing by the length and multiplying by its reciprocal differ in the
// last bit, and callers depend on which they use: 2, 3, 6 has length 7.
TEST(MathsNormalise, DividingAndMultiplyingByTheReciprocalStayApart)
{
    const float fallback[3] = {0, 1, 0};
    const float v[3] = {2, 3, 6};
    float d[3] = {2, 3, 6}, r[3] = {2, 3, 6}, p[3] = {2, 3, 6}, q[3] = {2, 3, 6}, u[3];
    EXPECT_EQ(maths_normalise_or(d, fallback), 7.0f);
    EXPECT_EQ(maths_normalise_recip_or(r, fallback), 7.0f);
    EXPECT_EQ(maths_normalise(p), 7.0f);
    EXPECT_EQ(maths_normalise_recip(q), 7.0f);
    maths_unit(u, v);
    const float divided[3] = {2.0f / 7.0f, 3.0f / 7.0f, 6.0f / 7.0f};
    int differ = 0;
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(d[k], divided[k]) << k;
        EXPECT_EQ(p[k], divided[k]) << k;
        EXPECT_EQ(u[k], divided[k]) << k;
        EXPECT_EQ(r[k], q[k]) << k;
        EXPECT_NEAR(r[k], divided[k], 1e-7f) << k;
        differ += r[k] != divided[k];
    }
    EXPECT_GT(differ, 0);
}

TEST(MathsVectors, CrossProductIntoItsOwnInput)
{
    const struct {
        float a[3], b[3], axb[3];
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {{2, 3, 4}, {5, 6, 7}, {-3, 6, -3}},
    };
    for (const auto &c : cases) {
        float out[3], a[3], b[3];
        maths_cross(out, c.a, c.b);
        maths_copy(a, c.a);
        maths_cross(a, a, c.b);  // out is the first input
        maths_copy(b, c.b);
        maths_cross(b, c.a, b);  // out is the second input
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(out[k], c.axb[k]) << k;
            EXPECT_EQ(a[k], c.axb[k]) << k;
            EXPECT_EQ(b[k], c.axb[k]) << k;
        }
        EXPECT_EQ(maths_dot(out, c.a), 0.0f);
        EXPECT_EQ(maths_dot(out, c.b), 0.0f);
    }
}

// Rows and columns of a rotation are unit length and at right angles, and
// its determinant is +1 (no mirror).
void expect_rotation(const double m[9], double tolerance)
{
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            double rows = 0, cols = 0;
            for (int k = 0; k < 3; k++) {
                rows += m[3 * i + k] * m[3 * j + k];
                cols += m[3 * k + i] * m[3 * k + j];
            }
            EXPECT_NEAR(rows, i == j ? 1 : 0, tolerance) << i << j;
            EXPECT_NEAR(cols, i == j ? 1 : 0, tolerance) << i << j;
        }
    double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                 m[2] * (m[3] * m[7] - m[4] * m[6]);
    EXPECT_NEAR(det, 1, tolerance);
}

TEST(MathsQuaternion, MatrixIsARotation)
{
    // Any length: the stored quaternion is normalised first.
    const double quats[][4] = {
        {1, 0, 0, 0}, {0, 1, 0, 0}, {0.5, 0.5, 0.5, 0.5}, {0.3, -0.7, 0.2, 0.9}, {-4, 1, 2, -3}, {1e-5, 0, 2e-5, 0},
    };
    for (const auto &q : quats) {
        SCOPED_TRACE(q[0]);
        double m[9];
        maths_quat_to_matrix(m, q);
        expect_rotation(m, 1e-12);
        // q and -q are the same rotation.
        double neg[4] = {-q[0], -q[1], -q[2], -q[3]}, n[9];
        maths_quat_to_matrix(n, neg);
        for (int k = 0; k < 9; k++)
            EXPECT_NEAR(n[k], m[k], 1e-12) << k;
    }
}

TEST(MathsQuaternion, KnownTurnsAndNoTurn)
{
    // A quarter turn about y carries x to -z and z to x (column vectors).
    const double h = std::sqrt(0.5);
    double m[9];
    const double quarter_y[4] = {h, 0, h, 0};
    maths_quat_to_matrix(m, quarter_y);
    const double expect_y[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(m[k], expect_y[k], 1e-15) << k;

    // A half turn about z, given as a float unit quaternion.
    float f[9];
    maths_quat_to_matrix(f, 0, 0, 0, 1);
    const float expect_z[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    for (int k = 0; k < 9; k++)
        EXPECT_EQ(f[k], expect_z[k]) << k;

    // A quaternion with no length, or not a number, stands for no turn.
    const double none[][4] = {{0, 0, 0, 0}, {NAN, 0, 0, 0}, {INFINITY, 1, 0, 0}};
    for (const auto &q : none) {
        maths_quat_to_matrix(m, q);
        for (int k = 0; k < 9; k++)
            EXPECT_EQ(m[k], k % 4 == 0 ? 1.0 : 0.0) << k;
    }
}

} // namespace
