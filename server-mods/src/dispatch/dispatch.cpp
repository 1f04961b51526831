/*
 * Turns the server's start, its events and its ticks into calls on the mods. A tick first delivers
 * the world events, then handles the server events one by one in list order, then runs the "tick"
 * pass, and last gives the periodic save its turn. An interaction is passed on with its owner's
 * name, so only that mod is called, while the other events that cause a pass go to all running
 * mods. Taking the host down starts with a save.
 */
#include "brenvik/server-mods/dispatch/dispatch.hpp"

#include <chrono>
#include <vector>

#include "brenvik/core/text.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "call_pass.hpp"
#include "world_events.hpp"

namespace brenvik::server_mods {
namespace {

using wasm::ComponentValue;
namespace ev = net::server::server_event;

ComponentValue u32(std::uint32_t v) { return ComponentValue::scalar(v); }

// The pass that one server event causes; a pick-up causes none and waits for its owner.
void dispatch_event(ServerModHost& host, net::server::Server& server, const net::server::ServerEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::Joined>) {
          const ComponentValue args[] = {u32(e.player), ComponentValue::string(e.name)};
          run_call_pass(host, server, "player-joined", args);
        } else if constexpr (std::is_same_v<E, ev::Left>) {
          const ComponentValue args[] = {u32(e.player)};
          run_call_pass(host, server, "player-left", args);
        } else if constexpr (std::is_same_v<E, ev::Chat>) {
          const ComponentValue args[] = {u32(e.player), ComponentValue::string(e.text)};
          run_call_pass(host, server, "chat", args);
        } else if constexpr (std::is_same_v<E, ev::Mod>) {
          // The data arrive as bytes but the export takes a string, so they are decoded lossily:
          // malformed UTF-8 alters the text and does not hold up the message.
          const ComponentValue args[] = {u32(e.player), ComponentValue::string(e.channel),
                                         ComponentValue::string(core::decode_utf8_lossy(std::span(e.data)))};
          run_call_pass(host, server, "message", args);
        } else if constexpr (std::is_same_v<E, ev::Died>) {
          const ComponentValue args[] = {u32(e.player), e.by ? ComponentValue::some(u32(*e.by)) : ComponentValue::none()};
          run_call_pass(host, server, "player-died", args);
        } else if constexpr (std::is_same_v<E, ev::Interact>) {
          const ComponentValue args[] = {u32(e.player), u32(e.handle), ComponentValue::string(e.action)};
          run_call_pass(host, server, "interact", args, e.owner);
        } else {
          // Makes a new event type fail to compile here instead of being handled as a pick-up.
          static_assert(std::is_same_v<E, ev::PickedUp>);
          deliver_pickup(host, e.owner, e.handle, e.player);
        }
      },
      event);
}

}  // namespace

void start_server_mods(ServerModHost& host, net::server::Server& server) { run_call_pass(host, server, "start", {}); }

void tick_server_mods(ServerModHost& host, net::server::Server& server,
                      const std::vector<net::server::ServerEvent>& events, float dt) {
  deliver_world_events(host, server);
  // A mod stopped in one event's pass is gone from the host before the next event, so it gets
  // neither that nor the tick.
  for (const net::server::ServerEvent& event : events) dispatch_event(host, server, event);
  const ComponentValue args[] = {ComponentValue::f32(dt)};
  run_call_pass(host, server, "tick", args);
  save_mods_periodically(host, std::chrono::steady_clock::now());
}

void drop_server_mod_host(ServerModHost& host) {
  // Has to come first, while the mods and the writer still exist; after the lines below there is
  // no state left to save.
  save_changed_mods(host);
  host.writer.reset();
  host.mods.clear();
  host.stopped.clear();
  host.car_models.reset();
}

}  // namespace brenvik::server_mods
