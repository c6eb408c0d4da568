// maths.h: the length of one tick, clamping, small 3-vector helpers, the
// rotation matrix of a quaternion and the copies between ODE's vectors and
// float triples.
//
// Every helper keeps the type it is given: float stays float and double
// stays double, and each expression rounds in the order it is written (the
// build keeps -ffp-contract=off), so the simulation comes out the same to
// the bit wherever it runs. The type comes from the array (or, for the
// clamps, the value) argument; the other scalars convert to it.
//
// Vectors are three values, the result first: maths_sub(out, a, b) is
// out = a - b. The result may be one of the inputs. ODE's vectors are
// double[4] in this build (dReal is double); only the first three are used,
// so this header needs no ODE include.
#pragma once

#include <cmath>
#include <type_traits>

// One fixed tick of the simulation: 128 ticks a second. The float one is for
// single-precision arithmetic, where a double would widen the expression.
constexpr double maths_tick_seconds = 1.0 / 128.0;
constexpr float maths_tick_seconds_f = 1.0f / 128.0f;

// ---------------------------------------------------------------------------
// Clamping

// v held in lo..hi. A NaN comes back as it went in.
template <typename T> inline T maths_clamp(T v, std::type_identity_t<T> lo, std::type_identity_t<T> hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// v held in lo..hi, and a NaN becomes lo: for values that must end up in
// range whatever comes in.
template <typename T> inline T maths_clamp_or_low(T v, std::type_identity_t<T> lo, std::type_identity_t<T> hi)
{
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// ---------------------------------------------------------------------------
// 3-vectors

template <typename T> inline void maths_set(T out[3], std::type_identity_t<T> x, std::type_identity_t<T> y,
                                            std::type_identity_t<T> z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

template <typename T> inline void maths_copy(T out[3], const T a[3])
{
    out[0] = a[0];
    out[1] = a[1];
    out[2] = a[2];
}

template <typename T> inline T maths_dot(const T a[3], const T b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <typename T> inline void maths_cross(T out[3], const T a[3], const T b[3])
{
    T x = a[1] * b[2] - a[2] * b[1];
    T y = a[2] * b[0] - a[0] * b[2];
    T z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

template <typename T> inline void maths_sub(T out[3], const T a[3], const T b[3])
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

// out = a + b s
template <typename T> inline void maths_add_scaled(T out[3], const T a[3], const T b[3], std::type_identity_t<T> s)
{
    out[0] = a[0] + b[0] * s;
    out[1] = a[1] + b[1] * s;
    out[2] = a[2] + b[2] * s;
}

template <typename T> inline T maths_length(const T a[3])
{
    return std::sqrt(maths_dot(a, a));
}

// The normalising helpers differ in what a zero vector does and in how they
// divide. Dividing each component by the length and multiplying by its
// reciprocal differ in the last bit; each caller keeps the one its numbers
// were made with.

// v divided by its length; a zero (or NaN) vector is left as it is.
// Returns the length v had.
template <typename T> inline T maths_normalise(T v[3])
{
    T length = maths_length(v);
    if (length > 0) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
    return length;
}

// v times the reciprocal of its length; a zero (or NaN) vector is left as it
// is. Returns the length v had.
template <typename T> inline T maths_normalise_recip(T v[3])
{
    T length = maths_length(v);
    if (length > 0) {
        T inv = 1 / length;
        v[0] *= inv;
        v[1] *= inv;
        v[2] *= inv;
    }
    return length;
}

// v divided by its length; a zero or non-finite vector becomes the fallback
// direction instead. Returns the length v had, 0 when it took the fallback.
template <typename T> inline T maths_normalise_or(T v[3], const T fallback[3])
{
    T length = maths_length(v);
    if (!(length > 0) || !std::isfinite(length)) {
        maths_copy(v, fallback);
        return 0;
    }
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return length;
}

// v times the reciprocal of its length; a zero or non-finite vector becomes
// the fallback direction instead. Returns the length v had, 0 when it took
// the fallback.
template <typename T> inline T maths_normalise_recip_or(T v[3], const T fallback[3])
{
    T length = maths_length(v);
    if (!(length > 0) || !std::isfinite(length)) {
        maths_copy(v, fallback);
        return 0;
    }
    T inv = 1 / length;
    v[0] *= inv;
    v[1] *= inv;
    v[2] *= inv;
    return length;
}

// out = a divided by its length; a vector no longer than 1e-20, or one
// that is not a number, gives zero.
inline void maths_unit(float out[3], const float a[3])
{
    float length = maths_length(a);
    for (int i = 0; i < 3; i++)
        out[i] = length > 1e-20f ? a[i] / length : 0.0f;
}

// ---------------------------------------------------------------------------
// Rotations

// The row-major rotation matrix of the unit quaternion w + xi + yj + zk.
template <typename T>
inline void maths_quat_to_matrix(T m[9], std::type_identity_t<T> w, std::type_identity_t<T> x,
                                 std::type_identity_t<T> y, std::type_identity_t<T> z)
{
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

// The rotation matrix of a quaternion stored w, x, y, z (ODE's order) and of
// any length: it is normalised first, and a zero or non-finite one stands
// for no rotation.
inline void maths_quat_to_matrix(double m[9], const double q[4])
{
    double l2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    double w = 1, x = 0, y = 0, z = 0;
    if (std::isfinite(l2) && l2 > 0) {
        double l = std::sqrt(l2);
        w = q[0] / l;
        x = q[1] / l;
        y = q[2] / l;
        z = q[3] / l;
    }
    maths_quat_to_matrix(m, w, x, y, z);
}

// ---------------------------------------------------------------------------
// ODE vectors

// The first three values of an ODE vector (dVector3, or a const dReal *
// from ODE), rounded to float.
inline void maths_from_ode(float out[3], const double *v)
{
    out[0] = (float)v[0];
    out[1] = (float)v[1];
    out[2] = (float)v[2];
}

// A float triple into the first three values of an ODE vector.
inline void maths_to_ode(double *out, const float v[3])
{
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}
