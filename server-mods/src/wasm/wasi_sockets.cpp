// WASI sockets with nothing granted: the mod gets its network handle, but every socket it asks
// for and every name it looks up is refused, so it never holds a socket. The sockets' methods are
// there, with their exact types, so that a mod built with a C library links; were one ever
// reached, it refuses too.
#include <tuple>

#include "wasi_detail.hpp"

namespace brenvik::server_mods::wasm::wasi_detail {

namespace {

// The cases of the network's error-code, in order.
const std::vector<std::string> error_codes = {
    "unknown",           "access-denied",       "not-supported",      "invalid-argument",
    "out-of-memory",     "timeout",             "concurrency-conflict", "not-in-progress",
    "would-block",       "invalid-state",       "new-socket-limit",   "address-not-bindable",
    "address-in-use",    "remote-unreachable",  "connection-refused", "connection-reset",
    "connection-aborted", "datagram-too-large", "name-unresolvable",  "temporary-resolver-failure",
    "permanent-resolver-failure"};

using Params = std::vector<Field>;
using Methods = std::vector<std::tuple<std::string, Params, std::optional<TypeRef>>>;

}  // namespace

// Builds the network's types first, then registers tcp, udp, the two create functions and the name
// lookup, which borrow from them. `define` does the work for resources with methods and picks a
// reply that fits each result type. The ids in `shared` must be set before the call.
void add_sockets(Linker& linker, const Shared& shared) {
  Types& t = linker.types();
  const TypeRef u8 = TypeRef::of(Prim::u8), u16 = TypeRef::of(Prim::u16), u32 = TypeRef::of(Prim::u32);
  const TypeRef u64 = TypeRef::of(Prim::u64), boolean = TypeRef::of(Prim::bool_);
  // Made once and reused by each subscribe row, because `define` recognises such a row by
  // comparing its result with this very reference.
  const TypeRef own_pollable = t.add_value(OwnType{shared.pollable});
  const ComponentValue ready = ComponentValue::scalar(1);  // the rep of every pollable

  const std::string network_iface = name("wasi:sockets/network");
  linker.define_instance(network_iface);
  const std::uint32_t network = linker.define_resource(network_iface, "network");
  // Cases are numbered by position: unknown is 0 and access-denied is 1, the number given to
  // `refused` below.
  const TypeRef error_code = t.add_value(EnumType{error_codes});
  // Kept in a variable for the same reason as `own_pollable`: `define` compares results with it.
  // Its case 0 is ipv4.
  const TypeRef family = t.add_value(EnumType{{"ipv4", "ipv6"}});
  const TypeRef ipv4 = t.add_value(TupleType{{u8, u8, u8, u8}});
  const TypeRef ipv6 = t.add_value(TupleType{{u16, u16, u16, u16, u16, u16, u16, u16}});
  const TypeRef ip_address = t.add_value(VariantType{{{"ipv4", ipv4}, {"ipv6", ipv6}}});
  const TypeRef socket_v4 = t.add_value(RecordType{{{"port", u16}, {"address", ipv4}}});
  const TypeRef socket_v6 = t.add_value(RecordType{{{"port", u16}, {"flow-info", u32}, {"address", ipv6}, {"scope-id", u32}}});
  const TypeRef socket_address = t.add_value(VariantType{{{"ipv4", socket_v4}, {"ipv6", socket_v6}}});
  const TypeRef borrow_network = t.add_value(BorrowType{network});
  // The outer case 1 is `err` and the inner 1 is access-denied. It fits any result made by
  // `outcome`, whatever its ok type.
  const ComponentValue access_denied = refused(1);

  auto outcome = [&](std::optional<TypeRef> ok) { return t.add_value(ResultType{ok, error_code}); };
  const TypeRef done = outcome(std::nullopt);
  // Registers the methods of one resource, whose id must be the one defined under `resource` in
  // `iface`. It captures by reference the types and replies declared above it, and it registers at
  // once, so a method table has to be complete when it is passed in.
  auto define = [&](const std::string& iface, const std::string& resource, std::uint32_t id, const Methods& methods) {
    const TypeRef self = t.add_value(BorrowType{id});
    for (const auto& [method, params, result] : methods) {
      Params all = {{"self", self}};
      all.insert(all.end(), params.begin(), params.end());
      // Only reachable through a socket, and none is ever handed out.
      ComponentValue reply = access_denied;
      // A reply must have the shape of the declared result, and these three results have no error
      // case. So is-listening gives false, address-family gives ipv4 and subscribe gives a
      // pollable; the rest keep the `err`. A method with some other plain result would need a
      // branch of its own here.
      if (result == boolean) reply = ComponentValue::boolean(false);
      else if (result == family) reply = ComponentValue::case_of(0);
      else if (result == own_pollable) reply = ready;
      linker.define_function(iface, "[method]" + resource + "." + method, fn(std::move(all), result), constant(reply));
    }
  };

  const std::string instance_network = name("wasi:sockets/instance-network");
  linker.define_instance(instance_network);
  // The one call in these interfaces that succeeds. Its handle is what start-bind, start-connect
  // and resolve-addresses borrow, so a mod can get as far as asking and then be told no.
  linker.define_function(instance_network, "instance-network", fn({}, t.add_value(OwnType{network})), constant(ComponentValue::scalar(1)));

  // Options of both kinds of socket: a getter and a setter each.
  auto option = [&](Methods& methods, const std::string& option_name, TypeRef type) {
    // The result is wrapped, so even for a bool option such as keep-alive-enabled it is not equal
    // to `boolean`, and `define` answers with access-denied instead of false.
    methods.push_back({option_name, {}, outcome(type)});
    // For "hop-limit" the pair is hop-limit, which returns a u8 or an error, and set-hop-limit,
    // which takes the u8 as `value` and returns only success or an error.
    methods.push_back({"set-" + option_name, {{"value", type}}, done});
  };

  const std::string tcp = name("wasi:sockets/tcp");
  linker.define_instance(tcp);
  // Defined ahead of the table because accept returns an owned socket of this same resource, and
  // create-tcp-socket further down uses the id too.
  const std::uint32_t tcp_socket = linker.define_resource(tcp, "tcp-socket");
  const TypeRef own_input = t.add_value(OwnType{shared.input_stream}), own_output = t.add_value(OwnType{shared.output_stream});
  // Rows leave out self, which `define` puts in front. The local `boolean` and `family` are used
  // bare on purpose: those two methods return plain values.
  Methods tcp_methods = {
      {"start-bind", {{"network", borrow_network}, {"local-address", socket_address}}, done},
      {"finish-bind", {}, done},
      {"start-connect", {{"network", borrow_network}, {"remote-address", socket_address}}, done},
      {"finish-connect", {}, outcome(t.add_value(TupleType{{own_input, own_output}}))},
      {"start-listen", {}, done},
      {"finish-listen", {}, done},
      {"accept", {}, outcome(t.add_value(TupleType{{t.add_value(OwnType{tcp_socket}), own_input, own_output}}))},
      {"local-address", {}, outcome(socket_address)},
      {"remote-address", {}, outcome(socket_address)},
      {"is-listening", {}, boolean},
      {"address-family", {}, family},
      {"set-listen-backlog-size", {{"value", u64}}, done},
  };
  // The options are appended to the table, so these calls must come before `define` reads it.
  option(tcp_methods, "keep-alive-enabled", boolean);
  option(tcp_methods, "keep-alive-idle-time", u64);
  option(tcp_methods, "keep-alive-interval", u64);
  option(tcp_methods, "keep-alive-count", u32);
  option(tcp_methods, "hop-limit", u8);
  option(tcp_methods, "receive-buffer-size", u64);
  option(tcp_methods, "send-buffer-size", u64);
  tcp_methods.push_back({"subscribe", {}, own_pollable});
  tcp_methods.push_back({"shutdown", {{"shutdown-type", t.add_value(EnumType{{"receive", "send", "both"}})}}, done});
  // The table is finished only here, after the options, subscribe and shutdown have been added.
  define(tcp, "tcp-socket", tcp_socket, tcp_methods);

  const std::string udp = name("wasi:sockets/udp");
  linker.define_instance(udp);
  // The socket and its two streams are separate resources. The stream method returns both streams
  // as owned handles, so their ids must exist before the udp table is written.
  const std::uint32_t udp_socket = linker.define_resource(udp, "udp-socket");
  const std::uint32_t incoming = linker.define_resource(udp, "incoming-datagram-stream");
  const std::uint32_t outgoing = linker.define_resource(udp, "outgoing-datagram-stream");
  const TypeRef data = t.add_value(ListType{u8});
  // An option in both places it is used: stream may be called without a remote address, and an
  // outgoing datagram may leave its address out.
  const TypeRef maybe_address = t.add_value(OptionType{socket_address});
  Methods udp_methods = {
      {"start-bind", {{"network", borrow_network}, {"local-address", socket_address}}, done},
      {"finish-bind", {}, done},
      {"stream", {{"remote-address", maybe_address}},
       outcome(t.add_value(TupleType{{t.add_value(OwnType{incoming}), t.add_value(OwnType{outgoing})}}))},
      {"local-address", {}, outcome(socket_address)},
      {"remote-address", {}, outcome(socket_address)},
      {"address-family", {}, family},
  };
  option(udp_methods, "unicast-hop-limit", u8);
  option(udp_methods, "receive-buffer-size", u64);
  option(udp_methods, "send-buffer-size", u64);
  udp_methods.push_back({"subscribe", {}, own_pollable});
  define(udp, "udp-socket", udp_socket, udp_methods);
  // A received datagram names its sender outright, whereas in the outgoing record below the
  // address is optional.
  const TypeRef incoming_datagram = t.add_value(RecordType{{{"data", data}, {"remote-address", socket_address}}});
  define(udp, "incoming-datagram-stream", incoming,
         {{"receive", {{"max-results", u64}}, outcome(t.add_value(ListType{incoming_datagram}))}, {"subscribe", {}, own_pollable}});
  const TypeRef outgoing_datagram = t.add_value(RecordType{{{"data", data}, {"remote-address", maybe_address}}});
  // check-send and send both return a u64 inside a result, so they are refused; subscribe alone
  // gets the ready pollable.
  define(udp, "outgoing-datagram-stream", outgoing,
         {{"check-send", {}, outcome(u64)},
          {"send", {{"datagrams", t.add_value(ListType{outgoing_datagram})}}, outcome(u64)},
          {"subscribe", {}, own_pollable}});

  // Asking for a socket or a name is where the mod learns that it has no network.
  const TypeRef create_param = family;
  // The create functions live in interfaces of their own but return the sockets defined under tcp
  // and udp, so the loop carries those ids along instead of defining new resources.
  for (auto [iface, function, resource] : {std::tuple{"wasi:sockets/tcp-create-socket", "create-tcp-socket", tcp_socket},
                                           std::tuple{"wasi:sockets/udp-create-socket", "create-udp-socket", udp_socket}}) {
    linker.define_instance(name(iface));
    // The refusal does not look at the address family: ipv4 and ipv6 get the same access-denied.
    linker.define_function(name(iface), function, fn({{"address-family", create_param}}, outcome(t.add_value(OwnType{resource}))),
                           constant(access_denied));
  }
  const std::string lookup = name("wasi:sockets/ip-name-lookup");
  linker.define_instance(lookup);
  // Lookups are refused before a stream exists, but the resource is still needed for the result
  // type of resolve-addresses to be written down.
  const std::uint32_t resolve = linker.define_resource(lookup, "resolve-address-stream");
  define(lookup, "resolve-address-stream", resolve,
         {{"resolve-next-address", {}, outcome(t.add_value(OptionType{ip_address}))}, {"subscribe", {}, own_pollable}});
  // The refusal comes from this first call, not from resolve-next-address, so a mod sees
  // access-denied at once and has no stream to poll.
  linker.define_function(lookup, "resolve-addresses", fn({{"network", borrow_network}, {"name", TypeRef::of(Prim::string)}},
                                                         outcome(t.add_value(OwnType{resolve}))),
                         constant(access_denied));
}

}  // namespace brenvik::server_mods::wasm::wasi_detail
