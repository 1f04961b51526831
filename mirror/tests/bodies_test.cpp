// Bodies of several pieces: every byte arrives, the connection goes on or ends as asked, and the
// socket is never left corked after a body.

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace brenvik::mirror::test {
namespace {

// Bigger than the socket buffers, so that the sending waits for the client in the middle.
constexpr std::size_t large_size = 6 * 1024 * 1024 + 5;

std::string random_bytes(std::size_t size) {
  std::mt19937_64 generator(size);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

// The write calls (write, sendfile and their kin; not send or sendmsg) that this process has made,
// its ended threads included.
std::uint64_t write_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  ADD_FAILURE() << "/proc/self/io holds no syscw line";
  return 0;
}

// A connected pair over loopback: the client, and the accepted end that sends.
struct ConnectedPair {
  ConnectedPair() {
    auto bound = listen_tcp(*parse_socket_address("127.0.0.1:0"), 4);
    EXPECT_TRUE(bound);
    listener = std::move(*bound);
    client.emplace(listener.local_address()->port);
    auto accepted = accept_connection(listener);
    EXPECT_TRUE(accepted && *accepted);
    server = std::move((*accepted)->socket);
  }
  Socket listener;
  std::optional<RawClient> client;
  Socket server;
};

class OpenFile {
 public:
  explicit OpenFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(MirrorBodies, ALongBodyGoesFromTheFileInAFewCallsHoweverLong) {
  TestMirror mirror;
  const std::string contents = random_bytes(large_size);
  const std::string name = mirror.add_blob(3, contents);
  RawClient client(mirror.port());
  for (const char* range : {"", "Range: bytes=8191-\r\n", "Range: bytes=-9000\r\n"}) {
    const std::uint64_t before = write_calls();
    ASSERT_TRUE(client.send(fmt::format("GET /blobs/{} HTTP/1.1\r\n{}\r\n", name, range)));
    auto response = client.read_response();
    ASSERT_TRUE(response) << range;
    EXPECT_TRUE(response->body == contents.substr(contents.size() - response->body.size())) << range;
    // In pieces of 8 KiB the whole blob would take 769 calls.
    EXPECT_LE(write_calls() - before, 4u) << range << ", " << response->body.size() << " bytes";
  }
}

TEST(MirrorBodies, SendFileWaitsOutAFullBufferOnANonBlockingSocket) {
  testkit::TempDir dir;
  const std::string contents = random_bytes(large_size);
  std::ofstream(dir.path() / "body", std::ios::binary) << contents;
  const OpenFile file(dir.path() / "body");
  ConnectedPair pair;
  ASSERT_TRUE(pair.server.set_non_blocking());
  // The client reads slowly: the socket's buffers fill again and again while the body goes.
  std::string received;
  std::thread reader([&] {
    for (std::string piece; !(piece = pair.client->read_bytes(256 * 1024)).empty();) {
      received += piece;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto sent = pair.server.send_file(file.fd(), 5, large_size - 5, std::chrono::milliseconds(5000));
  pair.server.close();
  reader.join();
  ASSERT_TRUE(sent) << sent.error().full();
  EXPECT_EQ(*sent, large_size - 5);
  EXPECT_TRUE(received == contents.substr(5));
}

TEST(MirrorBodies, SendFileGivesUpOnAPeerThatTakesNothingWithinTheWait) {
  testkit::TempDir dir;
  // Far more than the socket buffers of both ends hold; a file of holes costs no disc.
  const std::uint64_t size = 256 * 1024 * 1024;
  std::ofstream(dir.path() / "body", std::ios::binary).close();
  std::filesystem::resize_file(dir.path() / "body", size);
  const OpenFile file(dir.path() / "body");
  ConnectedPair pair;
  ASSERT_TRUE(pair.server.set_non_blocking());
  auto sent = pair.server.send_file(file.fd(), 0, size, std::chrono::milliseconds(200));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), core::os_error(EAGAIN).message());
}

TEST(MirrorBodies, SendFileStopsWhereAShortFileEnds) {
  testkit::TempDir dir;
  const std::string contents = random_bytes(100'000);
  std::ofstream(dir.path() / "body", std::ios::binary) << contents;
  const OpenFile file(dir.path() / "body");
  ConnectedPair pair;
  // The range runs past the end of the file, as when the file shrank after it was measured.
  auto sent = pair.server.send_file(file.fd(), 1000, large_size, std::chrono::milliseconds(5000));
  ASSERT_TRUE(sent) << sent.error().full();
  EXPECT_EQ(*sent, 99'000u);
  pair.server.close();
  EXPECT_TRUE(pair.client->read_bytes(large_size) == contents.substr(1000));
}

TEST(MirrorBodies, ACorkHoldsUntilReleasedOrGone) {
  auto listener = listen_tcp(*parse_socket_address("127.0.0.1:0"), 4);
  ASSERT_TRUE(listener);
  RawClient client(listener->local_address()->port);
  auto accepted = accept_connection(*listener);
  ASSERT_TRUE(accepted && *accepted);
  const Socket& server = (*accepted)->socket;
  EXPECT_EQ(client.server_end_corked(), false);
  {
    Cork cork(server);
    EXPECT_TRUE(cork.active());
    EXPECT_EQ(client.server_end_corked(), true);
    EXPECT_TRUE(cork.release());
    EXPECT_EQ(client.server_end_corked(), false);
    // Released once, the cork leaves the socket alone from then on.
    ASSERT_TRUE(server.set_cork(true));
    EXPECT_TRUE(cork.release());
    EXPECT_EQ(client.server_end_corked(), true);
    ASSERT_TRUE(server.set_cork(false));
  }
  {
    Cork cork(server);
    EXPECT_EQ(client.server_end_corked(), true);
  }
  EXPECT_EQ(client.server_end_corked(), false);
}

TEST(MirrorBodies, LargeBodiesArriveExactAndTheNextRequestIsAnsweredUncorked) {
  TestMirror mirror;
  const std::string contents = random_bytes(large_size);
  const std::string name = mirror.add_blob(1, contents);
  struct Case {
    const char* method;
    const char* range;  // the whole blob when empty
    std::size_t start, count;
  };
  const Case cases[] = {
      {"GET", "", 0, large_size},
      {"GET", "bytes=8192-", 8192, large_size - 8192},  // starts on a piece boundary
      {"GET", "bytes=-16384", large_size - 16384, 16384},  // exactly two pieces
      {"GET", "bytes=100-8292", 100, 8193},  // one piece and one byte
      {"GET", "bytes=3-1048578", 3, 1048576},
      {"HEAD", "", 0, large_size},
  };
  RawClient client(mirror.port());
  for (const auto& c : cases) {
    const std::string label = fmt::format("{} {}", c.method, c.range);
    const std::string field = *c.range ? fmt::format("Range: {}\r\n", c.range) : "";
    ASSERT_TRUE(client.send(fmt::format("{} /blobs/{} HTTP/1.1\r\n{}\r\n", c.method, name, field)));
    const bool head_only = std::string_view(c.method) == "HEAD";
    auto response = client.read_response(head_only);
    ASSERT_TRUE(response) << label;
    EXPECT_EQ(response->field("content-length"), std::to_string(c.count)) << label;
    if (!head_only) {
      EXPECT_TRUE(response->body == contents.substr(c.start, c.count)) << label;
    }
    // The next answer on the connection comes after the whole body, and by then the body's
    // cork is gone: nothing that follows waits for a segment to fill.
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n"));
    auto next = client.read_response();
    ASSERT_TRUE(next) << label;
    EXPECT_EQ(next->body, "brenvik-mirror\n") << label;
    EXPECT_EQ(client.server_end_corked(), false) << label;
  }
}

TEST(MirrorBodies, LargeBodiesEndTheConnectionWhenAsked) {
  TestMirror mirror;
  const std::string contents = random_bytes(large_size);
  const std::string name = mirror.add_blob(2, contents);
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1", "Connection: close\r\n"},
      {"HTTP/1.0", ""},
      {"HTTP/1.0", "Range: bytes=1-\r\n"},
  };
  for (const auto& [version, fields] : cases) {
    RawClient client(mirror.port());
    ASSERT_TRUE(client.send(fmt::format("GET /blobs/{} {}\r\n{}\r\n", name, version, fields)));
    auto response = client.read_response();
    ASSERT_TRUE(response) << version << " " << fields;
    EXPECT_EQ(response->field("connection"), "close");
    const std::size_t start = response->status == 206 ? 1 : 0;
    EXPECT_TRUE(response->body == contents.substr(start)) << version << " " << fields;
    EXPECT_EQ(client.read_end(), RawClient::End::clean) << version << " " << fields;
  }
}

}  // namespace
}  // namespace brenvik::mirror::test
