// The dispatcher on both engines: copies of the scripted mod, each folder one mod whose actions
// its state.json names, run by start_server_mods and tick_server_mods on a test server on the
// sample city with a client joined over 127.0.0.1. Every call of the scripted mod logs its
// export and arguments, so the log lines are the calls in their order.
#include "dispatch_fixture.hpp"

namespace brenvik::server_mods {
namespace {

// Eight events go in and three mods run, so the log shows which event reached whom. An event is
// handed to a, b and c in load order before the next one starts, and the tick call comes after the
// last event. Interact names b as its owner and so gives one line instead of three.
TEST_P(Dispatch, OneTickCallsEveryEventInOrderOnEveryModAndInteractOnItsOwnerOnly) {
  load({{"a", {}}, {"b", {}}, {"c", {}}});
  const std::uint32_t p = player;
  // The message's bytes are not valid UTF-8: 0xff can begin no character, and 0xe2 0x82 is a
  // three-byte character cut short. Both become one U+FFFD in the mod's text, so the five bytes
  // read x, U+FFFD, y, U+FFFD. The two deaths differ in having a killer or not, which decides
  // whether " by 5" is logged.
  tick({ev::Joined{p, "ann"}, ev::Chat{p, "hello"}, ev::Interact{p, "b", 7, "open"}, ev::PickedUp{p, "c", 9},
        ev::Mod{p, "ch", {'x', 0xff, 'y', 0xe2, 0x82}}, ev::Died{p, 5}, ev::Died{p, std::nullopt}, ev::Left{p}},
       0.25f);
  const std::string u = fmt::format(" {}", p);
  const Lines expected = {
      "[a] player-joined" + u + " ann", "[b] player-joined" + u + " ann", "[c] player-joined" + u + " ann",
      "[a] chat" + u + " hello",        "[b] chat" + u + " hello",        "[c] chat" + u + " hello",
      "[b] interact" + u + " 7 open",
      "[a] message" + u + " ch x\uFFFDy\uFFFD", "[b] message" + u + " ch x\uFFFDy\uFFFD",
      "[c] message" + u + " ch x\uFFFDy\uFFFD",
      "[a] player-died" + u + " by 5",  "[b] player-died" + u + " by 5",  "[c] player-died" + u + " by 5",
      "[a] player-died" + u,            "[b] player-died" + u,            "[c] player-died" + u,
      "[a] player-left" + u,            "[b] player-left" + u,            "[c] player-left" + u,
      "[a] tick",                       "[b] tick",                       "[c] tick",
  };
  EXPECT_EQ(lines(), expected);
  // The pick-up called nothing and waits on its owner's list.
  EXPECT_EQ(state("c").pickups_taken, (std::deque<PickupTaken>{{9, p}}));
  EXPECT_TRUE(state("a").pickups_taken.empty());
  sink.clear();
  // A second pass without events shows that nothing from the first is delivered again, and that a
  // step of zero seconds still calls tick.
  tick({}, 0);
  EXPECT_EQ(lines(), (Lines{"[a] tick", "[b] tick", "[c] tick"}));
  EXPECT_TRUE(host.stopped.empty());
}

// The events as the server records them from clients over 127.0.0.1, in the server's order.
TEST_P(Dispatch, EventsRecordedFromRealClientsReachEveryModInTheirOrder) {
  // SetUp cleared ann's own join from the server's events, so the list the test collects starts
  // with bob's.
  load({{"a", {}}, {"b", {}}});
  namespace cm = proto::client_msg;
  auto bob = testkit::net::TestClient::connect(testkit::net::server_address(server), 2);
  const std::vector<testkit::net::TestClient*> both = {client.get(), bob.get()};
  // Both ends must know of the connection before the hello goes out, and the hello must be handled
  // before `name` is read.
  ASSERT_TRUE(testkit::net::pump(server, both, [&] { return bob->connected() && server.clients.contains(2); }));
  bob->send(testkit::net::test_hello("bob", server.config.world_mods));
  ASSERT_TRUE(testkit::net::pump(server, both, [&] { return server.clients.at(2).name.has_value(); }));
  // Read while bob is still connected: his entry leaves `server.clients` when he goes, and the
  // expected lines need his player id afterwards.
  const std::uint32_t b = server.clients.at(2).player_id;
  client->send(cm::Chat{"hi there"});
  // Waiting for the event count after a send fixes the order across two connections: bob's join is
  // the first event, ann's chat the second, her message the third. Without the waits bob's
  // disconnect could be handled before ann's message.
  ASSERT_TRUE(testkit::net::pump(server, both, [&] { return server.events.size() >= 2; }));
  client->send(cm::ModMessage{"ch", {'o', 'k'}});
  ASSERT_TRUE(testkit::net::pump(server, both, [&] { return server.events.size() >= 3; }));
  bob->disconnect();
  // Only ann's client is pumped now that bob's has disconnected; his removal from the clients is
  // what records the leave.
  ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return !server.clients.contains(2); }));
  tick(std::exchange(server.events, {}));
  for (const char* m : {"a", "b"})
    EXPECT_EQ(lines_of(m), (Lines{fmt::format("[{}] player-joined {} bob", m, b), fmt::format("[{}] chat {} hi there", m, player),
                                  fmt::format("[{}] message {} ch ok", m, player), fmt::format("[{}] player-left {}", m, b),
                                  fmt::format("[{}] tick", m)}));
}

TEST_P(Dispatch, EveryCallSeesThePassViewWithThePlayersAndTime) {
  load({{"a", {}}, {"b", {}}});
  // The player's world record comes with his first state.
  proto::ClientState s;
  // Positions on the wire are in centimetres, as in run_traffic, so this puts ann at (10, 0, 20)
  // metres.
  s.sequence = 1;
  s.clock = 300;
  s.pose.position = {1000, 0, 2000};
  client->send_state(s);
  ASSERT_TRUE(testkit::net::pump(server, {client.get()}, [&] { return !srv::players_info(server).empty(); }));
  // Set after the pumping, which runs the server and would move the count on. The fixture's tick()
  // runs just the mods' pass, so the view is built from exactly this number.
  server.tick = 30;
  tick();
  for (const char* name : {"a", "b"}) {
    const ModView& view = state(name).view;
    // 30 ticks of a thirtieth of a second, where the thirtieth is a float widened to double: 30 *
    // 0.0333333350718... gives this value and not 1.0. The comparison is exact, so a change in the
    // type or order of that multiplication shows here.
    EXPECT_EQ(view.time, 1.0000000521540642);
    ASSERT_EQ(view.players.size(), 1u);
    EXPECT_EQ(view.players[0].id, player);
    EXPECT_EQ(view.players[0].name, "ann");
    EXPECT_EQ(view.player_range, server.world.options.bubble_radius);
    ASSERT_TRUE(view.car_models);
    EXPECT_FALSE(view.car_models->empty());
    EXPECT_EQ(view.car_models, host.car_models);  // shared, not copied
  }
}

TEST_P(Dispatch, ATrapInStartStopsTheModBeforeTheFirstTickWrittenWarnedAndListed) {
  // load() does not call the mods' start; start_server_mods below does that. This lets the test
  // remove the state file in between.
  load({{"a", {}}, {"b", {{"start", "trap"}}}, {"c", {}}});
  std::filesystem::remove(state_file("b"));
  start_server_mods(host, server);
  // State files are written by the host's writer, so a check for one must wait for it first.
  writes_done();
  const Lines all = lines();
  // Three start lines and then one warning: c is started although b has already trapped, and b is
  // stopped after the whole round.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(Lines(all.begin(), all.begin() + 3), (Lines{"[a] start", "[b] start", "[c] start"}));
  EXPECT_TRUE(all[3].starts_with("server mod b stopped: ")) << all[3];
  ASSERT_EQ(host.stopped.size(), 1u);
  EXPECT_EQ(host.stopped[0].name, "b");
  EXPECT_EQ("server mod b stopped: " + host.stopped[0].reason, all[3]);
  EXPECT_TRUE(std::filesystem::exists(state_file("b")));  // written though nothing changed
  sink.clear();
  tick();
  EXPECT_EQ(lines(), (Lines{"[a] tick", "[c] tick"}));
}

// All four ticks are logged before either warning, so a trap does not cut the round short. The
// stops then run from the back of the list, d before b, and the mods left keep their load order.
TEST_P(Dispatch, FailuresAtPositionsOneAndThreeStopTheLaterFirst) {
  load({{"a", {}}, {"b", {{"tick", "trap"}}}, {"c", {}}, {"d", {{"tick", "trap"}}}});
  tick();
  const Lines all = lines();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(Lines(all.begin(), all.begin() + 4), (Lines{"[a] tick", "[b] tick", "[c] tick", "[d] tick"}));
  EXPECT_TRUE(all[4].starts_with("server mod d stopped: ")) << all[4];
  EXPECT_TRUE(all[5].starts_with("server mod b stopped: ")) << all[5];
  ASSERT_EQ(host.stopped.size(), 2u);
  EXPECT_EQ(host.stopped[0].name, "d");
  EXPECT_EQ(host.stopped[1].name, "b");
  ASSERT_EQ(host.mods.size(), 2u);
  EXPECT_EQ(host.mods[0].state->name, "a");
  EXPECT_EQ(host.mods[1].state->name, "c");
}

// The trap on chat costs b its two remaining calls, player-left and tick, while a and c get all
// four. The chat line itself is in b's log because the mod logs a call before it acts on it.
TEST_P(Dispatch, AFailureOnTheSecondEventEndsTheModsTick) {
  load({{"a", {}}, {"b", {{"chat", "trap"}}}, {"c", {}}});
  const std::uint32_t p = player;
  tick({ev::Joined{p, "ann"}, ev::Chat{p, "hi"}, ev::Left{p}});
  const std::string u = fmt::format(" {}", p);
  EXPECT_EQ(lines_of("b"), (Lines{"[b] player-joined" + u + " ann", "[b] chat" + u + " hi"}));
  for (const char* name : {"a", "c"})
    EXPECT_EQ(lines_of(name), (Lines{fmt::format("[{}] player-joined{} ann", name, u), fmt::format("[{}] chat{} hi", name, u),
                                     fmt::format("[{}] player-left{}", name, u), fmt::format("[{}] tick", name)}));
  ASSERT_EQ(host.stopped.size(), 1u);
  EXPECT_EQ(host.stopped[0].name, "b");
}

TEST_P(Dispatch, WorldEventsGoToTheirOwnersNewest512AndBothListsAreEmptied) {
  load({{"a", {}}, {"b", {}}});
  // Ids 0 to 599 for a queue that holds 512: the oldest 600 - 512 = 88 go, which leaves 88 at the
  // front and 599 at the back.
  for (std::uint32_t i = 0; i < 600; ++i) server.mod_vehicles->events.push_back({"b", srv::vehicle_arrived, i});
  // No mod has this name, so the event reaches no queue, yet it must leave the server's list like
  // the others.
  server.mod_vehicles->events.push_back({"nobody", srv::vehicle_gone, 1});
  server.mod_vehicles->events.push_back({"a", srv::vehicle_gone, 2});
  server.registry->arrival_events.push_back({"a", 3, 1});
  tick();
  EXPECT_TRUE(server.mod_vehicles->events.empty());
  EXPECT_TRUE(server.registry->arrival_events.empty());
  const auto& b = state("b").world_event_queue;
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(b.front(), WorldEvent(world_event::VehicleArrived{88}));
  EXPECT_EQ(b.back(), WorldEvent(world_event::VehicleArrived{599}));
  // The two sources are merged in a fixed order, vehicle events before entity arrivals. The
  // arrival's last field, 1, becomes `true`.
  EXPECT_EQ(state("a").world_event_queue,
            (std::deque<WorldEvent>{world_event::VehicleGone{2}, world_event::Arrived{3, true}}));
}

TEST_P(Dispatch, The513thPickupDropsTheOldest) {
  load({{"a", {}}});
  std::vector<srv::ServerEvent> events;
  // Ids 0 to 512 are one more than the list holds, so id 0 is dropped and id 1 becomes the oldest.
  for (std::uint32_t i = 0; i < 513; ++i) events.push_back(ev::PickedUp{player, "a", i});
  events.push_back(ev::PickedUp{player, "nobody", 1000});
  tick(events);
  const auto& taken = state("a").pickups_taken;
  // An ASSERT, since front() and back() on an empty deque are undefined.
  ASSERT_EQ(taken.size(), 512u);
  EXPECT_EQ(taken.front(), (PickupTaken{1, player}));
  EXPECT_EQ(taken.back(), (PickupTaken{512, player}));
  EXPECT_EQ(lines(), (Lines{"[a] tick"}));
}

TEST_P(Dispatch, WithoutModsTheWorldEventListsAreStillEmptied) {
  // An empty list still creates the mods' folder, so the load succeeds with no mods in it.
  load({});
  server.mod_vehicles->events.push_back({"a", srv::vehicle_gone, 2});
  server.registry->arrival_events.push_back({"a", 3, 0});
  tick({ev::Chat{player, "hi"}, ev::PickedUp{player, "a", 1}});
  EXPECT_TRUE(server.mod_vehicles->events.empty());
  EXPECT_TRUE(server.registry->arrival_events.empty());
  EXPECT_TRUE(lines().empty());
}

// A command to spawn one person under the caller's handle. Handles are chosen by the mod, so two
// mods may use the same number.
proto::EntityCommand person(std::uint32_t handle) {
  return proto::entity_cmd::Spawn{handle, proto::NetEntity{proto::entity_kind::Person{"cast/ped_cop.bnt"}, {1, 0, 1}, 0,
                                                           proto::behaviour::Hold{}, {}, std::nullopt, true}};
}

TEST_P(Dispatch, AStoppedModsEntitiesGoAndAnotherModsUnderTheSameHandlesStay) {
  load({{"a", {}}, {"b", {{"tick", "trap"}}}});
  for (const char* name : {"a", "b"}) {
    // Commands are applied between begin_mod_call and end_mod_call, as for a real call of the mod,
    // but without running its code.
    ModState& s = state(name);
    begin_mod_call(s);
    apply_mod_commands(server, s, {mod_command::Entity{person(1)}});
    end_mod_call(s);
  }
  // The registry's key is the owner together with the handle, so handle 1 exists once for a and
  // once for b. Checking b's entry first makes its absence after the tick mean that the stop
  // removed it.
  ASSERT_TRUE(server.registry->keys.contains({srv::entity_owner::Mod{"b"}, 1}));
  tick();
  EXPECT_FALSE(server.registry->keys.contains({srv::entity_owner::Mod{"b"}, 1}));
  EXPECT_TRUE(server.registry->keys.contains({srv::entity_owner::Mod{"a"}, 1}));
  // The spawn shows in the mod's next call.
  ASSERT_EQ(state("a").entities.size(), 1u);
  EXPECT_EQ(state("a").entities[0].handle, 1u);
}

// Chats to everyone, queued before the budget's trap, still reach the client.
TEST_P(Dispatch, CommandsQueuedBeforeATrapAreApplied) {
  // The script asks for more chats than the 4096 commands one call may queue, so the call traps on
  // the one after that. The 4096 before it must still be carried out.
  load({{"a", {}}, {"b", {{"tick", "chat 1 5000"}}}, {"c", {}}});
  tick();
  ASSERT_EQ(host.stopped.size(), 1u);
  EXPECT_EQ(host.stopped[0].name, "b");
  EXPECT_NE(host.stopped[0].reason.find("more than 4096 commands in one call"), std::string::npos) << host.stopped[0].reason;
  testkit::net::pump_rounds(server, {client.get()}, 10);
  // A mod's sends may be dropped on the way to a client, and the server counts these under the
  // mod's name; no entry means none were. With one client joined, received and dropped chats must
  // add up to 4096.
  const auto drops = server.mod_send_drops.find("b");
  const std::uint64_t dropped = drops == server.mod_send_drops.end() ? 0 : drops->second.dropped;
  EXPECT_EQ(client->received<proto::server_msg::Chat>().size() + dropped, 4096u);
  // Without this the sum above would also hold if every chat had been dropped.
  EXPECT_GT(client->received<proto::server_msg::Chat>().size(), 0u);
}

// Storage that changes on every tick is written once per 5 s period, at the end of the tick.
TEST_P(Dispatch, ChangedStorageIsWrittenOncePerPeriodAndUnchangedNotAtAll) {
  load({{"a", {{"tick", "set 3 1"}}}, {"b", {}}});
  // load() wrote these files itself. Once they are removed, a file that exists again proves a
  // write by the host.
  std::filesystem::remove(state_file("a"));
  std::filesystem::remove(state_file("b"));
  tick();
  EXPECT_TRUE(state("a").dirty);
  EXPECT_FALSE(std::filesystem::exists(state_file("a")));  // the period has not passed
  // Moves the last save 6 s into the past, beyond the 5 s period, instead of sleeping.
  host.last_save -= std::chrono::seconds(6);
  tick();
  writes_done();
  EXPECT_TRUE(std::filesystem::exists(state_file("a")));
  // The mark is clear although this same tick changed the storage, so the save comes after the
  // mod's call and includes its change.
  EXPECT_FALSE(state("a").dirty);
  EXPECT_FALSE(std::filesystem::exists(state_file("b")));  // nothing changed
  std::filesystem::remove(state_file("a"));
  tick();
  tick();
  // Waiting matters for an absent file too: a write still under way would otherwise be missed.
  writes_done();
  EXPECT_FALSE(std::filesystem::exists(state_file("a")));  // changed, but within the new period
  EXPECT_TRUE(state("a").dirty);
}

// The save period starts when the mods are loaded: a compile as long as the period (a loaded
// machine) must not make the first tick's changes be written at once.
TEST_P(Dispatch, TheSavePeriodStartsWhenTheLoadEnds) {
  // Written by hand instead of through load(), because the test needs its own store factory.
  root.write("slow/a/mod.wasm", fixture_bytes("scripted.wasm"));
  root.write("slow/a/state.json", state_json({{"tick", "set 3 1"}}));
  StoreFactory engine_store = store_factory(wasm::testing::selected_engine(GetParam()));
  std::chrono::steady_clock::time_point loading;
  // The factory is called during the load, so `loading` is a moment inside it. A save time taken
  // before the mods were loaded would be earlier than that and fail the comparison.
  auto loaded = load_server_mods(root.path() / "slow", {host_bodies, [&] {
                                   loading = std::chrono::steady_clock::now();
                                   return engine_store();
                                 }});
  ASSERT_TRUE(loaded) << loaded.error().full();
  ASSERT_EQ(loaded->mods.size(), 1u);
  EXPECT_GT(loaded->last_save, loading);
  // This host is a local and not the fixture's, so the test drops it itself.
  drop_server_mod_host(*loaded);
}

TEST_P(Dispatch, DroppingTheHostWritesTheMarkedModsAndNotTheStopped) {
  load({{"a", {{"tick", "set 3 1"}}}, {"b", {}}, {"c", {{"tick", "trap"}}}});
  tick();
  // c's state is written when it stops. That write must be finished before the files are removed,
  // or it could put c's file back and look like one made by the drop.
  writes_done();
  ASSERT_EQ(host.stopped.size(), 1u);
  for (const char* name : {"a", "b", "c"}) std::filesystem::remove(state_file(name));
  // The files are checked straight afterwards with no wait, so the drop has to return with its
  // writes finished. Of the three, a is marked as changed, b is not, and c has already left the
  // running mods.
  drop_server_mod_host(host);
  EXPECT_TRUE(std::filesystem::exists(state_file("a")));
  EXPECT_FALSE(std::filesystem::exists(state_file("b")));
  EXPECT_FALSE(std::filesystem::exists(state_file("c")));
  EXPECT_TRUE(host.mods.empty());
  EXPECT_TRUE(host.stopped.empty());
}

// One hostile mod between two good ones: it stops after the pass with its trap text, the others'
// calls are those of the tick without it.
TEST_P(Dispatch, AHostileTickStopsOnlyItsMod) {
  struct Row {
    const char* script;
    const char* reason;  // a part of the stop reason
  };
  // The first four rows use up the call's fuel in different ways: a loop, large fills, large
  // copies and one huge log. The last reaches the limit on commands instead.
  const Row rows[] = {
      {"spin", "all fuel consumed"},
      {"fill 1048576 1000", "all fuel consumed"},
      {"copy 1048576 1000", "all fuel consumed"},
      {"log 62914560 1", "all fuel consumed"},
      {"chat 1 5000", "more than 4096 commands in one call"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    sink.clear();
    // Replaces the host and uses a fresh folder, so the stopped list and the state files of the
    // previous row do not count in this one.
    load({{"a", {{"tick", "set 3 1"}}}, {"b", {{"tick", row.script}}}, {"c", {}}});
    std::filesystem::remove(state_file("b"));
    const std::uint32_t p = player;
    tick({ev::Chat{p, "hi"}});
    const std::string u = fmt::format(" {}", p);
    for (const char* name : {"a", "c"})
      EXPECT_EQ(lines_of(name), (Lines{fmt::format("[{}] chat{} hi", name, u), fmt::format("[{}] tick", name)}));
    ASSERT_EQ(host.stopped.size(), 1u);
    EXPECT_EQ(host.stopped[0].name, "b");
    EXPECT_NE(host.stopped[0].reason.find(row.reason), std::string::npos) << host.stopped[0].reason;
    writes_done();
    EXPECT_TRUE(std::filesystem::exists(state_file("b")));
    EXPECT_EQ(host.mods.size(), 2u);
    // The warning is the last line, after c's tick, so b's stop waits until the other mods have
    // had their calls.
    EXPECT_EQ(lines().back(), "server mod b stopped: " + host.stopped[0].reason);
  }
}

TEST_P(Dispatch, AThousandLogsKeep256LinesAndTheModRunsOn) {
  load({{"a", {{"tick", "log 4 1000"}}}});
  tick();
  const Lines a = lines_of("a");
  // The mod's own "tick" line counts towards the limit: 1 + 1000 lines are logged, 256 are kept
  // and 1001 - 256 = 745 dropped. The notice about the drop comes on top, which makes 257.
  ASSERT_EQ(a.size(), 257u);
  EXPECT_EQ(a[0], "[a] tick");
  EXPECT_EQ(a.back(), "[a] 745 log lines of one call dropped");
  EXPECT_TRUE(host.stopped.empty());
  sink.clear();
  tick();
  // The same count again shows that the limit starts afresh with each call.
  EXPECT_EQ(lines_of("a").size(), 257u);
}

// Runs every test above once per engine; load() picks the engine's store from the parameter.
INSTANTIATE_TEST_SUITE_P(Engines, Dispatch, wasm::testing::all_engines, wasm::testing::engine_param_name);

}  // namespace
}  // namespace brenvik::server_mods
