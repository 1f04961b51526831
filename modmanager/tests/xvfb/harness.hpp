#pragma once
// Drives a window program under its own Xvfb from outside, as a user would: the X server is
// started per test (-displayfd, so parallel tests each get a free display), the window found
// with xdotool, clicks sent to item centres read from the registry the program writes after each
// frame, screen shots read with ImageMagick's import. Every wait fails (throws) once the program
// has exited, or after 60 s. Every frame the program draws is checked for items that stick out of
// their window's visible part (the program notes them beside its registry): each registry read
// and the end of the program throw once there is one.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brenvik/core/files.hpp"
#include "brenvik/modmanager/toolkit/registry.hpp"
#include "brenvik/testkit/outside_tool.hpp"
#include "brenvik/testkit/temp_dir.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNM
#include <stb/stb_image.h>

extern char** environ;

namespace brenvik::modmanager::xvfb {

namespace toolkit = brenvik::modmanager::toolkit;
using namespace std::chrono_literals;

inline constexpr auto kWaitLimit = 60s;

inline pid_t spawn_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                           const std::optional<std::filesystem::path>& output, int keep_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = output ? output->string() : "/dev/null";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (keep_fd >= 0) posix_spawn_file_actions_adddup2(&actions, keep_fd, keep_fd);
  std::vector<std::string> pairs;
  for (char** e = environ; *e; ++e) {
    const std::string pair = *e;
    const std::string name = pair.substr(0, pair.find('='));
    if (!extra_env.contains(name)) pairs.push_back(pair);
  }
  for (const auto& [name, value] : extra_env) pairs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& pair : pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);
  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

inline int end_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One Xvfb at 1280 × 800 × 24 on a display it picks itself.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("cannot make a pipe");
    // -noreset: the test's own clients (xdotool, xprop) come and go, often before the program
    // under test has connected; a server that reset when its last client left would refuse the
    // program's connection while it regenerates ("Failed to open display").
    pid_ = spawn_program(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
        {}, std::nullopt, fds[1]);
    ::close(fds[1]);
    std::string number;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (number.empty() || number.back() != '\n') {
      pollfd p{fds[0], POLLIN, 0};
      if (std::chrono::steady_clock::now() > until || ::poll(&p, 1, 200) < 0) break;
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty() || number.back() != '\n') {
      end_process(pid_);
      throw std::runtime_error("Xvfb did not start");
    }
    number.pop_back();
    display_ = ":" + number;
  }
  ~XServer() { end_process(pid_); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }

  // Runs an X client of the PATH on this display; its standard output.
  std::string client(const std::string& program, const std::vector<std::string>& args) const {
    const auto found = testkit::find_on_path(program);
    if (!found) throw std::runtime_error(program + " is not installed");
    const testkit::ProgramRun run =
        testkit::run_program(*found, args,
                             {{"DISPLAY", display_},
                              {"PATH", std::getenv("PATH") ? std::getenv("PATH") : ""},
                              {"LC_ALL", "C.UTF-8"}},
                             std::filesystem::current_path());
    if (run.status != 0) throw std::runtime_error(program + " failed: " + run.err);
    return run.out;
  }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  toolkit::Colour at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb.at(i), rgb.at(i + 1), rgb.at(i + 2)};
  }
  toolkit::Colour at(toolkit::Vec2 p) const { return at(static_cast<int>(p.x), static_cast<int>(p.y)); }
};

inline bool near(toolkit::Colour a, toolkit::Colour b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Pixels of the area within `tolerance` of the colour in each channel.
inline int count_near(const Image& image, const toolkit::Rect& area, toolkit::Colour colour, int tolerance) {
  int count = 0;
  for (int y = std::max(0, static_cast<int>(area.min.y)); y < std::min(image.height, static_cast<int>(area.max.y)); ++y) {
    for (int x = std::max(0, static_cast<int>(area.min.x)); x < std::min(image.width, static_cast<int>(area.max.x)); ++x) {
      if (near(image.at(x, y), colour, tolerance)) ++count;
    }
  }
  return count;
}

// A window program on the server, writing its registry to a file of its own.
class WindowProgram {
 public:
  WindowProgram(const XServer& server, const std::filesystem::path& program, std::vector<std::string> args,
                std::map<std::string, std::string> env = {})
      : server_(&server) {
    registry_file_ = folder_ / "registry.json";
    std::vector<std::string> argv = {program.string(), "--registry", registry_file_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    env["DISPLAY"] = server.display();
    pid_ = spawn_program(argv, env, folder_ / "output.txt");
  }
  ~WindowProgram() {
    if (!ended_) end_process(pid_);
  }
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;

  const std::filesystem::path& folder() const { return folder_.path(); }
  std::string output() const { return core::read_text_file(folder_ / "output.txt").value_or(""); }

  // Polls until `done` holds; throws once the program has exited or after the limit.
  void wait_until(const std::function<bool()>& done, const std::string& what) {
    const auto until = std::chrono::steady_clock::now() + kWaitLimit;
    while (!done()) {
      if (exited()) throw std::runtime_error("the program exited while waiting for " + what + ": " + output());
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("timed out waiting for " + what);
      std::this_thread::sleep_for(20ms);
    }
  }

  bool exited() {
    if (ended_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ended_;
  }

  // The window of that title (an extended regular expression), once it is mapped and has
  // drawn its first frame.
  std::string window(const std::string& title_pattern) {
    if (!window_.empty()) return window_;
    wait_until(
        [&] {
          try {
            const std::string out = server_->client("xdotool", {"search", "--name", title_pattern});
            window_ = out.substr(0, out.find('\n'));
          } catch (const std::runtime_error&) {
            window_.clear();  // xdotool fails while nothing matches
          }
          return !window_.empty();
        },
        "the window");
    wait_for([](const toolkit::Registry& r) { return r.frame >= 1; }, "the first frame");
    return window_;
  }

  // The registry once no frame has come for 0.4 s: what the screen shows.
  toolkit::Registry settle() {
    std::uint64_t last = 0;
    auto since = std::chrono::steady_clock::now();
    toolkit::Registry settled;
    wait_until(
        [&] {
          auto registry = read_registry();
          const std::uint64_t frame = registry ? registry->frame : 0;
          const auto now = std::chrono::steady_clock::now();
          if (frame != last || !registry) {
            last = frame;
            since = now;
            return false;
          }
          if (now - since < 400ms) return false;
          settled = std::move(*registry);
          return true;
        },
        "the window to settle");
    return settled;
  }

  // Items of any frame so far that lay outside their window's visible part, as the program noted
  // them; empty when every item was in view.
  std::string items_outside_view() const {
    std::filesystem::path file = registry_file_;
    file += ".outside";
    return core::read_text_file(file).value_or("");
  }

  void check_items_in_view() const {
    if (!check_view_) return;
    if (const std::string outside = items_outside_view(); !outside.empty()) {
      throw std::runtime_error("drawn outside the visible part of its window:\n" + outside);
    }
  }

  // The benchmark reads figures, not faults.
  void skip_view_check() { check_view_ = false; }

  std::optional<toolkit::Registry> read_registry() const {
    check_items_in_view();
    const auto text = core::read_text_file(registry_file_);
    if (!text) return std::nullopt;
    auto parsed = toolkit::parse_registry_json(*text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

  // The first registry for which `done` holds.
  toolkit::Registry wait_for(const std::function<bool(const toolkit::Registry&)>& done, const std::string& what) {
    toolkit::Registry found;
    wait_until(
        [&] {
          auto registry = read_registry();
          if (!registry || !done(*registry)) return false;
          found = std::move(*registry);
          return true;
        },
        what);
    return found;
  }

  toolkit::Registry wait_for_text(const std::string& text) {
    return wait_for([&](const toolkit::Registry& r) { return r.find(text) != nullptr; }, "\"" + text + "\"");
  }

  // The registry once two frames came after the current one.
  toolkit::Registry wait_frames(std::uint64_t after, std::uint64_t count = 2) {
    return wait_for([&](const toolkit::Registry& r) { return r.frame >= after + count; }, "two frames");
  }

  // The first registry in which the control of that text is enabled and stands where the screen
  // shows it: at the same place in two frames. A pop-up lays its items out once while it is still
  // hidden and unplaced (its first frame measures it), and a click at that frame's place lands
  // outside the pop-up and closes it; a disabled control ignores the click. Two frames are
  // compared rather than a pause without frames, which a loaded machine can make of a stall
  // before the frame that places the pop-up: when no frame comes, the pointer is moved over the
  // control (as a user's hand would be), which draws new frames.
  toolkit::Registry wait_for_control(const std::string& text) {
    std::optional<toolkit::Registry> earlier;
    auto since = std::chrono::steady_clock::now();
    int nudges = 0;
    toolkit::Registry found;
    wait_until(
        [&] {
          auto registry = read_registry();
          if (!registry) return false;
          const toolkit::Item* item = registry->find(text);
          const auto now = std::chrono::steady_clock::now();
          if (earlier && earlier->frame == registry->frame) {
            if (item && now - since >= 200ms) {
              const toolkit::Vec2 c = item->rect.centre();
              // Alternately one pixel aside, so that the pointer surely moves.
              server_->client("xdotool", {"mousemove", "--window", window_, std::to_string(static_cast<int>(c.x) + nudges++ % 2),
                                          std::to_string(static_cast<int>(c.y))});
              since = now;
            }
            return false;
          }
          const toolkit::Item* before = earlier ? earlier->find(text) : nullptr;
          const bool placed = item && before && item->enabled && before->enabled && item->rect == before->rect;
          earlier = std::move(registry);
          since = now;
          if (!placed) return false;
          found = *earlier;
          return true;
        },
        "\"" + text + "\" enabled and in place");
    return found;
  }

  // A click at the item's centre, then two frames. The item is taken from a registry the screen
  // shows (settle, wait_for_control).
  toolkit::Registry click(const toolkit::Item& item) {
    const std::uint64_t before = read_registry().value_or(toolkit::Registry{}).frame;
    const toolkit::Vec2 c = item.rect.centre();
    server_->client("xdotool", {"mousemove", "--window", window_, std::to_string(static_cast<int>(c.x)),
                                std::to_string(static_cast<int>(c.y)), "click", "1"});
    return wait_frames(before);
  }

  toolkit::Registry click_text(const std::string& text) {
    const toolkit::Registry registry = wait_for_control(text);
    return click(*registry.find(text));
  }

  toolkit::Registry key(const std::string& name) {
    const std::uint64_t before = read_registry().value_or(toolkit::Registry{}).frame;
    server_->client("xdotool", {"key", "--window", window_, name});
    return wait_frames(before);
  }

  std::string property(const std::string& name) const { return server_->client("xprop", {"-id", window_, name}); }

  Image shot() const {
    const std::filesystem::path file = folder_ / "shot.ppm";
    server_->client("import", {"-window", "root", "ppm:" + file.string()});
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* pixels = stbi_load(file.c_str(), &width, &height, &channels, 3);
    if (!pixels) throw std::runtime_error("cannot read the screen shot");
    Image image{width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 3)};
    stbi_image_free(pixels);
    return image;
  }

  // SIGTERM (closing the window without a window manager aborts GLFW); the exit status.
  int terminate() {
    if (!ended_) {
      status_ = end_process(pid_);
      ended_ = true;
    }
    check_items_in_view();
    return status_;
  }

  pid_t pid() const { return pid_; }

 private:
  const XServer* server_;
  testkit::TempDir folder_;
  std::filesystem::path registry_file_;
  pid_t pid_ = 0;
  bool ended_ = false;
  bool check_view_ = true;
  int status_ = -1;
  std::string window_;
};

}  // namespace brenvik::modmanager::xvfb
