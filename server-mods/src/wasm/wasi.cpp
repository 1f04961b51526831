// The WASI host: randomness, clocks, the command-line world and the streams, with nothing granted.
#include "brenvik/server-mods/wasm/wasi.hpp"

#include <sys/random.h>

#include <chrono>
#include <memory>

#include "brenvik/core/text.hpp"
#include "wasi_detail.hpp"

#include <fmt/format.h>

namespace brenvik::server_mods::wasm {

using core::fail;
using core::Result;

namespace wasi_detail {

// Registers the WASI interfaces on a linker: each gets an instance under its versioned name, then
// its resources, then functions whose types refer to them. Random numbers and clocks ask the
// system; most other answers are constants that show the guest an empty environment, closed input
// and no terminals. Output is the one part with state: both streams live in a shared object that
// the registered functions keep alive, and their bytes become lines for the caller's sink. The
// resource numbers made here then go to the filesystem and socket parts.
std::string name(std::string_view package_interface) { return fmt::format("{}@{}", package_interface, wasi_version); }

}  // namespace wasi_detail

namespace {

using namespace wasi_detail;

// getrandom may return fewer bytes than asked, so the loop continues from where it stopped: if 600
// of 1000 arrive, the next call asks for 400 at offset 600. An empty span succeeds without a call.
Result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal interrupted the call before it gave any bytes; trying again is enough.
      if (errno == EINTR) continue;
      return std::unexpected(core::os_error(errno).context("random"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Reply random_bytes(std::span<const ComponentValue> args) {
  const std::uint64_t len = args[0].bits;
  // The guest picks the length, so it is compared with the limit before any memory is reserved for
  // it.
  if (len > max_random_bytes) return fail("random byte count {} passes the limit of {}", len, max_random_bytes);
  ComponentValue list;  // a list<u8>: its bytes in `text`
  list.text.resize(static_cast<std::size_t>(len));
  BRENVIK_CHECK(fill_random(std::span(reinterpret_cast<std::uint8_t*>(list.text.data()), list.text.size())));
  return list;
}

Reply random_u64(std::span<const ComponentValue>) {
  std::uint64_t v = 0;
  BRENVIK_CHECK(fill_random(std::span(reinterpret_cast<std::uint8_t*>(&v), sizeof v)));
  return ComponentValue::scalar(v);
}

// Two independent 64-bit values, in the form of the tuple<u64, u64> that insecure-seed is declared
// with.
Reply seed(std::span<const ComponentValue>) {
  std::uint64_t v[2] = {0, 0};
  BRENVIK_CHECK(fill_random(std::span(reinterpret_cast<std::uint8_t*>(v), sizeof v)));
  return ComponentValue::aggregate({ComponentValue::scalar(v[0]), ComponentValue::scalar(v[1])});
}

// The field order must match datetime_type in add_wasi: seconds first, then nanoseconds.
ComponentValue datetime(std::uint64_t seconds, std::uint32_t nanoseconds) {
  return ComponentValue::aggregate({ComponentValue::scalar(seconds), ComponentValue::scalar(nanoseconds)});
}

Reply wall_now(std::span<const ComponentValue>) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which the unsigned seconds cannot hold,
  // so it is reported as the epoch itself.
  if (ns < 0) return datetime(0, 0);
  // Splits the count so that nanoseconds stay below one billion: 1,500,000,000 becomes 1 second
  // and 500,000,000 nanoseconds.
  return datetime(static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000));
}

// Uses steady_clock, which never goes back when the system time is changed. Its starting point is
// unspecified, so only differences between two readings have a meaning.
Reply monotonic_now(std::span<const ComponentValue>) {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return ComponentValue::scalar(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()));
}

// Standard output or error of one mod: bytes gathered into lines.
struct OutputStream {
  std::string name;
  // The unfinished line. It is shorter than max_output_line between calls, so write has room for
  // at least one byte on each pass and its loop ends.
  std::string pending;
  OutputLine* sink = nullptr;

  void emit() {
    // The sink may be an empty function, in which case the line is dropped. Guest bytes need not
    // be UTF-8, hence the lossy decoding.
    if (*sink) (*sink)(name, core::decode_utf8_lossy(pending));
    pending.clear();
  }
  // The bytes of a list<u8>, taken a line (or the rest of a full one) at a time.
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t room = max_output_line - pending.size();
      const std::size_t end = bytes.find('\n');
      // A newline counts only if it lies within the room left. With "ab" pending, writing "c\nd"
      // appends "c", emits "abc", skips the newline and then leaves "d" pending.
      if (end != std::string_view::npos && end < room) {
        pending.append(bytes.substr(0, end));
        emit();
        bytes.remove_prefix(end + 1);
        continue;
      }
      const std::size_t take = std::min(room, bytes.size());
      pending.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      // A line that reaches the limit is emitted without waiting for its newline, so a guest that
      // never sends one cannot make pending grow without bound.
      if (pending.size() >= max_output_line) emit();
    }
  }
  void flush() {
    // Text without a newline goes out as a line of its own. The test prevents an extra empty line
    // when the last write ended in a newline.
    if (!pending.empty()) emit();
  }
};

}  // namespace

void add_wasi(Linker& linker, OutputLine output) {
  Types& t = linker.types();
  const TypeRef u64 = TypeRef::of(Prim::u64), str = TypeRef::of(Prim::string);
  // Compound types are entered in the linker's type table and named by the reference that comes
  // back, so an inner type has to be added before the one that contains it.
  const TypeRef bytes = t.add_value(ListType{TypeRef::of(Prim::u8)});
  const TypeRef datetime_type = t.add_value(RecordType{{{"seconds", u64}, {"nanoseconds", TypeRef::of(Prim::u32)}}});
  const TypeRef pair = t.add_value(TupleType{{u64, u64}});
  const TypeRef env = t.add_value(ListType{t.add_value(TupleType{{str, str}})});
  const TypeRef strings = t.add_value(ListType{str});
  const TypeRef cwd = t.add_value(OptionType{str});
  const TypeRef status = t.add_value(ResultType{std::nullopt, std::nullopt});

  // Both interfaces offer the same two functions under different names, and both draw on the same
  // system source.
  for (std::string_view iface : {"wasi:random/random", "wasi:random/insecure"}) {
    const std::string n = name(iface);
    const bool secure = iface == "wasi:random/random";
    linker.define_instance(n);
    linker.define_function(n, secure ? "get-random-bytes" : "get-insecure-random-bytes", fn({{"len", u64}}, bytes), random_bytes);
    linker.define_function(n, secure ? "get-random-u64" : "get-insecure-random-u64", fn({}, u64), random_u64);
  }
  linker.define_instance(name("wasi:random/insecure-seed"));
  linker.define_function(name("wasi:random/insecure-seed"), "insecure-seed", fn({}, pair), seed);

  // Pollables are always ready: nothing the host offers ever waits, so `poll` reports every one
  // at once and `block` returns.
  const std::string poll = name("wasi:io/poll");
  linker.define_instance(poll);
  const std::uint32_t pollable = linker.define_resource(poll, "pollable");
  const TypeRef own_pollable = t.add_value(OwnType{pollable}), borrow_pollable = t.add_value(BorrowType{pollable});
  const ComponentValue ready = ComponentValue::scalar(1);  // the rep of every pollable
  linker.define_function(poll, "[method]pollable.ready", fn({{"self", borrow_pollable}}, TypeRef::of(Prim::bool_)),
                         constant(ComponentValue::boolean(true)));
  linker.define_function(poll, "[method]pollable.block", fn({{"self", borrow_pollable}}, std::nullopt), nothing());
  // The answer lists the positions of the ready entries in the input. Since all are ready, three
  // pollables give 0, 1, 2; the handles themselves are not looked at.
  linker.define_function(poll, "poll", fn({{"in", t.add_value(ListType{borrow_pollable})}}, t.add_value(ListType{TypeRef::of(Prim::u32)})),
                         [](std::span<const ComponentValue> args) -> Reply {
                           ComponentValue all;
                           all.items.reserve(args[0].items.size());
                           for (std::size_t i = 0; i < args[0].items.size(); ++i) all.items.push_back(ComponentValue::scalar(i));
                           return all;
                         });

  linker.define_instance(name("wasi:clocks/wall-clock"));
  linker.define_function(name("wasi:clocks/wall-clock"), "now", fn({}, datetime_type), wall_now);
  // One nanosecond, the unit in which both clocks report.
  linker.define_function(name("wasi:clocks/wall-clock"), "resolution", fn({}, datetime_type), constant(datetime(0, 1)));
  linker.define_instance(name("wasi:clocks/monotonic-clock"));
  linker.define_function(name("wasi:clocks/monotonic-clock"), "now", fn({}, u64), monotonic_now);
  linker.define_function(name("wasi:clocks/monotonic-clock"), "resolution", fn({}, u64), constant(ComponentValue::scalar(1)));
  // The time argument is ignored and the pollable is ready at once, so a guest that waits on it to
  // sleep goes on immediately.
  for (std::string_view subscribe : {"subscribe-instant", "subscribe-duration"})
    linker.define_function(name("wasi:clocks/monotonic-clock"), std::string(subscribe), fn({{"when", u64}}, own_pollable), constant(ready));

  linker.define_instance(name("wasi:cli/environment"));
  linker.define_function(name("wasi:cli/environment"), "get-environment", fn({}, env), constant(ComponentValue::aggregate({})));
  linker.define_function(name("wasi:cli/environment"), "get-arguments", fn({}, strings), constant(ComponentValue::aggregate({})));
  linker.define_function(name("wasi:cli/environment"), "initial-cwd", fn({}, cwd), constant(ComponentValue::none()));
  linker.define_instance(name("wasi:cli/exit"));
  // exit must not return to the guest, so it ends the call with a failure. The bits of the status
  // hold its case, 0 for ok and 1 for error, and the choice of text carries that outward.
  linker.define_function(name("wasi:cli/exit"), "exit", fn({{"status", status}}, std::nullopt),
                         [](std::span<const ComponentValue> args) -> Reply {
                           return fail(std::string(args[0].bits == 0 ? exit_ok_text : exit_error_text));
                         });

  // Errors, and the two output streams: the rep of a stream handle is 1 for stdout, 2 for stderr.
  const std::string io_error = name("wasi:io/error"), streams = name("wasi:io/streams");
  linker.define_instance(io_error);
  const std::uint32_t error = linker.define_resource(io_error, "error");
  linker.define_function(io_error, "[method]error.to-debug-string", fn({{"self", t.add_value(BorrowType{error})}}, str),
                         constant(ComponentValue::string("error")));
  linker.define_instance(streams);
  const std::uint32_t input_stream = linker.define_resource(streams, "input-stream");
  const std::uint32_t output_stream = linker.define_resource(streams, "output-stream");
  // The order of the cases matters: failed and closed below pick them by position, 0 for
  // last-operation-failed and 1 for closed.
  const TypeRef stream_error = t.add_value(VariantType{{{"last-operation-failed", t.add_value(OwnType{error})}, {"closed", std::nullopt}}});
  const TypeRef self = t.add_value(BorrowType{output_stream});
  const TypeRef done = t.add_value(ResultType{std::nullopt, stream_error});
  // Shared by the registered functions, which outlive this call. The streams point at the sink
  // inside the same heap object, so its address stays fixed when the pointer is copied.
  auto outputs = std::make_shared<std::pair<OutputLine, std::vector<OutputStream>>>();
  outputs->first = std::move(output);
  outputs->second = {{"stdout", {}, nullptr}, {"stderr", {}, nullptr}};
  for (OutputStream& o : outputs->second) o.sink = &outputs->first;
  auto stream_of = [outputs](const ComponentValue& handle) -> Result<OutputStream*> {
    // Checked before the subtraction, because a handle of 0 would wrap to a huge index. Then 1
    // selects stdout at index 0 and 2 selects stderr at index 1.
    if (handle.bits < 1 || handle.bits > 2) return fail("unknown output stream");
    return &outputs->second[handle.bits - 1];
  };
  // The permitted amount is the same at every call, whatever is pending, because write empties
  // full lines as it goes. The write functions below compare against the same limit.
  linker.define_function(streams, "[method]output-stream.check-write",
                         fn({{"self", self}}, t.add_value(ResultType{u64, stream_error})),
                         constant(ComponentValue::case_of(0, ComponentValue::scalar(max_output_line))));
  // The outer 1 is the err side of the result and the inner 0 is last-operation-failed, whose
  // payload is a handle to an error.
  const ComponentValue failed = ComponentValue::case_of(1, ComponentValue::case_of(0, ComponentValue::scalar(1)));  // rep 1 of error
  for (std::string_view method : {"[method]output-stream.write", "[method]output-stream.blocking-write-and-flush"}) {
    // Derived from the method name: the blocking form ends in "flush" and also emits an unfinished
    // line, while plain write leaves it pending for the next bytes.
    const bool flush = method.ends_with("flush");
    linker.define_function(streams, std::string(method), fn({{"self", self}, {"contents", bytes}}, done),
                           [stream_of, flush, failed](std::span<const ComponentValue> args) -> Reply {
                             OutputStream* o = BRENVIK_TRY(stream_of(args[0]));
                             // More than check-write permits fails the stream, as the interface says.
                             if (args[1].text.size() > max_output_line) return failed;
                             o->write(args[1].text);
                             if (flush) o->flush();
                             return ComponentValue::ok();
                           });
  }
  for (std::string_view method : {"[method]output-stream.flush", "[method]output-stream.blocking-flush"})
    linker.define_function(streams, std::string(method), fn({{"self", self}}, done),
                           [stream_of](std::span<const ComponentValue> args) -> Reply {
                             BRENVIK_TRY(stream_of(args[0]))->flush();
                             return ComponentValue::ok();
                           });
  // Zeroes are written as bytes of zero; a splice reads from an input stream, and every input
  // stream is closed.
  for (std::string_view method : {"[method]output-stream.write-zeroes", "[method]output-stream.blocking-write-zeroes-and-flush"}) {
    const bool flush = method.ends_with("flush");
    linker.define_function(streams, std::string(method), fn({{"self", self}, {"len", u64}}, done),
                           [stream_of, flush, failed](std::span<const ComponentValue> args) -> Reply {
                             OutputStream* o = BRENVIK_TRY(stream_of(args[0]));
                             // More than check-write permits fails the stream, as the interface says.
                             if (args[1].bits > max_output_line) return failed;
                             // The length has passed the limit by now, so the cast loses nothing
                             // and the temporary string is at most max_output_line bytes.
                             o->write(std::string(static_cast<std::size_t>(args[1].bits), '\0'));
                             if (flush) o->flush();
                             return ComponentValue::ok();
                           });
  }
  const TypeRef borrow_input = t.add_value(BorrowType{input_stream});
  const ComponentValue closed = ComponentValue::case_of(1, ComponentValue::case_of(1));  // err(closed)
  for (std::string_view method : {"[method]output-stream.splice", "[method]output-stream.blocking-splice"})
    linker.define_function(streams, std::string(method), fn({{"self", self}, {"src", borrow_input}, {"len", u64}}, t.add_value(ResultType{u64, stream_error})),
                           constant(closed));
  linker.define_function(streams, "[method]output-stream.subscribe", fn({{"self", self}}, own_pollable), constant(ready));
  // With the closed answer, a guest that reads its input sees the end of the stream at the first
  // attempt.
  for (std::string_view method : {"[method]input-stream.read", "[method]input-stream.blocking-read"})
    linker.define_function(streams, std::string(method), fn({{"self", borrow_input}, {"len", u64}}, t.add_value(ResultType{bytes, stream_error})),
                           constant(closed));
  for (std::string_view method : {"[method]input-stream.skip", "[method]input-stream.blocking-skip"})
    linker.define_function(streams, std::string(method), fn({{"self", borrow_input}, {"len", u64}}, t.add_value(ResultType{u64, stream_error})),
                           constant(closed));
  // Ready at once is consistent with reading: the answer, closed, is available without waiting.
  linker.define_function(streams, "[method]input-stream.subscribe", fn({{"self", borrow_input}}, own_pollable), constant(ready));
  linker.define_instance(name("wasi:cli/stdin"));
  // The functions on input streams registered here give constant answers, so this number is not
  // used to find anything.
  linker.define_function(name("wasi:cli/stdin"), "get-stdin", fn({}, t.add_value(OwnType{input_stream})), constant(ComponentValue::scalar(1)));

  const TypeRef own_stream = t.add_value(OwnType{output_stream});
  linker.define_instance(name("wasi:cli/stdout"));
  // The number must agree with stream_of, which maps 1 to stdout; stderr below uses 2.
  linker.define_function(name("wasi:cli/stdout"), "get-stdout", fn({}, own_stream), constant(ComponentValue::scalar(1)));
  linker.define_instance(name("wasi:cli/stderr"));
  linker.define_function(name("wasi:cli/stderr"), "get-stderr", fn({}, own_stream), constant(ComponentValue::scalar(2)));

  // The mod has no terminal: none of its standard streams is one.
  const std::string terminal_input = name("wasi:cli/terminal-input"), terminal_output = name("wasi:cli/terminal-output");
  linker.define_instance(terminal_input);
  // The terminal resources are defined although no handle to one is handed out here, because the
  // option types below need them to be declared.
  const std::uint32_t input_terminal = linker.define_resource(terminal_input, "terminal-input");
  linker.define_instance(terminal_output);
  const std::uint32_t output_terminal = linker.define_resource(terminal_output, "terminal-output");
  const TypeRef maybe_input = t.add_value(OptionType{t.add_value(OwnType{input_terminal})});
  const TypeRef maybe_output = t.add_value(OptionType{t.add_value(OwnType{output_terminal})});
  for (auto [iface, function, type] : {std::tuple{"wasi:cli/terminal-stdin", "get-terminal-stdin", maybe_input},
                                       std::tuple{"wasi:cli/terminal-stdout", "get-terminal-stdout", maybe_output},
                                       std::tuple{"wasi:cli/terminal-stderr", "get-terminal-stderr", maybe_output}}) {
    linker.define_instance(name(iface));
    linker.define_function(name(iface), function, fn({}, type), constant(ComponentValue::none()));
  }

  // Built by position from several plain numbers of the same type, so swapping two would still
  // compile and mix up the resources. It comes last because the resources and the datetime type
  // have to exist first.
  const Shared shared{error, pollable, input_stream, output_stream, datetime_type};
  add_filesystem(linker, shared);
  add_sockets(linker, shared);
}

}  // namespace brenvik::server_mods::wasm
