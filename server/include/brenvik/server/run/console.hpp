#pragma once
// The operator's console: a thread reads standard input line by line and hands each trimmed line
// over a channel; the main loop runs the waiting lines once a tick, never waiting for more.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::net::server {
struct Server;
}

namespace brenvik::server_mods {
struct ServerModHost;
}

namespace brenvik::server {

struct ConsoleQueue;  // the lines between the two ends (console.cpp)

// The console thread's end. A send fails once the receiving end has been released.
class ConsoleSender {
 public:
  explicit ConsoleSender(std::shared_ptr<ConsoleQueue> queue);
  ConsoleSender(ConsoleSender&&) noexcept;
  ConsoleSender& operator=(ConsoleSender&&) noexcept;
  ~ConsoleSender();
  bool send(std::string line);

 private:
  std::shared_ptr<ConsoleQueue> queue_;
};

// The main loop's end; releasing it makes every later send fail.
class ConsoleReceiver {
 public:
  explicit ConsoleReceiver(std::shared_ptr<ConsoleQueue> queue);
  ConsoleReceiver(ConsoleReceiver&&) noexcept;
  ConsoleReceiver& operator=(ConsoleReceiver&&) noexcept;
  ~ConsoleReceiver();
  // The next waiting line, without waiting; none when no line waits.
  std::optional<std::string> try_take();
  void release();

 private:
  std::shared_ptr<ConsoleQueue> queue_;
};

struct ConsoleChannel {
  ConsoleSender sender;
  ConsoleReceiver receiver;
};
ConsoleChannel make_console_channel();

// Reads lines from `fd` until its end or a read error, sends each one (decoded lossily when it is
// not UTF-8, then trimmed), and at the end sends "quit" when `hosted`. Ends at once when a send
// fails.
void console_loop(int fd, ConsoleSender sender, bool hosted);

// Starts a detached thread running console_loop on standard input. Fails with "starting the
// console: {}" when the thread cannot start.
struct ConsoleStart {
  std::optional<ConsoleReceiver> receiver;
  std::string error;
};
ConsoleStart spawn_console_thread(bool hosted);

enum class ConsoleVerdict { go_on, stop };

// Runs one console line: "say TEXT", "players", "mods" (the running and the stopped server mods
// of `mods`; none without a host), "quit" or "exit"; a blank line does nothing; any other word is
// warned about.
ConsoleVerdict handle_console_line(std::string_view line, net::server::Server& server,
                                   const server_mods::ServerModHost* mods = nullptr);
// Runs every waiting line in order; stops at the first quit or exit.
ConsoleVerdict handle_console_lines(ConsoleReceiver& receiver, net::server::Server& server,
                                    const server_mods::ServerModHost* mods = nullptr);

}  // namespace brenvik::server
