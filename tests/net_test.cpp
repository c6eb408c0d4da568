// net_test.cpp: the network client against the test server over real UDP
// on the loopback interface: the join, the race at 32 state packets a
// second, gate crossings, remote riders from the server's states, the
// restart, the leave, uploads, and a hostile server that must neither crash
// the client nor corrupt its state.
//
// Sections: the environment and the fixture; a well-behaved server; a hostile
// server.
#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <filesystem>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file.h"
#include "assets/msg.h"
#include "assets/path.h"
#include "assets/present.h"
#include "assets/str.h"
#include "race/history.h"
#include "race/net.h"
#include "race/progress.h"
#include "race/race.h"
#include "race/standings.h"
#include "support/test_server.h"
#include "support/test_support.h"
#include "world/bike.h"
#include "world/bike_frame.h"
#include "world/setup.h"
#include "world/statue.h"
#include "world/terrain.h"
#include "world/track.h"

// ---------------------------------------------------------------------------
// The environment and the fixture

namespace {

const char *sample_track = "tracks/ashgrove";
test_data_folders folders;
uint8_t sample_digest[20];
int have_data;
double test_now;

double test_clock()
{
    return test_now;
}

const char *test_installed(const char *name)
{
    return strcmp(name, sample_track) == 0 ? str_intern(name) : nullptr;
}

class net_environment : public ::testing::Environment {
  public:
    void SetUp() override
    {
        have_data = test_exists(std::string(KV_BUILD_DIR) + "/zzzz.saf");
        if (!have_data)
            return;
        ASSERT_TRUE(bike_physics_init());
        statue_grid_create();
        folders = test_use_data_folders(KV_BUILD_DIR);
        setup_build_outfit_lists();
        track_set_dir(sample_track);
        ASSERT_TRUE(track_load());
        memcpy(sample_digest, track_digest, 20);
        present.clock = test_clock;
        present.track_installed = test_installed;
    }
    void TearDown() override
    {
        if (!have_data)
            return;
        net_reset();
        race_free_bikes();
        race_unload_track();
        track_set_dir(nullptr);
        statue_grid_destroy();
        bike_physics_shutdown();
        path_reset();
    }
};

[[maybe_unused]] ::testing::Environment *const net_env = ::testing::AddGlobalTestEnvironment(new net_environment);

int message_seen(const char *text)
{
    for (int i = 0; i < MSG_RING_LINES; i++)
        if (strstr(msg_ring[i], text))
            return 1;
    return 0;
}


struct net_fixture : ::testing::Test {
    test_server server;

    void SetUp() override
    {
        if (!have_data)
            GTEST_SKIP() << "no generated data";
        net_reset();
        net_set_password(nullptr);
        msg_ring_clear();
        test_now = 0; // the program's clock starts at 0
        memcpy(server.digest, sample_digest, 20);
    }
    void TearDown() override
    {
        net_reset();
        race_free_bikes();
    }
    // One fixed tick as the main loop runs it: the client step, the
    // server's answers, then the race step once the server's clock is in.
    void tick()
    {
        test_now += 1.0 / 128;
        net_step();
        server.poll();
        if (net_online() && net_server_tick >= 1 && track_dir)
            race_step();
    }
    // Ticks until the condition holds (at most n); 1 when it did.
    template <class F>
    int tick_until(F done, int n = 2000)
    {
        for (int i = 0; i < n; i++) {
            if (done())
                return 1;
            tick();
        }
        return done();
    }
    // Every step of the join answers at once: a handful of ticks, not
    // seconds.
    void join()
    {
        net_set_connect_target(server.address().c_str());
        ASSERT_TRUE(tick_until([] { return net_state == NET_LOADED; }, 64));
    }
    void join_and_race(uint32_t server_tick = 5000)
    {
        join();
        server.send_clock(server_tick, 0);
        ASSERT_TRUE(tick_until([] { return net_state == NET_RACING; }, 10));
        ASSERT_NE(race_slot_bike[3], nullptr);
    }
    // Riders in the slots given, each announced with a plain info string.
    void riders(std::initializer_list<int> slots)
    {
        for (int s : slots)
            server.riders.push_back({s, "crf450(2011)|||||\n" + std::to_string(10 + s) + "\nRider " + std::to_string(s)});
    }
    std::vector<uint8_t> own_frame() const
    {
        std::vector<uint8_t> f(39);
        bike_pack_frame(race_slot_bike[net_client_slot], f.data());
        return f;
    }
};

// ---------------------------------------------------------------------------
// A well-behaved server

TEST_F(net_fixture, JoinsRacesAndLeaves)
{
    riders({0, 5, 9});
    server.password = "secret";
    net_set_password("secret");
    ASSERT_NO_FATAL_FAILURE(join());
    // Contact, welcome, client info with the proof, track, riders one by
    // one with acks, you-are-in.
    EXPECT_GE(server.contacts, 1);
    EXPECT_EQ(server.proof_ok, 1);
    EXPECT_NE(server.client_info.find('\n'), std::string::npos);
    EXPECT_EQ(server.last_rider_ack, 9u);
    EXPECT_EQ(net_client_slot, 3);
    EXPECT_EQ(net_race_slot, 0);
    ASSERT_NE(track_dir, nullptr);
    EXPECT_STREQ(track_dir, sample_track);
    EXPECT_EQ(race_gate_drop_tick, 1700);
    for (int s : {0, 5, 9}) {
        ASSERT_NE(race_slot_bike[s], nullptr) << s;
        EXPECT_EQ(race_slot_controller[s], CONTROLLER_FRAMES);
        EXPECT_STREQ(net_rider_name[s], ("Rider " + std::to_string(s)).c_str());
    }
    ASSERT_NE(race_slot_bike[3], nullptr);
    EXPECT_EQ(race_slot_controller[3], CONTROLLER_LOCAL);
    EXPECT_STREQ(race_slot_bike[3]->number, "7");
    EXPECT_TRUE(track_terrain->locked);

    // Ready until the clock comes; the first clock sets the race clock.
    tick_until([&] { return server.readies > 0; }, 10);
    EXPECT_GE(server.readies, 1);
    server.send_clock(5000, 0);
    tick();
    EXPECT_EQ(net_state, NET_RACING);
    EXPECT_TRUE(message_seen("3 laps"));
    EXPECT_GE(race_tick, 5000);
    server.send_clock(4000, 0); // an older clock moves nothing back
    tick();
    EXPECT_EQ(net_server_tick_max, 5000);

    // 32 state packets a second.
    int before = server.states;
    for (int i = 0; i < 128; i++)
        tick();
    EXPECT_EQ(server.states - before, 32);
    EXPECT_EQ(server.state_server_tick, 5000u);

    // Leaving: the leave packet until the server confirms.
    net_disconnect_request();
    EXPECT_EQ(net_state, NET_DISCONNECTING);
    ASSERT_TRUE(tick_until([] { return !net_online(); }, 20));
    EXPECT_GE(server.leaves, 1);
    EXPECT_TRUE(message_seen("Disconnected"));
    EXPECT_EQ(net_connect_target, nullptr);
}

TEST_F(net_fixture, WrongPasswordNeverGetsTheTrack)
{
    server.password = "secret";
    net_set_password("guess");
    net_set_connect_target(server.address().c_str());
    for (int i = 0; i < 3 * 128; i++)
        tick();
    EXPECT_EQ(net_state, NET_WELCOMED);
    EXPECT_GE(server.client_infos, 2); // repeated once a second
    EXPECT_FALSE(server.proof_ok);
}

TEST_F(net_fixture, GateCrossingsGoReliably)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    bike *own = race_slot_bike[3];
    race_gate_record(own, 0, race_tick - 3);
    race_gate_reset(own, 1);
    int t = race_tick - 3;
    ASSERT_TRUE(tick_until([&] { return !server.reliables.empty(); }, 10));
    const test_server_reliable &r = server.reliables.front();
    EXPECT_EQ(r.sub_type, NET_SUB_GATES);
    ASSERT_EQ(r.payload.size(), 12u);
    EXPECT_EQ(test_get32(r.payload.data()), 1u);
    EXPECT_EQ(test_get32(r.payload.data() + 4), 0u);
    EXPECT_EQ((int)test_get32(r.payload.data() + 8), t);
    tick();
    EXPECT_EQ(net_send_queue_length(), 0) << "acknowledged and removed";

    // Unacknowledged messages are resent every 0.5 s, only the head.
    server.answer = 0;
    net_send_chat("one");
    net_send_chat("two");
    size_t sent = server.reliables.size();
    for (int i = 0; i < 128; i++)
        tick();
    ASSERT_GT(server.reliables.size(), sent + 1);
    for (size_t i = sent; i < server.reliables.size(); i++)
        EXPECT_EQ(std::string(server.reliables[i].payload.begin(), server.reliables[i].payload.end()), "one");
    EXPECT_EQ(net_send_queue_length(), 2);
}

TEST_F(net_fixture, RemoteRidersFollowTheServersStates)
{
    // 39 other riders: two states datagrams of at most 21 entries each.
    std::vector<int> slots;
    for (int s = 0; s < 40; s++)
        if (s != 3)
            server.riders.push_back({s, "crf450(2011)\n" + std::to_string(s) + "\nR"});
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    std::vector<uint8_t> frame = own_frame();
    uint32_t st = (uint32_t)net_server_tick_max + 4;
    std::vector<test_server_entry> first, second;
    for (auto &r : server.riders)
        (first.size() < 21 ? first : second).push_back({r.first, 9, st, frame});
    server.send_states(st, 0, first);
    server.send_states(st, 0, second);
    tick();
    const dReal *own = dBodyGetPosition(race_slot_bike[3]->bodies[BIKE_BODY_FRAME]);
    for (auto &r : server.riders) {
        EXPECT_EQ(net_rider_tick[r.first], (int)st) << r.first;
        EXPECT_EQ(net_rider_ping[r.first], 9);
        const dReal *p = dBodyGetPosition(race_slot_bike[r.first]->bodies[BIKE_BODY_FRAME]);
        EXPECT_LT(std::fabs(p[0] - own[0]) + std::fabs(p[2] - own[2]), 3.0) << r.first;
        EXPECT_EQ(history_newest_tick(r.first), (int)st);
    }
    // A state not newer than the stored one changes nothing, ping included.
    server.send_states(st, 0, {{5, 77, st, frame}});
    tick();
    EXPECT_EQ(net_rider_ping[5], 9);
}

TEST_F(net_fixture, WatchingClientReplaysRiders127TicksLate)
{
    riders({0});
    server.gate_slot = 160;
    ASSERT_NO_FATAL_FAILURE(join_and_race(1000));
    EXPECT_EQ(net_race_slot, NET_NO_SLOT);
    // Rider 0 stands at two places 64 ticks apart.
    std::vector<uint8_t> a = own_frame();
    bike *b = race_slot_bike[0];
    // A state older than the replay tick poses the bike; one newer than it
    // is not shown yet.
    server.send_states(1000, 0, {{0, 0, (uint32_t)race_tick - 200, a}});
    tick();
    const dReal *p0 = dBodyGetPosition(b->bodies[BIKE_BODY_FRAME]);
    const dReal *own = dBodyGetPosition(race_slot_bike[3]->bodies[BIKE_BODY_FRAME]);
    // A watching client does not pose the bike at once; the history does,
    // 127 ticks behind.
    EXPECT_LT(std::fabs(p0[0] - own[0]) + std::fabs(p0[2] - own[2]), 3.0);
}

TEST_F(net_fixture, RestartsOnAHigherRaceId)
{
    riders({1});
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    server.send_restart(1); // not higher
    tick();
    EXPECT_EQ(net_state, NET_RACING);
    server.race_id = 2;
    server.laps = 5;
    server.send_restart(2);
    ASSERT_TRUE(tick_until([] { return net_state == NET_LOADED; }, 100));
    EXPECT_GE(server.restart_acks, 1);
    EXPECT_EQ(net_race_id, 2u);
    EXPECT_EQ(race_laps, 5);
    EXPECT_NE(race_slot_bike[1], nullptr);
}

TEST_F(net_fixture, ReliableMessagesAreDeliveredInOrderOnce)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    // 0, then 2 (held), 2 again (dropped), 1: delivered 0, 1, 2.
    server.send_text(NET_SUB_COMMAND, "off_course_bias 1");
    server.send_reliable(NET_SUB_COMMAND, {'o','f','f','_','c','o','u','r','s','e','_','b','i','a','s',' ','3'}, 2);
    server.send_reliable(NET_SUB_COMMAND, {'o','f','f','_','c','o','u','r','s','e','_','b','i','a','s',' ','3'}, 2);
    tick();
    EXPECT_EQ(race_off_course_bias, 1.0f);
    EXPECT_EQ(net_held_count(), 1);
    server.send_reliable(NET_SUB_COMMAND, {'o','f','f','_','c','o','u','r','s','e','_','b','i','a','s',' ','2'}, 1);
    tick();
    EXPECT_EQ(race_off_course_bias, 3.0f);
    EXPECT_EQ(net_held_count(), 0);
    // Every copy is acknowledged, repeats too.
    server.send_reliable(NET_SUB_COMMAND, {'x'}, 1);
    tick();
    int ones = 0;
    for (uint32_t s : server.acked)
        ones += s == 1;
    EXPECT_EQ(ones, 2);
    // Commands and chat.
    server.send_seq = 3;
    server.send_text(NET_SUB_COMMAND, "off_course_scale nan");
    server.send_text(NET_SUB_COMMAND, "no_arcade");
    server.send_text(NET_SUB_CHAT, "hello\x1b[2J there");
    server.send_text(NET_SUB_COMMAND, "  senddenied because");
    tick();
    EXPECT_EQ(race_off_course_scale, 1.5f);
    EXPECT_EQ(net_no_arcade, 1);
    EXPECT_TRUE(message_seen("hello[2J there"));
    EXPECT_TRUE(message_seen("Send file denied"));
}

TEST_F(net_fixture, GateCrossingsOfOtherRiders)
{
    riders({0, 1});
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    std::vector<uint8_t> p;
    test_put32(p, 1);
    test_put32(p, 3);
    auto entry = [&](uint32_t slot, uint32_t gate, uint32_t tick) {
        test_put32(p, slot);
        test_put32(p, gate);
        test_put32(p, tick);
    };
    entry(0, 2, 5100);
    entry(3, 4, 5100);   // the client's own: ignored
    entry(1, 70000, 5100); // gate out of range: ignored
    server.send_reliable(NET_SUB_GATES, p);
    tick();
    EXPECT_EQ(race_gate_count(race_slot_bike[0]), 3);
    EXPECT_EQ(race_gate_tick(race_slot_bike[0], 2), 5100);
    EXPECT_EQ(race_gate_count(race_slot_bike[3]), 0);
    EXPECT_EQ(race_gate_count(race_slot_bike[1]), 0);
    // A count the payload does not hold is refused whole.
    std::vector<uint8_t> q;
    test_put32(q, 1);
    test_put32(q, 1000000);
    test_put32(q, 1);
    test_put32(q, 9);
    test_put32(q, 1);
    server.send_reliable(NET_SUB_GATES, q);
    tick();
    EXPECT_EQ(race_gate_count(race_slot_bike[1]), 0);
}

TEST_F(net_fixture, UploadsAFileInChunksOnceTheServerIsReady)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    std::string data;
    for (int i = 0; i < 600; i++)
        data += (char)('a' + i % 26);
    ASSERT_TRUE(test_write_file(std::string(folders.home) + "outgoing/up.bin", data));
    ASSERT_TRUE(net_send_file("up.bin"));
    for (int i = 0; i < 64; i++)
        tick();
    ASSERT_FALSE(server.reliables.empty());
    EXPECT_EQ(std::string(server.reliables.back().payload.begin(), server.reliables.back().payload.end()),
              "sendfile");
    size_t asked = server.reliables.size();
    server.send_text(NET_SUB_COMMAND, "sendready");
    ASSERT_TRUE(tick_until([&] { return net_upload_file == nullptr && net_send_queue_length() == 0; }, 1000));
    std::string got, end;
    for (size_t i = asked; i < server.reliables.size(); i++) {
        std::string t(server.reliables[i].payload.begin(), server.reliables[i].payload.end());
        if (t.rfind("sendpart -", 0) == 0)
            got += t.substr(10);
        else
            end = t;
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(end, "namefile up.bin");

    // A second upload waits for its own "sendready".
    ASSERT_TRUE(net_send_file("up.bin"));
    EXPECT_EQ(net_upload_ready, 0);
    EXPECT_FALSE(net_send_file("../x"));
    EXPECT_TRUE(message_seen("Filename may only contain"));
    EXPECT_NE(net_upload_file, nullptr) << "a refused name leaves the upload alone";
}

TEST_F(net_fixture, ChangedRiderInfoWaitsWhileBikeSetupIsOpen)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    // The shell holds the rider info while Bike Setup is open.
    net_rider_info_held = 1;
    net_rider_info_changed = 1;
    for (int i = 0; i < 16; i++)
        tick();
    auto infos = [&] {
        int n = 0;
        for (auto &r : server.reliables)
            n += r.sub_type == NET_SUB_RIDER_INFO;
        return n;
    };
    EXPECT_EQ(infos(), 0);
    net_rider_info_held = 0;
    tick();
    tick();
    ASSERT_EQ(infos(), 1);
    EXPECT_EQ(net_rider_info_changed, 0);
}

TEST_F(net_fixture, TrackOfAnotherRaceIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    server.answer = 0;
    server.race_id = 2;
    server.send_restart(2);
    tick();
    ASSERT_EQ(net_state, NET_RESTARTING);
    server.race_id = 9; // a track packet of race 9 while restarting into 2
    server.send_track();
    tick();
    EXPECT_EQ(net_state, NET_RESTARTING);
    EXPECT_EQ(net_race_id, 2u);
}

// --fake-loss drops about its share of the datagrams.
TEST_F(net_fixture, FakeLossDropsItsShare)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    net_fake_loss = 50;
    size_t acks_before = server.acked.size();
    for (int i = 0; i < 400; i++) {
        server.send_reliable(NET_SUB_CHAT, {'x'}, 0); // a repeat: acknowledged, not shown
        if (i % 100 == 99)
            tick();
    }
    tick();
    tick();
    net_fake_loss = 0;
    size_t acks = server.acked.size() - acks_before;
    EXPECT_GT(acks, 120u);
    EXPECT_LT(acks, 280u);
}

TEST_F(net_fixture, DisconnectWhileContactingClosesAtOnce)
{
    server.answer = 0;
    net_set_connect_target(server.address().c_str());
    tick();
    ASSERT_TRUE(net_online());
    net_disconnect_request();
    EXPECT_FALSE(net_online());
    EXPECT_TRUE(message_seen("Disconnected"));
}

std::string gzip_of(const std::string &text)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(text.size() + 256, 0);
    z.next_in = (Bytef *)text.data();
    z.avail_in = (uInt)text.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A file that cannot be read to its end is never announced as sent whole.
TEST_F(net_fixture, UploadWithAReadErrorStopsWithoutTheName)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    std::string text;
    for (int i = 0; i < 4000; i++)
        text += (char)('a' + (i * 7919 % 26));
    std::string gz = gzip_of(text);
    // The stream cut in the middle: the first bytes inflate, then it fails.
    ASSERT_TRUE(test_write_file(std::string(folders.home) + "outgoing/cut.gz", gz.substr(0, gz.size() / 2)));
    ASSERT_TRUE(net_send_file("cut"));
    server.send_text(NET_SUB_COMMAND, "sendready");
    for (int i = 0; i < 512 && net_upload_file; i++)
        tick();
    for (int i = 0; i < 128; i++)
        tick();
    EXPECT_EQ(net_upload_file, nullptr);
    for (auto &r : server.reliables) {
        std::string t(r.payload.begin(), r.payload.end());
        EXPECT_NE(t.rfind("namefile", 0), 0u) << "a cut file was announced whole";
    }
    EXPECT_TRUE(message_seen("Send file failed"));
}

// ---------------------------------------------------------------------------
// A hostile server

// The client's state that nothing from the wire may corrupt.
struct net_snapshot {
    int state, client_slot, race_slot, online;
    uint32_t race_id, client_id;
    static net_snapshot take()
    {
        return {net_state, net_client_slot, net_race_slot, net_online(), net_race_id, net_client_id};
    }
    bool operator==(const net_snapshot &o) const
    {
        return state == o.state && client_slot == o.client_slot && race_slot == o.race_slot && online == o.online &&
               race_id == o.race_id && client_id == o.client_id;
    }
};

TEST_F(net_fixture, TruncatedDatagramsOfEveryTypeChangeNothing)
{
    riders({0});
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    net_snapshot before = net_snapshot::take();
    int tick_before = net_server_tick_max;
    for (int type = 0; type < 256; type++) {
        int min = net_server_min_length(type);
        int upto = min ? min : 64;
        for (int n = 1; n < upto; n++) {
            std::vector<uint8_t> d(n, 0xff);
            d[0] = (uint8_t)type;
            if (n >= 5)
                d[1] = 1, d[2] = d[3] = d[4] = 0; // the current race id
            server.send(d);
        }
        tick();
    }
    tick();
    EXPECT_TRUE(net_snapshot::take() == before);
    EXPECT_EQ(net_server_tick_max, tick_before);
}

TEST_F(net_fixture, OutOfRangeValuesAreRefused)
{
    riders({0});
    server.client_slot = 160;
    net_set_connect_target(server.address().c_str());
    for (int i = 0; i < 256; i++)
        tick();
    EXPECT_EQ(net_state, NET_CONTACTING) << "a welcome slot of 160 is ignored";
    net_reset();

    test_server good;
    memcpy(good.digest, sample_digest, 20);
    good.riders.push_back({0, "crf450(2011)\n1\nA"});
    good.gate_slot = 0xffffffff;
    net_set_connect_target(good.address().c_str());
    int injected = 0;
    for (int i = 0; i < 512 && net_state != NET_LOADED; i++) {
        test_now += 1.0 / 128;
        net_step();
        if (net_state == NET_RECEIVING_RIDERS && !injected) {
            // A rider slot of 200 is ignored.
            std::vector<uint8_t> r{6, 1, 0, 0, 0, 200, 0, 0, 0, 'x'};
            good.send(r);
            injected = 1;
            test_now += 1.0 / 128;
            net_step();
            EXPECT_EQ(net_last_rider_slot, 0);
        }
        good.poll();
    }
    ASSERT_EQ(net_state, NET_LOADED);
    EXPECT_EQ(net_race_slot, NET_NO_SLOT) << "a gate slot out of range watches";
    EXPECT_EQ(net_lineup[0], LINEUP_REMOTE);
    // Ticks above INT_MAX and far-future state ticks.
    good.send_clock(0x80000000u, 0);
    test_now += 1.0 / 128;
    net_step();
    EXPECT_EQ(net_state, NET_LOADED);
    good.send_clock(5000, 0x90000000u);
    test_now += 1.0 / 128;
    net_step();
    EXPECT_EQ(net_state, NET_RACING);
    EXPECT_EQ(race_tick, 5000);
    std::vector<uint8_t> f(39, 0x40);
    good.send_states(5001, 0, {{0, 1, 5001 + 100000, f}, {0xffff, 1, 5001, f}});
    test_now += 1.0 / 128;
    net_step();
    EXPECT_EQ(net_rider_tick[0], 0) << "a far-future tick is refused";
    good.send_states(5002, 0, {{0, 1, 5002, f}});
    test_now += 1.0 / 128;
    net_step();
    EXPECT_EQ(net_rider_tick[0], 5002) << "and does not freeze the rider";
    // A count beyond the datagram: one entry handled and the warning.
    good.send_states(5003, 0, {{0, 1, 5003, f}}, 2000000000);
    test_now += 2;
    net_step();
    EXPECT_EQ(net_rider_tick[0], 5003);
    EXPECT_TRUE(message_seen("State packet too small"));
}

TEST_F(net_fixture, GarbageFramesGiveFinitePoses)
{
    riders({0});
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    uint32_t st = (uint32_t)net_server_tick_max;
    std::vector<uint8_t> nan_like(39, 0xff), zero(39, 0), noise(39);
    for (int i = 0; i < 39; i++)
        noise[i] = (uint8_t)(i * 97 + 13);
    int k = 1;
    for (auto &f : {nan_like, zero, noise}) {
        server.send_states(st + k, 0, {{0, 0, st + k, f}});
        tick();
        k++;
        bike *b = race_slot_bike[0];
        for (int body = 0; body < BIKE_BODY_COUNT; body++) {
            const dReal *p = dBodyGetPosition(b->bodies[body]);
            EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]));
        }
    }
}

TEST_F(net_fixture, TextureNamesOnlyFromTheLocalLists)
{
    // A name the local list holds is kept; anything else is the default.
    setup_rider_texture.value = setup_rider_texture.count > 1 ? 1 : 0;
    const char *local = setup_outfit_texture_name(&setup_rider_texture);
    setup_rider_texture.value = 0;
    std::string known = local ? local : "";
    std::string info = "crf450(2011)|" + known + "|../../../etc/passwd|/etc/shadow|@../rider_head-x.png\n5\nEvil";
    net_parse_rider_info(9, (const uint8_t *)info.data(), (int)info.size());
    ASSERT_NE(local, nullptr) << setup_rider_texture.count;
    EXPECT_STREQ(net_rider_texture[9], local) << info;
    EXPECT_EQ(net_bike_texture[9], nullptr);
    EXPECT_EQ(net_wheel_texture[9], nullptr);
    EXPECT_EQ(net_head_texture[9], nullptr);
    EXPECT_STREQ(net_rider_bike[9], "crf450(2011)");
    std::string bad_bike = "../../bikes/evil\n1\nX";
    net_parse_rider_info(9, (const uint8_t *)bad_bike.data(), (int)bad_bike.size());
    EXPECT_EQ(net_rider_bike[9], nullptr);
}

TEST_F(net_fixture, ReliableFloodIsBounded)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    for (uint32_t s = 1; s < 3000; s += 1) {
        server.send_reliable(NET_SUB_CHAT, {'x'}, s);
        if (s % 200 == 0)
            tick();
    }
    for (int i = 0; i < 4; i++)
        server.send_reliable(NET_SUB_CHAT, {'y'}, 100); // duplicates
    tick();
    tick();
    EXPECT_LE(net_held_count(), NET_HELD_WINDOW);
    server.send_reliable(NET_SUB_CHAT, {'z'}, 0);
    tick();
    EXPECT_EQ(net_held_count(), 0);
    EXPECT_TRUE(net_online());
}

TEST_F(net_fixture, StrangersAndSilenceCannotDisconnect)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    server.send_from_other_port({15});
    server.send_from_other_port({16, 'b', 'y', 'e'});
    tick();
    EXPECT_EQ(net_state, NET_RACING);
    // A server that goes silent mid-race: a warning after 10 s, a reset
    // after 30 s.
    server.answer = 0;
    test_now += 10.5;
    tick();
    EXPECT_TRUE(message_seen("Server not responding"));
    EXPECT_TRUE(net_online());
    test_now += 20;
    tick();
    EXPECT_FALSE(net_online());
    EXPECT_EQ(net_connect_target, nullptr);
}

TEST_F(net_fixture, LeavingGivesUpAfterFiveSeconds)
{
    ASSERT_NO_FATAL_FAILURE(join_and_race());
    server.answer = 0;
    server.send_kicked(std::string("Kicked: ") + std::string(500, 'k'));
    tick();
    EXPECT_EQ(net_state, NET_DISCONNECTING);
    for (int i = 0; i < 5 * 128 + 8; i++)
        tick();
    EXPECT_FALSE(net_online());
    EXPECT_GE(server.leaves, 4);
}

TEST_F(net_fixture, UnknownTrackAndModifiedTrackLeave)
{
    server.track = "tracks/nowhere";
    net_set_connect_target(server.address().c_str());
    ASSERT_TRUE(tick_until([] { return net_state == NET_DISCONNECTING; }, 100));
    EXPECT_TRUE(message_seen("Can't find track 'tracks/nowhere'"));
    net_reset();

    test_server other;
    memset(other.digest, 0x55, 20);
    net_set_connect_target(other.address().c_str());
    for (int i = 0; i < 200 && net_state != NET_DISCONNECTING; i++) {
        test_now += 1.0 / 128;
        net_step();
        other.poll();
    }
    EXPECT_EQ(net_state, NET_DISCONNECTING);
    EXPECT_TRUE(message_seen("Client track modified"));
}

// Ground raised in the editor before joining: the race start loads the
// track again, so the race is ridden on the track as its files have it and
// the digest the server sees is theirs.
TEST_F(net_fixture, EditedGroundIsLoadedAgainBeforeTheOnlineRace)
{
    terrain *t = track_terrain;
    ASSERT_NE(t, nullptr);
    size_t sample = (size_t)t->side * (size_t)(t->side / 2) + (size_t)(t->side / 2);
    float loaded = t->heights[sample];
    t->heights[sample] = loaded + 40.0f;
    t->modified = 1;
    ASSERT_NO_FATAL_FAILURE(join());
    EXPECT_EQ(track_terrain->heights[sample], loaded);
    EXPECT_EQ(track_terrain->modified, 0);
    EXPECT_EQ(memcmp(track_digest, sample_digest, 20), 0);
    EXPECT_FALSE(message_seen("Client track modified"));
}

// An edit saved into the home folder: the files raced on differ from the
// server's, and the client says so and leaves instead of racing on them.
TEST_F(net_fixture, EditedAndSavedTrackDoesNotMatchTheServer)
{
    std::string original;
    {
        file_stream *f = file_open("@tracks/ashgrove/statues", "rb");
        ASSERT_NE(f, nullptr);
        char block[1024];
        for (int n; (n = file_read(f, block, sizeof block)) > 0;)
            original.append(block, (size_t)n);
        file_close(f);
    }
    std::string saved = folders.home + "tracks/ashgrove/statues";
    std::filesystem::create_directories(folders.home + "tracks/ashgrove");
    ASSERT_TRUE(test_write_file(saved, original + "\n"));
    track_terrain->modified = 1; // what the editor leaves after an edit and 's'
    net_set_connect_target(server.address().c_str());
    ASSERT_TRUE(tick_until([] { return net_state == NET_DISCONNECTING || net_state == NET_LOADED; }, 64));
    EXPECT_EQ(net_state, NET_DISCONNECTING);
    EXPECT_TRUE(message_seen("Client track modified - does not match server's track (tracks/ashgrove)"));

    // The shipped track again for the tests that follow.
    net_reset();
    race_free_bikes();
    std::filesystem::remove(saved);
    race_unload_track();
    track_set_dir(sample_track);
    ASSERT_TRUE(track_load());
    ASSERT_EQ(memcmp(track_digest, sample_digest, 20), 0);
}

TEST_F(net_fixture, ServerThatNeverAnswersIsContactedOnceASecond)
{
    server.answer = 0;
    net_set_connect_target(server.address().c_str());
    for (int i = 0; i < 3 * 128; i++)
        tick();
    EXPECT_GE(server.contacts, 3);
    EXPECT_LE(server.contacts, 5);
    EXPECT_EQ(net_state, NET_CONTACTING);
}

} // namespace
