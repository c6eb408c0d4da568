// autopilot_traffic.cpp: computer riders looking at the bikes on the
// stretch of path they are about to ride.
//
// Every tick the driver measures the next stretch of its path (two seconds
// of travel, at least 25 ft) and finds the bikes inside a corridor around
// it. A bike that is down, or nearly stopped, is passed: the rider moves
// its aim aside by just enough to clear it, slowly enough to make the move.
// A moving bike that is slower along the path is followed: the rider keeps
// to a speed from which it can still brake to the other's speed a few feet
// behind it. A rider coming back to its path from off it waits while a bike
// riding the path is about to go by the point it aims at.
//
// The offset is the rider's own state (bike::autopilot.traffic_offset,
// feet to the right of the path); it moves at a limited rate, so the aim
// never jumps.
#include "race/autopilot.h"

#include <cmath>

#include "platform/maths.h"
#include "race/lines.h"
#include "race/race.h"
#include "world/bike.h"

enum { TRAFFIC_POINTS = 24 };

static const float traffic_corridor = 3.5f;      // half width (ft) around the path for a riding bike
static const float traffic_corridor_down = 6.0f; // a rider who is down lies across more
static const float traffic_clear = 3.5f;         // lateral room (ft) kept from a bike passed
static const float traffic_clear_down = 6.0f;
static const float traffic_offset_max = 7.0f;    // the most the aim moves aside (ft)
static const float traffic_offset_rate = 6.0f;   // ft/s the aim moves aside or back
static const float traffic_brake = 10.0f;        // ft/s^2 the rider plans to brake with
static const float traffic_gap = 8.0f;           // ft kept behind a bike followed
static const float traffic_side_accel = 8.0f;    // ft/s^2 of sideways acceleration for a pass
static const float traffic_stopped = 8.0f;       // ft/s: below this a riding bike is passed, not followed
static const float traffic_join_time = 1.5f;     // s: a bike this close to the joining point blocks it

// The stretch ahead: the bike's own position, then path points, with the
// distance along the stretch of each.
struct traffic_stretch {
    float x[TRAFFIC_POINTS + 1], z[TRAFFIC_POINTS + 1], s[TRAFFIC_POINTS + 1];
    int count;
};

static void traffic_build_stretch(const bike *b, float p, float length, traffic_stretch *out)
{
    const bike_autopilot &ap = b->autopilot;
    const lines_point *P = (const lines_point *)ap.path.data;
    const dReal *pos = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    out->x[0] = (float)pos[0];
    out->z[0] = (float)pos[2];
    out->s[0] = 0;
    out->count = 1;
    for (int i = (int)p + 1; i < ap.path.count && out->count <= TRAFFIC_POINTS; i++) {
        int k = out->count;
        float dx = P[i].x - out->x[k - 1], dz = P[i].z - out->z[k - 1];
        float d = sqrtf(dx * dx + dz * dz);
        if (d < 0.25f)
            continue;
        out->x[k] = P[i].x;
        out->z[k] = P[i].z;
        out->s[k] = out->s[k - 1] + d;
        out->count++;
        if (out->s[k] >= length)
            break;
    }
}

// Where (x, z) lies against the stretch: distance along it, signed side
// (positive to the right of the direction of travel), and the unit tangent
// there. 0 when the stretch has no segment.
static int traffic_project(const traffic_stretch *st, float x, float z, float *along, float *side, float t[2])
{
    float best = INFINITY;
    for (int i = 0; i + 1 < st->count; i++) {
        float ax = st->x[i], az = st->z[i];
        float ex = st->x[i + 1] - ax, ez = st->z[i + 1] - az;
        float len = st->s[i + 1] - st->s[i];
        float tx = ex / len, tz = ez / len;
        float u = maths_clamp((x - ax) * tx + (z - az) * tz, 0.0f, len);
        float px = ax + u * tx, pz = az + u * tz;
        float d2 = (x - px) * (x - px) + (z - pz) * (z - pz);
        if (d2 < best) {
            best = d2;
            *along = st->s[i] + u;
            *side = (x - ax) * -tz + (z - az) * tx;
            t[0] = tx;
            t[1] = tz;
        }
    }
    return best < INFINITY;
}

static int traffic_is_down(const bike *o)
{
    return o->crash_counter > 0;
}

struct traffic_obstacle {
    float along, side, clear, speed;
    int pass; // 1: passed (down or stopped), 0: followed
};

// The lateral aim (ft, right positive) nearest to 0 that clears every bike
// to be passed; 0 with *ok = 0 when none within the allowed offset does.
static float traffic_pick_offset(const traffic_obstacle *obs, int n, int *ok)
{
    float candidates[1 + 2 * 8];
    int c = 0;
    candidates[c++] = 0;
    for (int i = 0; i < n && c + 2 <= (int)(sizeof candidates / sizeof candidates[0]); i++)
        if (obs[i].pass) {
            candidates[c++] = obs[i].side - obs[i].clear;
            candidates[c++] = obs[i].side + obs[i].clear;
        }
    float best = 0;
    *ok = 0;
    for (int k = 0; k < c; k++) {
        float o = candidates[k];
        if (fabsf(o) > traffic_offset_max)
            continue;
        int clear = 1;
        for (int i = 0; i < n && clear; i++)
            if (obs[i].pass && fabsf(o - obs[i].side) < obs[i].clear - 1e-3f)
                clear = 0;
        if (clear && (!*ok || fabsf(o) < fabsf(best))) {
            best = o;
            *ok = 1;
        }
    }
    return best;
}

float autopilot_traffic_ahead(bike *b, float v, float p, float target)
{
    bike_autopilot &ap = b->autopilot;
    float length = fmaxf(25.0f, 2 * v);
    traffic_stretch st;
    traffic_build_stretch(b, p, length, &st);
    const dReal *pos = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);

    traffic_obstacle obs[8];
    int n = 0;
    float reach = st.s[st.count - 1] + traffic_corridor_down;
    for (int s = 0; s < RACE_SLOTS && st.count >= 2; s++) {
        const bike *o = race_slot_bike[s];
        if (!o || o == b || !o->bodies[BIKE_BODY_FRAME])
            continue;
        const dReal *q = dBodyGetPosition(o->bodies[BIKE_BODY_FRAME]);
        float dx = (float)(q[0] - pos[0]), dz = (float)(q[2] - pos[2]);
        if (dx * dx + dz * dz > reach * reach)
            continue;
        float along = 0, side = 0, t[2] = {1, 0};
        if (!traffic_project(&st, (float)q[0], (float)q[2], &along, &side, t))
            continue;
        int down = traffic_is_down(o);
        if (along < 1 || fabsf(side) > (down ? traffic_corridor_down : traffic_corridor))
            continue;
        const dReal *w = dBodyGetLinearVel(o->bodies[BIKE_BODY_FRAME]);
        float speed = fmaxf(0.0f, (float)(w[0] * t[0] + w[2] * t[1]));
        if (down)
            speed = 0;
        if (speed >= v - 0.5f)
            continue; // not closing
        traffic_obstacle ob = {along, side, down ? traffic_clear_down : traffic_clear, speed,
                               down || speed < traffic_stopped};
        if (n < 8) {
            obs[n++] = ob;
        } else {
            int far = 0;
            for (int i = 1; i < n; i++)
                if (obs[i].along > obs[far].along)
                    far = i;
            if (ob.along < obs[far].along)
                obs[far] = ob;
        }
    }

    int ok = 1;
    float want = traffic_pick_offset(obs, n, &ok);
    float limit = target;
    for (int i = 0; i < n; i++) {
        const traffic_obstacle &ob = obs[i];
        int passed = ob.pass && ok;
        if (passed) {
            // Slow enough to move across by what is still missing.
            float missing = fabsf(want - ap.traffic_offset);
            if (missing > 0.25f)
                limit = fminf(limit, fmaxf(traffic_stopped, ob.along * sqrtf(traffic_side_accel / (4 * missing))));
        } else {
            float room = fmaxf(0.0f, ob.along - traffic_gap);
            limit = fminf(limit, sqrtf(ob.speed * ob.speed + 2 * traffic_brake * room));
        }
    }
    if (!ok)
        want = 0;
    float step = traffic_offset_rate * (float)maths_tick_seconds;
    ap.traffic_offset += maths_clamp(want - ap.traffic_offset, -step, step);
    return limit;
}

int autopilot_traffic_join_blocked(const bike *b, const float G[3])
{
    const dReal *pos = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    float gx = G[0] - (float)pos[0], gz = G[2] - (float)pos[2];
    if (gx * gx + gz * gz < 4 * 4)
        return 0; // on the path already: the others see this bike
    for (int s = 0; s < RACE_SLOTS; s++) {
        const bike *o = race_slot_bike[s];
        if (!o || o == b || !o->bodies[BIKE_BODY_FRAME] || traffic_is_down(o))
            continue;
        // Another rider on its way back to the line waits for traffic too:
        // two of them waiting for each other would wait for ever.
        if (o->autopilot.personality != 0 && o->autopilot.recovery != 0)
            continue;
        const dReal *q = dBodyGetPosition(o->bodies[BIKE_BODY_FRAME]);
        const dReal *w = dBodyGetLinearVel(o->bodies[BIKE_BODY_FRAME]);
        float dx = G[0] - (float)q[0], dz = G[2] - (float)q[2];
        float d = sqrtf(dx * dx + dz * dz);
        float speed = sqrtf((float)(w[0] * w[0] + w[2] * w[2]));
        if (speed < traffic_stopped || d > speed * traffic_join_time + 4)
            continue;
        // Heading for the point (within 45 degrees), or already on it.
        if (d < 4 || (float)(w[0] * dx + w[2] * dz) > 0.7f * speed * d)
            return 1;
    }
    return 0;
}
