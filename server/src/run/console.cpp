/*
 * Carries command lines from standard input to the main loop and carries them out there. A
 * detached thread blocks in read, cuts the bytes into lines and sends them into a queue behind a
 * mutex; the main loop empties that queue once a tick without waiting. Commands therefore run on
 * the loop's thread and may use the server and the mods without a lock. When the receiving side is
 * released, the next send fails and the thread ends.
 */
#include "brenvik/server/run/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brenvik/core/log.hpp"
#include "run_logger.hpp"
#include "brenvik/core/text.hpp"
#include "brenvik/net/protocol/server_message.hpp"
#include "brenvik/net/server/server/server.hpp"
#include "brenvik/net/server/server/server_sends.hpp"
#include "brenvik/server-mods/host/log_text.hpp"
#include "brenvik/server-mods/loader/loader.hpp"

namespace brenvik::server {

// Shared by one sender and one receiver through a shared_ptr, so it lives until both are gone,
// whichever goes first. Its fields are touched only with the mutex held.
struct ConsoleQueue {
  std::mutex mutex;
  std::deque<std::string> lines;
  // Set once by the receiver and never cleared; from then on send refuses lines.
  bool receiver_gone = false;
};

ConsoleSender::ConsoleSender(std::shared_ptr<ConsoleQueue> queue) : queue_(std::move(queue)) {}
ConsoleSender::ConsoleSender(ConsoleSender&&) noexcept = default;
ConsoleSender& ConsoleSender::operator=(ConsoleSender&&) noexcept = default;
ConsoleSender::~ConsoleSender() = default;

// False means that nobody will read the line, which tells the reading thread to end.
bool ConsoleSender::send(std::string line) {
  std::lock_guard lock(queue_->mutex);
  if (queue_->receiver_gone) return false;
  queue_->lines.push_back(std::move(line));
  return true;
}

ConsoleReceiver::ConsoleReceiver(std::shared_ptr<ConsoleQueue> queue) : queue_(std::move(queue)) {}
ConsoleReceiver::ConsoleReceiver(ConsoleReceiver&&) noexcept = default;
// The old queue must be released, not just dropped: its sender would otherwise never see
// receiver_gone and would go on filling a queue that nobody reads.
ConsoleReceiver& ConsoleReceiver::operator=(ConsoleReceiver&& other) noexcept {
  if (this != &other) {
    release();
    queue_ = std::move(other.queue_);
  }
  return *this;
}
ConsoleReceiver::~ConsoleReceiver() { release(); }

// Never waits for input, since the main loop calls it between ticks. An empty queue and a released
// receiver both give nullopt.
std::optional<std::string> ConsoleReceiver::try_take() {
  if (!queue_) return std::nullopt;
  std::lock_guard lock(queue_->mutex);
  if (queue_->lines.empty()) return std::nullopt;
  std::string line = std::move(queue_->lines.front());
  queue_->lines.pop_front();
  return line;
}

// Marks the queue and empties it, since the thread blocked in read may keep it alive long after
// this. A second call, or a call on a moved-from receiver, finds no queue and does nothing.
void ConsoleReceiver::release() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    queue_->lines.clear();
  }
  queue_.reset();
}

ConsoleChannel make_console_channel() {
  auto queue = std::make_shared<ConsoleQueue>();
  return ConsoleChannel{ConsoleSender(queue), ConsoleReceiver(queue)};
}

namespace {

std::string console_text(std::string_view raw) { return std::string(core::trim(core::decode_utf8_lossy(raw))); }

}  // namespace

// Reads until the end of input, a read error or a refused send. A read may end in the middle of a
// line: "pla" followed by "yers\n" is sent as one line "players", because the unfinished part
// waits in `pending`.
void console_loop(int fd, ConsoleSender sender, bool hosted) {
  std::string pending;  // bytes read past the last line end
  std::vector<char> chunk(4096);
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    // A signal that interrupts the read is not the end of input.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end of input, or a read error counted as such
    pending.append(chunk.data(), std::size_t(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // The line end is part of the piece and is trimmed off by console_text.
      if (!sender.send(console_text(std::string_view(pending).substr(start, end + 1 - start)))) return;
    }
    // Drops the lines already sent; with no line end in the chunk, `start` is 0 and everything
    // stays.
    pending.erase(0, start);
  }
  // The last line counts even when the input ends without a line end.
  if (!pending.empty() && !sender.send(console_text(pending))) return;
  // With --hosted the end of input stops the server, by way of the same queue as a typed command.
  // Without it the server runs on with no console.
  if (hosted) sender.send("quit");
}

// The thread is detached because it may sit in read for good, and joining it would hold up the
// shutdown. A thread that cannot be started comes back as an error text with no receiver.
ConsoleStart spawn_console_thread(bool hosted) {
  ConsoleChannel channel = make_console_channel();
  try {
    std::thread(console_loop, STDIN_FILENO, std::move(channel.sender), hosted).detach();
  } catch (const std::system_error& error) {
    return ConsoleStart{std::nullopt, fmt::format("starting the console: {}", error.what())};
  }
  return ConsoleStart{std::move(channel.receiver), {}};
}

// Splits at the first blank: "say hello there" gives the word "say" and the argument "hello
// there". The command words are case-sensitive, and blank lines are passed over in silence.
ConsoleVerdict handle_console_line(std::string_view line, net::server::Server& server,
                                   const server_mods::ServerModHost* mods) {
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view argument = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
  if (word.empty()) return ConsoleVerdict::go_on;
  if (word == "say") {
    // The empty first field stands for no player as the sender.
    net::server::broadcast_server_message(server, net::protocol::server_msg::Chat{std::nullopt, std::string(argument)});
  } else if (word == "quit" || word == "exit") {
    run_logger().info("shutting down");
    return ConsoleVerdict::stop;
  } else if (word == "mods") {
    std::vector<std::string> running;
    // Without a host the list is logged as empty.
    if (mods) {
      for (const server_mods::ServerMod& mod : mods->mods) running.push_back(core::quote(mod.state->name));
    }
    run_logger().info("running: [{}]", fmt::join(running, ", "));
    if (mods) {
      for (const server_mods::StoppedMod& stopped : mods->stopped) {
        run_logger().info("stopped: {}: {}", server_mods::log_text(stopped.name), server_mods::log_text(stopped.reason));
      }
    }
  } else if (word == "players") {
    for (const auto& [id, client] : server.clients) {
      // A client that has no name yet has not joined and is left out.
      if (client.name) run_logger().info("player {}: {}", client.player_id, server_mods::log_text(*client.name));
    }
  } else {
    run_logger().warn("unknown command {} (players, mods, say <text>, quit)", core::quote(word));
  }
  return ConsoleVerdict::go_on;
}

// Works through what is waiting, in order. Lines behind a "quit" are not carried out.
ConsoleVerdict handle_console_lines(ConsoleReceiver& receiver, net::server::Server& server,
                                    const server_mods::ServerModHost* mods) {
  while (auto line = receiver.try_take()) {
    if (handle_console_line(*line, server, mods) == ConsoleVerdict::stop) return ConsoleVerdict::stop;
  }
  return ConsoleVerdict::go_on;
}

}  // namespace brenvik::server
