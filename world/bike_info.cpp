// bike_info.cpp: the built-in table of the 33 stock bike models.
//
// Every record is built from three parts: what all models share (geometry,
// fork and shock ranges that do not differ, rider limbs), what the engine
// class decides (masses, spring ranges, inertia, shift points, rev limit,
// closed-throttle torque) and what the model alone has (gearing, its
// full-throttle torque curve and its part files).
//
// Torque curves hold 50 points, entry i at i x 500 RPM, in lbf ft. Every
// full-throttle curve starts flat (5 up to 2000 RPM; 1 up to 4500 RPM for the
// 50s), rises to its peak, falls to exactly 0 near the rev limit and then
// turns into engine braking: from -10 by 1 a point (450f), from -10 by 0.5 a
// point (250), from -13 or -13.5 by 0.5 a point (250f), by 1 every 1000 RPM
// (125) or by 0.5 every 1000 RPM (50).
#include "world/bike_info.h"

#include <cstdio>
#include <cstring>

#include "assets/msg.h"

// ---------------------------------------------------------------------------
// Torque curves

// Closed throttle, four-strokes: 2, 2, 1, 0, then -1, -1, -2, -2, ..., -23, -23.
static const float bike_info_closed_four_stroke[50] = {
    2, 2, 1, 0, -1, -1, -2, -2, -3, -3,
    -4, -4, -5, -5, -6, -6, -7, -7, -8, -8,
    -9, -9, -10, -10, -11, -11, -12, -12, -13, -13,
    -14, -14, -15, -15, -16, -16, -17, -17, -18, -18,
    -19, -19, -20, -20, -21, -21, -22, -22, -23, -23,
};

// Closed throttle, two-strokes.
static const float bike_info_closed_two_stroke[50] = {
    2, 2, 1, 0, -1, -1.2f, -1.4f, -1.6f, -1.8f, -2,
    -2.25f, -2.5f, -2.75f, -3, -3.33f, -3.67f, -4, -5, -6, -7,
    -8, -9, -10, -10, -11, -11, -12, -12, -13, -13,
    -14, -14, -15, -15, -16, -16, -17, -17, -18, -18,
    -19, -19, -20, -20, -21, -21, -22, -22, -23, -23,
};

// Closed throttle, 50s: the two-stroke curve halved from the fifth point on.
static const float bike_info_closed_fifty[50] = {
    2, 2, 1, 0, -0.5f, -0.6f, -0.7f, -0.8f, -0.9f, -1,
    -1.125f, -1.25f, -1.375f, -1.5f, -1.665f, -1.835f, -2, -2.5f, -3, -3.5f,
    -4, -4.5f, -5, -5, -5.5f, -5.5f, -6, -6, -6.5f, -6.5f,
    -7, -7, -7.5f, -7.5f, -8, -8, -8.5f, -8.5f, -9, -9,
    -9.5f, -9.5f, -10, -10, -10.5f, -10.5f, -11, -11, -11.5f, -11.5f,
};

// Full throttle, one curve per model.
static const float bike_info_torque_crf450_2011[50] = {
    5, 5, 5, 5, 5, 8, 11, 14.1f, 22.2f, 22.5f,
    28.1f, 32.7f, 33.5f, 34.6f, 34, 33.2f, 32.2f, 31.1f, 29.3f, 27.3f,
    26.2f, 24.7f, 22, 20, 0, -10, -11, -12, -13, -14,
    -15, -16, -17, -18, -19, -20, -21, -22, -23, -24,
    -25, -26, -27, -28, -29, -30, -31, -32, -33, -34,
};
// Peaks at 35.2 in entry 13 (6500 RPM). The zero is entry 24, 24 x 500 = 12000 RPM, which equals
// the rev limit of the 450f class.
static const float bike_info_torque_kx450f_2011[50] = {
    5, 5, 5, 5, 5, 8.58f, 11.94f, 16.83f, 22.77f, 25.04f,
    30.49f, 33.77f, 34.71f, 35.2f, 34.52f, 33.66f, 32.63f, 31.33f, 29.5f, 27.73f,
    26.57f, 24.93f, 22.36f, 19.51f, 0, -10, -11, -12, -13, -14,
    -15, -16, -17, -18, -19, -20, -21, -22, -23, -24,
    -25, -26, -27, -28, -29, -30, -31, -32, -33, -34,
};
// The top is nearly flat: 34.1 in entry 13 and 34.09 in entry 14, so 6500 to 7000 RPM pull almost
// alike. The zero is again entry 24, 12000 RPM.
static const float bike_info_torque_rmz450_2011[50] = {
    5, 5, 5, 5, 5, 7.57f, 10.33f, 13.22f, 19.64f, 22.33f,
    26.05f, 30.95f, 33.1f, 34.1f, 34.09f, 33.34f, 32.39f, 31.29f, 29.64f, 27.63f,
    26.3f, 24.82f, 22.17f, 20.02f, 0, -10, -11, -12, -13, -14,
    -15, -16, -17, -18, -19, -20, -21, -22, -23, -24,
    -25, -26, -27, -28, -29, -30, -31, -32, -33, -34,
};
// Has the highest peak of the curves here, 36.1 in entry 13 (6500 RPM), with the zero in entry 24.
static const float bike_info_torque_yz450f_2011[50] = {
    5, 5, 5, 5, 5, 8.15f, 11.31f, 14.56f, 23.05f, 23.38f,
    29.25f, 34.08f, 34.93f, 36.1f, 35.48f, 34.65f, 33.62f, 32.48f, 30.6f, 28.52f,
    27.38f, 25.82f, 23.01f, 20.93f, 0, -10, -11, -12, -13, -14,
    -15, -16, -17, -18, -19, -20, -21, -22, -23, -24,
    -25, -26, -27, -28, -29, -30, -31, -32, -33, -34,
};
// Sits one entry earlier than the other 450f-class curves: the peak of 33 is entry 12 (6000 RPM)
// and the zero is entry 23 (11500 RPM). At the class rev limit of 12000 RPM, entry 24, it already
// gives -10.
static const float bike_info_torque_sxf450_2011[50] = {
    5, 5, 5, 5, 5, 8.78f, 12.21f, 18.68f, 21.5f, 26.11f,
    30.91f, 31.96f, 33, 32.38f, 31.58f, 30.59f, 29.45f, 27.71f, 25.89f, 24.81f,
    23.31f, 20.82f, 18.45f, 0, -10, -11, -12, -13, -14, -15,
    -16, -17, -18, -19, -20, -21, -22, -23, -24, -25,
    -26, -27, -28, -29, -30, -31, -32, -33, -34, -35,
};
// Used by a model of the 450f class, so its zero in entry 24 (12000 RPM) has to suit that class's
// rev limit. The peak is 27.7 in entry 14, 7000 RPM.
static const float bike_info_torque_sxf350_2011[50] = {
    5, 5, 5, 5, 5, 6.7f, 8.66f, 10.76f, 14.57f, 18.4f,
    19.92f, 23.97f, 26.65f, 27.3f, 27.7f, 27.1f, 26.32f, 25.41f, 24.15f, 22.5f,
    21.21f, 19.99f, 17.88f, 16, 0, -10, -11, -12, -13, -14,
    -15, -16, -17, -18, -19, -20, -21, -22, -23, -24,
    -25, -26, -27, -28, -29, -30, -31, -32, -33, -34,
};
// Holds up to 29.69 in entry 19, then drops to 10.89 and to 0 in entry 21. That is 10500 RPM, the
// rev limit of the 250 class.
static const float bike_info_torque_sx250_2012[50] = {
    5, 5, 5, 5, 5, 7.28f, 9.69f, 12.06f, 14.4f, 17.02f,
    18.41f, 19.63f, 22.25f, 25.17f, 27.91f, 30.2f, 32.44f, 32.84f, 32.67f, 29.69f,
    10.89f, 0, -10, -10.5f, -11, -11.5f, -12, -12.5f, -13, -13.5f,
    -14, -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f,
    -19, -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f,
};
// Peaks at 31.5 in entry 17 (8500 RPM) and reaches 0 in entry 21, at the class rev limit.
static const float bike_info_torque_cr250_2007[50] = {
    5, 5, 5, 5, 5, 7.46f, 9.96f, 12.24f, 14.65f, 17.11f,
    17.97f, 19.56f, 22.32f, 24.85f, 27.32f, 29.71f, 31.26f, 31.5f, 31.13f, 27.89f,
    9.08f, 0, -10, -10.5f, -11, -11.5f, -12, -12.5f, -13, -13.5f,
    -14, -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f,
    -19, -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f,
};
static const float bike_info_torque_kx250_2006[50] = {
    5, 5, 5, 5, 5, 6.86f, 8.89f, 11.04f, 13.09f, 15.46f,
    17.24f, 18.12f, 20.05f, 22.97f, 25.46f, 27.58f, 30.14f, 30.6f, 30.56f, 28.18f,
    11.46f, 0, -10, -10.5f, -11, -11.5f, -12, -12.5f, -13, -13.5f,
    -14, -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f,
    -19, -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f,
};
// Runs one entry ahead of the other 250-class curves: peak 29.9 in entry 16 (8000 RPM), zero in
// entry 20 (10000 RPM). Entry 21, at the class limit of 10500 RPM, is therefore already -10.
static const float bike_info_torque_rm250_2008[50] = {
    5, 5, 5, 5, 5, 7.17f, 9.49f, 11.72f, 14.04f, 16.48f,
    17.34f, 19.02f, 21.94f, 24.43f, 26.7f, 29.38f, 29.9f, 29.88f, 27.73f, 11.58f,
    0, -10, -10.5f, -11, -11.5f, -12, -12.5f, -13, -13.5f, -14,
    -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19,
    -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24,
};
static const float bike_info_torque_yz250_2012[50] = {
    5, 5, 5, 5, 5, 7.86f, 10.58f, 12.99f, 15.63f, 17.68f,
    18.61f, 20.59f, 23.59f, 26.08f, 28.33f, 31.03f, 31.98f, 32.1f, 31.56f, 27.88f,
    7.86f, 0, -10, -10.5f, -11, -11.5f, -12, -12.5f, -13, -13.5f,
    -14, -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f,
    -19, -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f,
};
// Peaks at 20.39 in entry 14 (7000 RPM) and is 0 in entry 26, 13000 RPM. The 250f class limit of
// 13250 RPM lies halfway between that entry and the first braking entry, -13 at 13500 RPM.
static const float bike_info_torque_crf250_2009[50] = {
    5, 5, 5, 5, 5, 6.21f, 7.5f, 8.87f, 11.22f, 14.15f,
    14.53f, 17.24f, 19.46f, 19.95f, 20.39f, 20.22f, 19.75f, 19.18f, 18.53f, 17.71f,
    16.63f, 15.6f, 14.88f, 13.89f, 12.39f, 10.76f, 0, -13, -13.5f, -14,
    -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19,
    -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24,
};
static const float bike_info_torque_kx250f_2009[50] = {
    5, 5, 5, 5, 5, 6.39f, 7.77f, 9.2f, 12.37f, 13.96f,
    15.32f, 17.8f, 19.41f, 19.74f, 20.1f, 19.69f, 19.19f, 18.6f, 17.97f, 17.07f,
    16.02f, 15.14f, 14.42f, 13.39f, 12.02f, 10.03f, 0, -13.5f, -14, -14.5f,
    -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19, -19.5f,
    -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24, -24.5f,
};
static const float bike_info_torque_rmz250_2009[50] = {
    5, 5, 5, 5, 5, 6.61f, 8.12f, 9.66f, 13.7f, 13.91f,
    16.31f, 18.58f, 19.41f, 19.78f, 19.8f, 19.36f, 18.85f, 18.25f, 17.62f, 16.65f,
    15.61f, 14.88f, 14.14f, 13.07f, 11.8f, 9.44f, 0, -13, -13.5f, -14,
    -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19,
    -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24,
};
// Peaks later than the other 2009 curves of its class, 20 in entry 15 (7500 RPM), but shares their
// zero in entry 26.
static const float bike_info_torque_yz250f_2009[50] = {
    5, 5, 5, 5, 5, 6, 7.15f, 8.38f, 9.87f, 13.56f,
    13.95f, 15.95f, 18.29f, 19.48f, 19.85f, 20, 19.55f, 19.01f, 18.38f, 17.65f,
    16.59f, 15.45f, 14.75f, 13.82f, 12.26f, 11.05f, 0, -13.5f, -14, -14.5f,
    -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19, -19.5f,
    -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24, -24.5f,
};
// A weaker form of the 2009 curve: the peak goes from 20.39 to 19.6 in the same entry 14, while
// the flat start, the zero in entry 26 and the braking part are equal.
static const float bike_info_torque_crf250_2008[50] = {
    5, 5, 5, 5, 5, 6.14f, 7.37f, 8.66f, 10.9f, 13.69f,
    14.04f, 16.62f, 18.73f, 19.19f, 19.6f, 19.43f, 18.97f, 18.41f, 17.78f, 16.99f,
    15.95f, 14.96f, 14.25f, 13.3f, 11.86f, 10.29f, 0, -13, -13.5f, -14,
    -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19,
    -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24,
};
static const float bike_info_torque_kx250f_2008[50] = {
    5, 5, 5, 5, 5, 6.32f, 7.64f, 9, 12.03f, 13.55f,
    14.85f, 17.22f, 18.76f, 19.06f, 19.4f, 19, 18.51f, 17.94f, 17.31f, 16.45f,
    15.43f, 14.58f, 13.87f, 12.88f, 11.55f, 9.63f, 0, -13.5f, -14, -14.5f,
    -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19, -19.5f,
    -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24, -24.5f,
};
static const float bike_info_torque_rmz250_2008[50] = {
    5, 5, 5, 5, 5, 6.54f, 7.97f, 9.44f, 13.3f, 13.5f,
    15.79f, 17.96f, 18.74f, 19.09f, 19.1f, 18.67f, 18.17f, 17.59f, 16.97f, 16.04f,
    15.03f, 14.32f, 13.6f, 12.56f, 11.34f, 9.07f, 0, -13, -13.5f, -14,
    -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19,
    -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24,
};
static const float bike_info_torque_yz250f_2008[50] = {
    5, 5, 5, 5, 5, 5.95f, 7.04f, 8.22f, 9.64f, 13.17f,
    13.53f, 15.45f, 17.69f, 18.82f, 19.16f, 19.3f, 18.86f, 18.34f, 17.72f, 17.01f,
    15.98f, 14.88f, 14.19f, 13.3f, 11.79f, 10.61f, 0, -13.5f, -14, -14.5f,
    -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19, -19.5f,
    -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24, -24.5f,
};
// Two zero entries, 26 and 27, part the pull from the braking. The 125 class limit of 12750 RPM
// falls between entry 25 (2.05) and the first of them.
static const float bike_info_torque_kx125[50] = {
    5, 5, 5, 5, 5, 5.85f, 6.67f, 7.51f, 8.27f, 9.08f,
    9.94f, 10.47f, 10.69f, 11.21f, 12.11f, 13.09f, 13.93f, 14.73f, 15.5f, 16.29f,
    16.4f, 16.32f, 16.09f, 15.21f, 12.06f, 2.05f, 0, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11,
};
// Pulls about 1000 RPM further than the other 125 curves: peak 17.41 in entry 22 (11000 RPM),
// first zero in entry 28 (14000 RPM). The rm125 model therefore carries its own rev limit of 13750
// in place of the class's 12750; change the two together.
static const float bike_info_torque_rm125[50] = {
    5, 5, 5, 5, 5, 5.73f, 6.45f, 7.26f, 8.02f, 8.74f,
    9.55f, 10.39f, 10.95f, 11.14f, 11.58f, 12.36f, 13.46f, 14.28f, 15.19f, 15.88f,
    16.84f, 17.34f, 17.41f, 17.32f, 17.01f, 15.91f, 12.02f, 2.1f, 0, 0,
    -1, -1, -2, -2, -3, -3, -4, -4, -5, -5,
    -6, -6, -7, -7, -8, -8, -9, -9, -10, -10,
};
static const float bike_info_torque_yz125[50] = {
    5, 5, 5, 5, 5, 5.65f, 6.35f, 7.15f, 7.91f, 8.64f,
    9.49f, 10.35f, 10.75f, 11.03f, 11.67f, 12.7f, 13.68f, 14.63f, 15.41f, 16.43f,
    16.89f, 16.9f, 16.76f, 16.16f, 13.79f, 2.78f, 0, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11,
};
// Reaches its first zero in entry 25 (12500 RPM), so the class rev limit of 12750 RPM lies between
// the two zero entries.
static const float bike_info_torque_sx125[50] = {
    5, 5, 5, 5, 5, 5.8f, 6.59f, 7.41f, 8.16f, 8.96f,
    9.81f, 10.24f, 10.49f, 11.11f, 12.1f, 12.99f, 13.88f, 14.56f, 15.56f, 15.86f,
    15.82f, 15.67f, 15.06f, 12.74f, 2.27f, 0, 0, -1, -1, -2,
    -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11, -12,
};
static const float bike_info_torque_crf250_2007[50] = {
    5, 5, 5, 5, 5, 6.09f, 7.25f, 8.48f, 10.62f, 13.28f,
    13.61f, 16.07f, 18.09f, 18.52f, 18.9f, 18.73f, 18.27f, 17.73f, 17.12f, 16.35f,
    15.34f, 14.38f, 13.7f, 12.77f, 11.39f, 9.87f, 0, -13, -13.5f, -14,
    -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19,
    -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24,
};
static const float bike_info_torque_kx250f_2007[50] = {
    5, 5, 5, 5, 5, 6.26f, 7.51f, 8.8f, 11.7f, 13.15f,
    14.38f, 16.64f, 18.1f, 18.38f, 18.7f, 18.31f, 17.83f, 17.27f, 16.66f, 15.82f,
    14.84f, 14.02f, 13.33f, 12.37f, 11.08f, 9.24f, 0, -13.5f, -14, -14.5f,
    -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19, -19.5f,
    -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24, -24.5f,
};
// The peak moves one entry down against the 2008 and 2009 curves: 18.3 in entry 13, just above the
// 18.29 of entry 14.
static const float bike_info_torque_rmz250_2007[50] = {
    5, 5, 5, 5, 5, 6.45f, 7.8f, 9.19f, 12.85f, 13.02f,
    15.19f, 17.24f, 17.97f, 18.3f, 18.29f, 17.87f, 17.38f, 16.82f, 16.22f, 15.32f,
    14.35f, 13.66f, 12.97f, 11.98f, 10.8f, 8.63f, 0, -13, -13.5f, -14,
    -14.5f, -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19,
    -19.5f, -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24,
};
// Serves two models, yz250f(2007) and yz250f_se(2006), so an edit here changes both.
static const float bike_info_torque_yz250f_2007[50] = {
    5, 5, 5, 5, 5, 5.9f, 6.94f, 8.06f, 9.41f, 12.79f,
    13.12f, 14.95f, 17.08f, 18.16f, 18.48f, 18.6f, 18.17f, 17.66f, 17.05f, 16.37f,
    15.37f, 14.3f, 13.64f, 12.77f, 11.32f, 10.18f, 0, -13.5f, -14, -14.5f,
    -15, -15.5f, -16, -16.5f, -17, -17.5f, -18, -18.5f, -19, -19.5f,
    -20, -20.5f, -21, -21.5f, -22, -22.5f, -23, -23.5f, -24, -24.5f,
};
// Shared by all four rs50 models. The peak of 4.31 is entry 21 (10500 RPM) and the first zero is
// entry 25 (12500 RPM).
static const float bike_info_torque_rs50[50] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1.29f, 1.6f, 1.9f, 2.21f, 2.53f, 2.64f, 2.86f, 3.25f, 3.59f, 3.89f,
    4.25f, 4.31f, 4.28f, 3.96f, 1.66f, 0, 0, -0.5f, -0.5f, -1,
    -1, -1.5f, -1.5f, -2, -2, -2.5f, -2.5f, -3, -3, -3.5f,
    -3.5f, -4, -4, -4.5f, -4.5f, -5, -5, -5.5f, -5.5f, -6,
};
static const float bike_info_torque_cr125[50] = {
    5, 5, 5, 5, 5, 5.7f, 6.4f, 7.2f, 7.9f, 8.6f,
    9.45f, 10.22f, 10.33f, 10.67f, 11.4f, 12.47f, 13.26f, 14.15f, 14.76f, 15.81f,
    15.97f, 15.91f, 15.76f, 15.12f, 12.74f, 2.1f, 0, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11,
};

// ---------------------------------------------------------------------------
// Shared values

static const float bike_info_skeleton[9][3] = {
    {-1.456f, 0.875f, 0.01f}, {1.456f, 0.875f, 0.01f}, {-0.556f, 0.875f, 0.01f},
    {0.556f, 0.875f, 0.01f},  {-0.269f, -2.208f, 0.01f}, {0.269f, -2.208f, 0.01f},
    {-0.269f, -0.88f, 0.01f}, {0.269f, -0.88f, 0.01f},  {0.0f, -0.88f, 0.01f},
};

// What the engine class decides.
struct bike_info_class {
    // Ends up in the record's engine_class. Lookups compare the model's name instead, so this text
    // plays no part in finding a bike.
    const char *name;
    float frame_mass;
    float fork_mass;
    // The two ends of an adjustment range: a setting of 0 gives the minimum and 1 the maximum,
    // with bike_info_range_point interpolating between them.
    float fork_spring_min, fork_spring_max;
    float fork_rebound;
    float swingarm_side_mass;
    float shock_spring_min, shock_spring_max;
    float shock_rebound;
    float engine_inertia;
    // Copied as a pair into the record; four classes use {7500, 0.75} and the 50 class {1200, 1}.
    float clutch[2];
    // In every class here the order is shift down < shift up < rev limit, for instance 6000 <
    // 10500 < 12000 in the 450f class.
    float shift_down_rpm, shift_up_rpm;
    float rev_limit_rpm;
    float rider_mass;
    // Points at a static 50-entry curve that outlives every record. Classes may share one: the
    // 450f and 250f classes use the four-stroke curve, the 250 and 125 classes the two-stroke one.
    const float *closed_torque;
};

// The class records are filled by position, so a field added to or moved within bike_info_class
// must be changed in all five. They are constexpr because bike_info_make reads them while the
// records are built at compile time.
static constexpr bike_info_class bike_class_450f = {
    "450f", 4.735f, 0.703125f, 376.303f, 913.878f, 32, 0.5025f, 2486.29f, 5174.16f, 650,
    0.0088501f, {7500, 0.75f}, 6000, 10500, 12000, 5.46875f, bike_info_closed_four_stroke};
// Has the lowest shift-up point and rev limit of the five classes, 9000 and 10500 RPM, in keeping
// with full-throttle curves that reach 0 at 10000 or 10500 RPM.
static constexpr bike_info_class bike_class_250 = {
    "250", 4.365625f, 0.75375f, 322.545f, 860.12f, 30, 0.589375f, 2083.1f, 4770.98f, 600,
    0.00683594f, {7500, 0.75f}, 6000, 9000, 10500, 5.46875f, bike_info_closed_two_stroke};
static constexpr bike_info_class bike_class_250f = {
    "250f", 4.24f, 0.703125f, 335.984f, 873.56f, 30, 0.504375f, 2217.5f, 4905.37f, 600,
    0.00488281f, {7500, 0.75f}, 8000, 12500, 13250, 4.6875f, bike_info_closed_four_stroke};
static constexpr bike_info_class bike_class_125 = {
    "125", 3.65375f, 0.739688f, 322.545f, 860.12f, 30, 0.541875f, 1814.32f, 4502.19f, 600,
    0.00488281f, {7500, 0.75f}, 9400, 12000, 12750, 4.6875f, bike_info_closed_two_stroke};
// Chassis springs, shift points and rev limit equal those of the 125 class; the frame mass,
// inertia, clutch pair and closed-throttle curve are what set it apart.
static constexpr bike_info_class bike_class_50 = {
    "50", 3.34125f, 0.739688f, 309.106f, 846.681f, 30, 0.541875f, 1814.32f, 4502.19f, 600,
    0.00119358f, {1200, 1}, 9400, 12000, 12750, 4.6875f, bike_info_closed_fifty};

// What the model alone has. Zero inertia or rev limit: the class value.
struct bike_info_model {
    // The lookup key, compared exactly and including the year in brackets where there is one. The
    // fallback also searches it for "125" and "250f", so the spelling matters beyond the exact
    // match.
    const char *name;
    // Must not be null: bike_info_make dereferences it without a test.
    const bike_info_class *engine_class;
    float primary_ratio;
    float countershaft_teeth, rear_teeth;
    // Models with five ratios hold -1 in the sixth slot. The value is copied to the record as it
    // is, so code that reads the ratios has to expect it.
    float gear_ratios[6];
    const float *full_torque;
    // Filled by position from BIKE_INFO_FILES, so the order of that list is tied to the BIKE_FILE
    // indices. A list that is too short compiles and leaves null pointers at the end; one that is
    // too long does not compile.
    const char *files[BIKE_FILE_COUNT];
    // Set by one model only, 350sxf(2011), which takes 0.00683594 in place of the 450f class's
    // 0.0088501.
    float engine_inertia;
    // Set to 13750 by rm125 and rs50rm; the other models leave it at 0 and get the class limit.
    float rev_limit_rpm;
};

// Part files: the model's own frame, fork, swingarm and plate models and its
// bike texture; shapes, wheels and rider files are shared by every model.
#define BIKE_INFO_FILES(prefix, texture)                                                        \
    {"@" prefix "_frame.tq", "@generic_frame.shp", texture, "@" prefix "_fork_upper.tq",        \
     "@generic_fork_upper.shp", "@" prefix "_fork_lower.tq", "@generic_fork_lower.shp",         \
     "@" prefix "_swingarm.tq", "@generic_swingarm.shp", "@front_wheel.tq", "@front_wheel.shp", \
     "@rear_wheel.tq", "@rear_wheel.shp", "@wheels.png", "@rider_head.tq", "@rider_head.png",   \
     "@rider_body.tq", "@rider_body_fp.tq", "@generic_rider.shp", "@rider_body.png",            \
     "@" prefix "_side_plates.tq", "@" prefix "_front_plate.tq", "@rider_plate.tq"}
// The prefix must be a string literal, since the names are joined by literal concatenation:
// "crf450" gives "@crf450.png" and "@crf450_frame.tq". Models may share a prefix, as the three
// years of crf250 do, and then share every part file.
#define BIKE_INFO_PARTS(prefix) BIKE_INFO_FILES(prefix, "@" prefix ".png")

// Gear sets are macros because an array member can't be initialised from another array; each
// expands to a braced list inside the model's initialiser. Some serve more than the bike they are
// named after: this one is also used by rmz450(2011).
#define GEARS_450_CRF {1.8f, 1.47059f, 1.23529f, 1.05f, 0.909091f, -1}
#define GEARS_CR250 {1.8f, 1.47059f, 1.21053f, 1, 0.869565f, -1}
#define GEARS_YZ {1.92857f, 1.53333f, 1.27778f, 1.09091f, 0.952381f, -1}
// Used by the yz250f models as well as the crf250 ones, so a change reaches both families.
#define GEARS_CRF250 {2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f, -1}
#define GEARS_KX250F {2.14286f, 1.78571f, 1.44444f, 1.2f, 1.05263f, -1}
#define GEARS_RMZ250 {2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f, -1}
// The only gear set here with a real sixth ratio instead of -1.
#define GEARS_RS50 {3.09091f, 2, 1.5f, 1.2f, 1.04545f, 0.956522f}

// The order matters. Entry i becomes record i and table entry i, and the fallback lookup takes the
// first name that fits, so moving a row can change which bike stands in for an unknown name. A new
// row also needs a larger BIKE_INFO_MODELS, an R(i) in bike_info_records and a pointer in
// bike_info_table.
static constexpr bike_info_model bike_info_models[BIKE_INFO_MODELS] = {
    {"crf450(2011)", &bike_class_450f, 2.73913f, 13, 48, GEARS_450_CRF,
     bike_info_torque_crf450_2011, BIKE_INFO_PARTS("crf450"), 0, 0},
    {"kx450f(2011)", &bike_class_450f, 2.72727f, 13, 50, {1.75f, 1.41176f, 1.1875f, 1, 0.875f, -1},
     bike_info_torque_kx450f_2011, BIKE_INFO_PARTS("kx450f"), 0, 0},
    {"rmz450(2011)", &bike_class_450f, 2.625f, 13, 50, GEARS_450_CRF,
     bike_info_torque_rmz450_2011, BIKE_INFO_PARTS("rmz450"), 0, 0},
    {"yz450f(2011)", &bike_class_450f, 2.65217f, 13, 48, GEARS_YZ,
     bike_info_torque_yz450f_2011, BIKE_INFO_PARTS("yz450f"), 0, 0},
    {"450sxf(2011)", &bike_class_450f, 2.55172f, 14, 52,
     {2.125f, 1.63158f, 1.3f, 1.08696f, 0.923077f, -1}, bike_info_torque_sxf450_2011,
     BIKE_INFO_PARTS("450sxf"), 0, 0},
    {"350sxf(2011)", &bike_class_450f, 3.04167f, 14, 50,
     {2, 1.625f, 1.33333f, 1.14286f, 0.954545f, -1}, bike_info_torque_sxf350_2011,
     BIKE_INFO_PARTS("350sxf"), 0.00683594f, 0},
    {"250sx(2012)", &bike_class_250, 2.76923f, 13, 48,
     {2, 1.6f, 1.33333f, 1.14286f, 0.954545f, -1}, bike_info_torque_sx250_2012,
     BIKE_INFO_PARTS("250sx"), 0, 0},
    {"cr250(2007)", &bike_class_250, 3, 13, 49, GEARS_CR250, bike_info_torque_cr250_2007,
     BIKE_INFO_PARTS("cr250"), 0, 0},
    {"kx250(2006)", &bike_class_250, 3, 13, 51, {1.8f, 1.4375f, 1.17647f, 1, 0.869565f, -1},
     bike_info_torque_kx250_2006, BIKE_INFO_PARTS("kx250"), 0, 0},
    {"rm250(2008)", &bike_class_250, 3, 13, 50, GEARS_CR250, bike_info_torque_rm250_2008,
     BIKE_INFO_PARTS("rm250"), 0, 0},
    {"yz250(2012)", &bike_class_250, 3, 14, 50, GEARS_YZ, bike_info_torque_yz250_2012,
     BIKE_INFO_PARTS("yz250"), 0, 0},
    {"crf250(2009)", &bike_class_250f, 3.16667f, 13, 51, GEARS_CRF250,
     bike_info_torque_crf250_2009, BIKE_INFO_PARTS("crf250"), 0, 0},
    {"kx250f(2009)", &bike_class_250f, 3.35f, 13, 48, GEARS_KX250F,
     bike_info_torque_kx250f_2009, BIKE_INFO_PARTS("kx250f"), 0, 0},
    {"rmz250(2009)", &bike_class_250f, 3.21053f, 13, 48, GEARS_RMZ250,
     bike_info_torque_rmz250_2009, BIKE_INFO_PARTS("rmz250"), 0, 0},
    {"yz250f(2009)", &bike_class_250f, 3.35294f, 13, 48, GEARS_CRF250,
     bike_info_torque_yz250f_2009, BIKE_INFO_PARTS("yz250f"), 0, 0},
    {"crf250(2008)", &bike_class_250f, 3.16667f, 13, 51, GEARS_CRF250,
     bike_info_torque_crf250_2008, BIKE_INFO_PARTS("crf250"), 0, 0},
    {"kx250f(2008)", &bike_class_250f, 3.35f, 13, 48, GEARS_KX250F,
     bike_info_torque_kx250f_2008, BIKE_INFO_PARTS("kx250f"), 0, 0},
    {"rmz250(2008)", &bike_class_250f, 3.21053f, 13, 48, GEARS_RMZ250,
     bike_info_torque_rmz250_2008, BIKE_INFO_PARTS("rmz250"), 0, 0},
    {"yz250f(2008)", &bike_class_250f, 3.35294f, 13, 48, GEARS_CRF250,
     bike_info_torque_yz250f_2008, BIKE_INFO_PARTS("yz250f"), 0, 0},
    {"cr125", &bike_class_125, 3.15f, 13, 52, {2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, -1},
     bike_info_torque_cr125, BIKE_INFO_PARTS("cr125"), 0, 0},
    {"kx125", &bike_class_125, 3.2f, 13, 51, {2.38462f, 1.85714f, 1.52941f, 1.29412f, 1.125f, 1},
     bike_info_torque_kx125, BIKE_INFO_PARTS("kx125"), 0, 0},
    {"rm125", &bike_class_125, 3.36842f, 12, 50, {2.07143f, 1.6875f, 1.44444f, 1.2f, 1.05263f, 0.95f},
     bike_info_torque_rm125, BIKE_INFO_PARTS("rm125"), 0, 13750},
    {"yz125", &bike_class_125, 3.36842f, 13, 48,
     {2.38462f, 1.93333f, 1.58824f, 1.35294f, 1.2f, 1.09524f}, bike_info_torque_yz125,
     BIKE_INFO_PARTS("yz125"), 0, 0},
    {"125sx", &bike_class_125, 3.04348f, 13, 50, {2.46154f, 2, 1.64706f, 1.4f, 1.21053f, 1.09091f},
     bike_info_torque_sx125, BIKE_INFO_PARTS("125sx"), 0, 0},
    {"crf250(2007)", &bike_class_250f, 3.16667f, 13, 51, GEARS_CRF250,
     bike_info_torque_crf250_2007, BIKE_INFO_PARTS("crf250"), 0, 0},
    {"kx250f(2007)", &bike_class_250f, 3.35f, 13, 48, GEARS_KX250F,
     bike_info_torque_kx250f_2007, BIKE_INFO_PARTS("kx250f"), 0, 0},
    {"rmz250(2007)", &bike_class_250f, 3.21053f, 13, 48, GEARS_RMZ250,
     bike_info_torque_rmz250_2007, BIKE_INFO_PARTS("rmz250"), 0, 0},
    {"yz250f(2007)", &bike_class_250f, 3.35294f, 13, 48, GEARS_CRF250,
     bike_info_torque_yz250f_2007, BIKE_INFO_PARTS("yz250f"), 0, 0},
    {"yz250f_se(2006)", &bike_class_250f, 3.35294f, 13, 48, GEARS_CRF250,
     bike_info_torque_yz250f_2007, BIKE_INFO_FILES("yz250f", "@yz250f_se.png"), 0, 0},
    {"rs50cr", &bike_class_50, 3.71429f, 12, 55, GEARS_RS50, bike_info_torque_rs50,
     BIKE_INFO_PARTS("cr125"), 0, 0},
    {"rs50kx", &bike_class_50, 3.71429f, 12, 55, GEARS_RS50, bike_info_torque_rs50,
     BIKE_INFO_PARTS("kx125"), 0, 0},
    {"rs50rm", &bike_class_50, 3.71429f, 12, 55, GEARS_RS50, bike_info_torque_rs50,
     BIKE_INFO_PARTS("rm125"), 0, 13750},
    {"rs50yz", &bike_class_50, 3.71429f, 12, 55, GEARS_RS50, bike_info_torque_rs50,
     BIKE_INFO_PARTS("yz125"), 0, 0},
};

// Array members can't be assigned as a whole, so vectors are written element by element; constexpr
// lets bike_info_make call this during compile-time evaluation.
static constexpr void bike_info_copy3(float *out, float x, float y, float z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// One record from its model, its class and the values all models share.
static constexpr bike_info bike_info_make(const bike_info_model &m)
{
    const bike_info_class &c = *m.engine_class;
    // Value-initialised, so a field not assigned below is zero or null rather than indeterminate,
    // which constant evaluation would reject.
    bike_info r{};
    r.name = m.name;
    r.engine_class = c.name;
    // The first braces are the axle position, in the same coordinates as the body positions below.
    // The frame decoder subtracts fork_lower_position from it to place the wheel on the fork: (0,
    // 1.09 - 1.77, 1.11 - 1.59) = (0, -0.68, -0.48).
    r.front_wheel = {{0, 1.09f, 1.11f}, 0.833333f, 0.333333f, 0.40625f, 0.5f, 0.15625f};
    r.rear_wheel = {{0, 1.04f, 6}, 0.75f, 0.333333f, 0.46875f, 0.5f, 0.3125f};
    // The positions of the bodies, pivot and axles share one origin, and the frame decoder uses
    // only their differences. The fork upper, for example, sits at (0, 2.9 - 1.98, 2.16 - 3.6) =
    // (0, 0.92, -1.44) from the frame body. Moving one point alone changes the pose of every part
    // placed from it.
    bike_info_copy3(r.frame_position, 0, 1.98f, 3.6f);
    r.frame_mass = c.frame_mass;
    bike_info_copy3(r.frame_sides, 0.833333f, 1.666667f, 1.666667f);
    bike_info_copy3(r.fork_upper_position, 0, 2.9f, 2.16f);
    bike_info_copy3(r.swingarm_position, 0, 1.34f, 4.99f);
    // The swingarm swings about this point: the decoder turns the arm (0, 1.34 - 1.58, 4.99 -
    // 4.17) = (0, -0.24, 0.82) about x by the hinge angle and adds it back to the pivot.
    bike_info_copy3(r.swingarm_pivot, 0, 1.58f, 4.17f);
    // Together with fork_upper_position this fixes the steering axis, upper minus lower = (0,
    // 1.13, 0.57), along which the fork also slides. The two points must stay apart, or there is
    // no axis.
    bike_info_copy3(r.fork_lower_position, 0, 1.77f, 1.59f);
    r.fork_leg_spacing = 0.833333f;
    r.fork_length = 3;
    r.fork_mass = c.fork_mass;
    r.fork_spring_min = c.fork_spring_min;
    r.fork_spring_max = c.fork_spring_max;
    r.fork_preload_min = 0;
    r.fork_preload_max = 0.083333f;
    // The gap shrinks as the setting grows, so the value at 0 is the larger one. The pair is named
    // by setting rather than min and max for that reason.
    r.fork_air_gap_at_0 = 0.416667f;
    r.fork_air_gap_at_1 = 0.25f;
    r.fork_compression = 60;
    r.fork_rebound = c.fork_rebound;
    // Scales byte 19 of a packed frame, whose slider range is [-fork_travel, 0]. With another
    // travel, frames already recorded decode to a different fork position.
    r.fork_travel = 1;
    r.swingarm_side_mass = c.swingarm_side_mass;
    r.shock_spring_min = c.shock_spring_min;
    r.shock_spring_max = c.shock_spring_max;
    r.shock_preload_min = 0;
    r.shock_preload_max = 0.0275f;
    r.shock_compression = 800;
    r.shock_rebound = c.shock_rebound;
    // Scales byte 18 of a packed frame in the same way: the hinge range is [-0.55, 0], so one step
    // of the byte is 0.55 / 255, about 0.0022 rad.
    r.swingarm_travel = 0.55f;
    r.shock_linkage[0] = 0.615385f;
    r.shock_linkage[1] = 0.615385f;
    r.primary_ratio = m.primary_ratio;
    r.countershaft_teeth = m.countershaft_teeth;
    r.rear_teeth = m.rear_teeth;
    // The source array has six entries, so BIKE_INFO_GEARS may not exceed six; constant evaluation
    // would stop the build on a read past the end.
    for (int i = 0; i < BIKE_INFO_GEARS; i++)
        r.gear_ratios[i] = m.gear_ratios[i];
    // Zero means "not given", so a model can't ask for an inertia of exactly zero this way.
    r.engine_inertia = m.engine_inertia != 0 ? m.engine_inertia : c.engine_inertia;
    r.clutch[0] = c.clutch[0];
    r.clutch[1] = c.clutch[1];
    r.closed_torque = c.closed_torque;
    r.full_torque = m.full_torque;
    r.shift_down_rpm = c.shift_down_rpm;
    r.shift_up_rpm = c.shift_up_rpm;
    // For rm125 this picks 13750 over the class's 12750, while cr125 holds 0 and gets 12750.
    r.rev_limit_rpm = m.rev_limit_rpm != 0 ? m.rev_limit_rpm : c.rev_limit_rpm;
    // Not a unit vector, its length being about 0.118. The format 4 decoder divides by the length
    // before using it, so only the direction counts there.
    bike_info_copy3(r.rider_axis, 0, 0.083333f, 0.083333f);
    bike_info_copy3(r.rider_position, 0, 4.5f, 4.12f);
    // Limits of the rider's offset along rider_axis, used by the format 4 decoder: byte 0 gives
    // -0.666667, byte 255 gives 0.5, and byte 128 gives -0.666667 + 128 / 255 x 1.166667, about
    // -0.081.
    r.rider_range[0] = -0.666667f;
    r.rider_range[1] = 0.5f;
    r.rider_mass = c.rider_mass;
    // Only the pointers are copied; the names are string literals, which live as long as the
    // program.
    for (int i = 0; i < BIKE_FILE_COUNT; i++)
        r.files[i] = m.files[i];
    bike_info_copy3(r.head, 0, 0.808383f, -0.943369f);
    // Index 0 of each pair is the side with negative x and index 1 its mirror image; y and z are
    // the same for both.
    for (int side = 0; side < 2; side++) {
        float s = side == 0 ? -1.0f : 1.0f;
        bike_info_copy3(r.shoulders[side], s * 0.556f, 0.580375f, -0.654514f);
        bike_info_copy3(r.hips[side], s * 0.269f, -0.570887f, 0.670607f);
        bike_info_copy3(r.grips[side], s * 1.097f, 1.145f, 0.753f);
        bike_info_copy3(r.foot_pegs[side], s * 0.6f, -0.557f, 0.584f);
    }
    r.upper_arm = 0.9f;
    r.forearm = 1.15f;
    r.thigh = 1.328f;
    r.shin = 1.701f;
    r.skeleton = bike_info_skeleton;
    return r;
}

// Built wholly at compile time, so the records are ready before any dynamic initialiser runs. The
// R list has to name every model: a missing entry would still compile and leave a zeroed record
// whose null name would reach strcmp in the lookup.
static constexpr bike_info bike_info_records[BIKE_INFO_MODELS] = {
#define R(i) bike_info_make(bike_info_models[i])
    R(0),  R(1),  R(2),  R(3),  R(4),  R(5),  R(6),  R(7),  R(8),  R(9),  R(10),
    R(11), R(12), R(13), R(14), R(15), R(16), R(17), R(18), R(19), R(20), R(21),
    R(22), R(23), R(24), R(25), R(26), R(27), R(28), R(29), R(30), R(31), R(32),
#undef R
};

// The extra last entry is the null that ends the lookup loops, which don't use the count. A null
// anywhere earlier would hide all the models behind it.
const bike_info *const bike_info_table[BIKE_INFO_MODELS + 1] = {
    &bike_info_records[0],  &bike_info_records[1],  &bike_info_records[2],
    &bike_info_records[3],  &bike_info_records[4],  &bike_info_records[5],
    &bike_info_records[6],  &bike_info_records[7],  &bike_info_records[8],
    &bike_info_records[9],  &bike_info_records[10], &bike_info_records[11],
    &bike_info_records[12], &bike_info_records[13], &bike_info_records[14],
    &bike_info_records[15], &bike_info_records[16], &bike_info_records[17],
    &bike_info_records[18], &bike_info_records[19], &bike_info_records[20],
    &bike_info_records[21], &bike_info_records[22], &bike_info_records[23],
    &bike_info_records[24], &bike_info_records[25], &bike_info_records[26],
    &bike_info_records[27], &bike_info_records[28], &bike_info_records[29],
    &bike_info_records[30], &bike_info_records[31], &bike_info_records[32],
    nullptr,
};

// ---------------------------------------------------------------------------
// Lookup

const bike_info *bike_info_find(const char *name)
{
    // strcmp needs a real string, so a null name counts as not found.
    if (!name)
        return nullptr;
    // Exact and case-sensitive: "crf250" alone finds nothing, because the stored names are
    // "crf250(2009)", "crf250(2008)" and "crf250(2007)".
    for (int i = 0; bike_info_table[i]; i++)
        if (strcmp(bike_info_table[i]->name, name) == 0)
            return bike_info_table[i];
    return nullptr;
}

// Returns the first model in table order whose name contains the part. "125" gives cr125. "250f"
// gives kx250f(2009), since the crf250(2009) before it has the letters in another order.
static const bike_info *bike_info_first_containing(const char *part)
{
    for (int i = 0; bike_info_table[i]; i++)
        if (strstr(bike_info_table[i]->name, part))
            return bike_info_table[i];
    return nullptr;
}

// Gives a usable record for any name, null included, and prints a message only when it had to
// substitute. The caller gets a pointer into the static table and must not free it.
const bike_info *bike_info_find_or_fallback(const char *name)
{
    const bike_info *info = bike_info_find(name);
    if (info)
        return info;
    // The empty string stands in for null because both strstr and the %s below need a valid
    // string.
    const char *requested = name ? name : "";
    info = bike_info_first_containing(strstr(requested, "125") ? "125" : "250f");
    // Reached only if no model name contains the part; the first table entry then keeps the result
    // from being null.
    if (!info)
        info = bike_info_table[0];
    // Large enough for the whole message: 43 fixed characters, two names cut to 20 each and the
    // terminator make 84 at most.
    char text[128];
    snprintf(text, sizeof text, "bike info for '%.20s' not found using '%.20s' instead", requested,
             info->name);
    msg_print(text);
    return info;
}

// ---------------------------------------------------------------------------
// Adjustment ranges in display units

static float bike_info_range_point(float minimum, float maximum, float x)
{
    // Written as a negated test so that a setting that is not a number also becomes 0; x < 0 would
    // let it through to the result.
    if (!(x > 0))
        x = 0;
    if (x > 1)
        x = 1;
    // Plain interpolation, so the first bound need not be the smaller one; the fork oil level
    // relies on this.
    return minimum + x * (maximum - minimum);
}

// For the 450f class a setting of 0 gives 376.303 x 0.000744082 = 0.28 and 1 gives 913.878 x
// 0.000744082 = 0.68. The factor is half the one used for the shock.
float bike_info_fork_spring_rate(const bike_info *info, float x)
{
    return bike_info_range_point(info->fork_spring_min, info->fork_spring_max, x) * 0.000744082f;
}

// The factor 304.8 turns feet into millimetres: the full setting is 0.083333 ft, or 25.4 mm.
float bike_info_fork_preload(const bike_info *info, float x)
{
    return bike_info_range_point(info->fork_preload_min, info->fork_preload_max, x) * 304.8f;
}

// Falls as the setting rises, from 0.416667 x 304.8 = 127 mm at 0 to 0.25 x 304.8 = 76.2 mm at 1.
float bike_info_fork_oil_level(const bike_info *info, float x)
{
    return bike_info_range_point(info->fork_air_gap_at_0, info->fork_air_gap_at_1, x) * 304.8f;
}

// For the 450f class the result runs from 2486.29 x 0.001488164 = 3.7 to 5174.16 x 0.001488164 =
// 7.7.
float bike_info_shock_spring_rate(const bike_info *info, float x)
{
    return bike_info_range_point(info->shock_spring_min, info->shock_spring_max, x) * 0.001488164f;
}

// Runs from 0 to 0.0275 x 304.8, about 8.4 mm.
float bike_info_shock_preload(const bike_info *info, float x)
{
    return bike_info_range_point(info->shock_preload_min, info->shock_preload_max, x) * 304.8f;
}

// A tooth count needs no conversion and has no adjustment range, so unlike the functions above
// this takes no setting.
float bike_info_front_sprocket(const bike_info *info)
{
    return info->countershaft_teeth;
}

float bike_info_rear_sprocket(const bike_info *info)
{
    return info->rear_teeth;
}
