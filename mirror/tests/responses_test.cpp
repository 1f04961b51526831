// The exact bytes of every kind of answer, keep-alive and pipelined requests.

#include <gtest/gtest.h>

#include "harness.hpp"

namespace brenvik::mirror::test {
namespace {

// Builds the exact head expected of a 200 or 206 blob answer. range_field is either empty or a
// whole line with its own CRLF, and it stands between etag and connection. The 404, 405 and 416
// heads lack the blob fields, so the tests write those out themselves.
std::string blob_head(int status, std::string_view reason, std::string_view length,
                      const std::string& name, std::string_view range_field, std::string_view connection) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nserver: brenvik-mirror\r\ncontent-length: {}\r\n"
      "content-type: application/octet-stream\r\naccept-ranges: bytes\r\n"
      "cache-control: public, max-age=31536000, immutable\r\netag: \"{}\"\r\n{}connection: {}\r\n\r\n",
      status, reason, length, name, range_field, connection);
}

TEST(MirrorResponses, RootAnswersTheProgramNameAndHeadAnswersTheSameHeadWithoutBody) {
  TestMirror mirror;
  RawClient client(mirror.port());
  const std::string head =
      "HTTP/1.1 200 OK\r\nserver: brenvik-mirror\r\ncontent-length: 15\r\n"
      "content-type: text/plain\r\nconnection: keep-alive\r\n\r\n";
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  // 15 is the body's length: 14 characters of the name and the line feed. Reading an exact number
  // of bytes checks the order and spelling of the fields, which a parsed answer would hide.
  EXPECT_EQ(client.read_bytes(head.size() + 15), head + "brenvik-mirror\n");
  // After the HEAD answer the next bytes must be the 404 head: no body slipped in between.
  ASSERT_TRUE(client.send("HEAD / HTTP/1.1\r\n\r\nGET /nothing HTTP/1.1\r\n\r\n"));
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nserver: brenvik-mirror\r\ncontent-length: 0\r\nconnection: keep-alive\r\n\r\n";
  EXPECT_EQ(client.read_bytes(head.size() + not_found.size()), head + not_found);
}

// Four requests share one connection, so their order matters: the one with Connection: close must
// come last, because the server ends the stream after answering it.
TEST(MirrorResponses, BlobAnswersCarryTheirFieldsInOrder) {
  TestMirror mirror;
  const std::string contents(1000, 'q');
  const std::string name = mirror.add_blob(1, contents);
  RawClient client(mirror.port());

  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n\r\n"));
  auto whole = client.read_response();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->head, blob_head(200, "OK", "1000", name, "", "keep-alive"));
  EXPECT_EQ(whole->body, contents);

  ASSERT_TRUE(client.send("HEAD /blobs/" + name + " HTTP/1.1\r\nRange: bytes=0-499\r\n\r\n"));
  // This answers a HEAD: its content-length says 500 but no body follows, and a reader that went
  // by the length would wait for bytes that never come.
  auto part = client.read_response(true);
  ASSERT_TRUE(part);
  // The length is that of the part, 500, while the blob's full size shows only after the slash in
  // content-range.
  EXPECT_EQ(part->head, blob_head(206, "Partial Content", "500", name, "content-range: bytes 0-499/1000\r\n",
                                  "keep-alive"));

  // The field name is in lower case here and capitalised in the request above; both must be
  // understood. Byte 1000 is one past the last, 999, so nothing can be sent.
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\nrange: bytes=1000-\r\n\r\n"));
  auto unsatisfiable = client.read_response();
  ASSERT_TRUE(unsatisfiable);
  EXPECT_EQ(unsatisfiable->head,
            "HTTP/1.1 416 Range Not Satisfiable\r\nserver: brenvik-mirror\r\ncontent-length: 0\r\n"
            "content-range: bytes */1000\r\nconnection: keep-alive\r\n\r\n");

  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\nConnection: close\r\n\r\n"));
  auto last = client.read_response();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->head, blob_head(200, "OK", "1000", name, "", "close"));
  // The head announced the close, so the server must now end the stream by itself; the client
  // sends nothing more.
  EXPECT_EQ(client.read_end(), RawClient::End::clean);
}

// Method names are case-sensitive, so "get" is refused just like POST. The loop keeps one client,
// so the second and third answers show that a 405 does not end the connection.
TEST(MirrorResponses, OtherMethodsGet405AndTheConnectionStaysOpen) {
  TestMirror mirror;
  RawClient client(mirror.port());
  for (const char* method : {"POST", "get", "OPTIONS"}) {
    ASSERT_TRUE(client.send(fmt::format("{} / HTTP/1.1\r\n\r\n", method)));
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->head,
              "HTTP/1.1 405 Method Not Allowed\r\nserver: brenvik-mirror\r\ncontent-length: 0\r\n"
              "allow: GET, HEAD\r\nconnection: keep-alive\r\n\r\n")
        << method;
  }
}

// A blob is served only under its full name directly below /blobs/, in lower case and with nothing
// before or after it. A query or a fragment is cut off before the path is matched, which is why
// "/?x" still reaches the root answer.
TEST(MirrorResponses, OnlyExactBlobPathsAreServed) {
  TestMirror mirror;
  const std::string name = mirror.add_blob(2, "abc");
  std::string upper = name;
  // Only letters change here, so the upper-case target differs from the real one only while the
  // name of blob 2 contains a letter.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The folder bears a name of the right form, so its 404 must come from a look at the file type
  // and not from the check of the path.
  std::filesystem::create_directory(mirror.blobs_dir() / blob_name(3));
  struct Case {
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"/blobs/" + name, 200},
      {"/blobs/" + name + "?x=1", 200},
      {"/blobs/" + name + "#frag", 200},
      {"/blobs/" + upper, 404},
      {"/blobs/" + name.substr(1), 404},
      {"/blobs/" + name + "0", 404},
      {"/blobs/" + name + "/", 404},
      {"/blobs/" + blob_name(3), 404},  // a folder opens on Linux but is no blob
      {"/blobs/" + blob_name(4), 404},  // missing
      {"/blobs/../blobs/" + name, 404},
      {"/blobs", 404},
      {"/?x", 200},
  };
  RawClient client(mirror.port());
  for (const auto& c : cases) {
    // The target goes out as written, with no client library to tidy it, so the ".." really
    // reaches the server.
    ASSERT_TRUE(client.send("GET " + c.target + " HTTP/1.1\r\n\r\n"));
    auto response = client.read_response();
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, c.status) << c.target;
  }
}

// The first request must miss before the file exists. A server that remembered the miss, or listed
// the folder only at its start, would fail the second request on the same connection.
TEST(MirrorResponses, BlobsPublishedWhileServingAreFoundAtOnce) {
  TestMirror mirror;
  RawClient client(mirror.port());
  const std::string name = blob_name(9);
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.read_response()->status, 404);
  mirror.add_blob(9, "late");
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\n\r\n"));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "late");
}

TEST(MirrorResponses, TwoRequestsInOnePacketAreAnsweredInOrder) {
  TestMirror mirror;
  const std::string name = mirror.add_blob(5, "0123456789");
  RawClient client(mirror.port());
  // Both requests leave in a single send. The server may read the second head along with the first
  // and must keep those bytes for the next answer instead of dropping them.
  ASSERT_TRUE(client.send("GET /blobs/" + name + " HTTP/1.1\r\nRange: bytes=2-4\r\n\r\n"
                          "GET /blobs/" + name + " HTTP/1.1\r\nRange: bytes=-3\r\n\r\n"));
  auto first = client.read_response();
  auto second = client.read_response();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body, "234");
  // A suffix of 3 from 10 bytes starts at 10 - 3 = 7 and so covers bytes 7 to 9.
  EXPECT_EQ(second->body, "789");
  EXPECT_EQ(second->field("content-range"), "bytes 7-9/10");
}

// HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless told to keep alive. Within
// one Connection field close wins wherever it stands, but of two Connection fields the later one
// counts, so close followed by a separate keep-alive stays open.
TEST(MirrorResponses, KeepAliveFollowsVersionAndConnectionFields) {
  struct Case {
    const char* head;
    bool stays_open;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
      {"GET / HTTP/1.0\r\nconnection: upgrade\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: close, keep-alive\r\n\r\n", false},  // close anywhere in the field wins
      {"GET / HTTP/1.0\r\nConnection: close, keep-alive\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: CLOSE\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET / HTTP/1.1\nHost: bare line feeds\n\n", true},
  };
  TestMirror mirror;
  for (const auto& c : cases) {
    // Each case needs a connection of its own, since a case that ends its connection leaves
    // nothing for the next.
    RawClient client(mirror.port());
    ASSERT_TRUE(client.send(c.head));
    auto response = client.read_response();
    ASSERT_TRUE(response) << c.head;
    EXPECT_EQ(response->field("connection"), c.stays_open ? "keep-alive" : "close") << c.head;
    if (c.stays_open) {
      // The connection field only states the intent. A second request shows that the server really
      // goes on reading, and a 404 is proof enough.
      ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\n\r\n"));
      auto next = client.read_response();
      ASSERT_TRUE(next) << c.head;
      EXPECT_EQ(next->status, 404);
    } else {
      EXPECT_EQ(client.read_end(), RawClient::End::clean) << c.head;
    }
  }
}

}  // namespace
}  // namespace brenvik::mirror::test
