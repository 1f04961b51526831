// Blob requests and the pieces the tick serves on the blob channel, over the real transport.
#include <gtest/gtest.h>

#include <filesystem>

#include "brenvik/net/server/server/client_messages.hpp"
#include "brenvik/net/server/server/server_update.hpp"
#include "server_fixtures.hpp"

namespace brenvik::net::server::test {
namespace {

namespace out = protocol::server_msg;
namespace msg = protocol::client_msg;
using testkit::net::pump;
using testkit::net::pump_rounds;

// Drives blob requests through a server and one connected client, then checks what comes back in
// the client's blob messages and what is left in the server's queue for client 1. Most tests send
// a request over the transport and pump rounds until the answer shows up. Where the queue's state
// before serving matters, the request goes straight to the message handler, which queues it
// without an update running. Blobs are told apart by hashes made of one repeated byte.
protocol::Sha256 hash_of(std::uint8_t b) {
  protocol::Sha256 hash{};
  hash.fill(b);
  return hash;
}

// Members initialise in declaration order, and each needs the one before: clients connect to the
// server, and the raw pointers refer to clients owned by the vector above them.
struct Blobs : testing::Test {
  Server server = sample_server();
  std::vector<std::unique_ptr<TestClient>> clients = connect_clients(server, 1);
  std::vector<TestClient*> all = raw(clients);

  void SetUp() override { join_all(server, all); }
  // Copies the pieces in order of arrival and skips other answers, such as unavailable ones.
  std::vector<out::BlobPiece> pieces() const {
    std::vector<out::BlobPiece> found;
    for (const auto& message : clients[0]->blob_messages) {
      if (const auto* piece = std::get_if<out::BlobPiece>(&message)) found.push_back(*piece);
    }
    return found;
  }
};

TEST_F(Blobs, AHundredThousandBytesGoInFourPiecesQueuedInOneUpdate) {
  server.offering = memory_offering(100'000, hash_of(1));
  clients[0]->send(msg::FetchBlob{hash_of(1), 0});
  bool left_over = false;
  ASSERT_TRUE(pump(server, all, [&] {
    // Looks at the queue each time the condition is checked, so a transfer still waiting between
    // rounds is remembered even if it is finished later.
    left_over = left_over || !server.clients.at(1).blob_queue.empty();
    return pieces().size() >= 4;
  }));
  EXPECT_FALSE(left_over);
  const auto got = pieces();
  ASSERT_EQ(got.size(), 4u);
  // Three full pieces make 98,304 bytes, which leaves 1,696 for the fourth.
  const std::uint64_t sizes[] = {32'768, 32'768, 32'768, 1'696};
  std::uint64_t offset = 0;
  const auto& blob = *std::get<std::shared_ptr<const protocol::Bytes>>(server.offering->blobs.at(hash_of(1)));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].hash, hash_of(1));
    EXPECT_EQ(got[i].offset, offset);
    EXPECT_EQ(got[i].total, 100'000u);
    // Must stop the test on a wrong size, since the comparison below reads that many bytes from
    // the blob, starting at the offset.
    ASSERT_EQ(got[i].data.size(), sizes[i]);
    EXPECT_TRUE(std::equal(got[i].data.begin(), got[i].data.end(), blob.begin() + static_cast<std::ptrdiff_t>(offset)));
    offset += sizes[i];
  }
}

struct OffsetCase {
  const char* label;
  std::uint64_t offset;
};

class BeyondTheEnd : public testing::TestWithParam<OffsetCase> {};

TEST_P(BeyondTheEnd, GivesOneEmptyPieceAtTheOffsetAsked) {
  Server server = sample_server();
  auto clients = connect_clients(server, 1);
  join_all(server, raw(clients));
  server.offering = memory_offering(1'000, hash_of(2));
  clients[0]->send(msg::FetchBlob{hash_of(2), GetParam().offset});
  ASSERT_TRUE(pump(server, raw(clients), [&] { return !clients[0]->blob_messages.empty(); }));
  // Gives a second, unwanted piece time to arrive before the count is checked.
  pump_rounds(server, raw(clients), 5);
  ASSERT_EQ(clients[0]->blob_messages.size(), 1u);
  const auto& piece = std::get<out::BlobPiece>(clients[0]->blob_messages[0]);
  EXPECT_EQ(piece.offset, GetParam().offset);
  EXPECT_EQ(piece.total, 1'000u);
  EXPECT_TRUE(piece.data.empty());
  EXPECT_TRUE(server.clients.at(1).blob_queue.empty());
}

// The first offset equals the total of 1,000. For the others, total minus offset would wrap round
// in unsigned arithmetic instead of going negative.
INSTANTIATE_TEST_SUITE_P(Offsets, BeyondTheEnd,
                         testing::Values(OffsetCase{"at_the_end", 1'000}, OffsetCase{"beyond", 5'000},
                                         OffsetCase{"far_beyond", std::uint64_t{1} << 62}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Blobs, WithoutAnOfferingOrForABlobNotServedTheAnswerIsUnavailable) {
  clients[0]->send(msg::FetchBlob{hash_of(3), 0});
  ASSERT_TRUE(pump(server, all, [&] { return !clients[0]->blob_messages.empty(); }));
  EXPECT_EQ(std::get<out::BlobUnavailable>(clients[0]->blob_messages[0]).hash, hash_of(3));
  server.offering = memory_offering(10, hash_of(4));
  clients[0]->send(msg::FetchBlob{hash_of(5), 0});
  ASSERT_TRUE(pump(server, all, [&] { return clients[0]->blob_messages.size() >= 2; }));
  EXPECT_EQ(std::get<out::BlobUnavailable>(clients[0]->blob_messages[1]).hash, hash_of(5));
  // Keeps the loop below from passing just because there is nothing to look at.
  EXPECT_TRUE(clients[0]->messages.size() > 0);  // the join's messages, none of these
  for (const auto& message : clients[0]->messages) EXPECT_FALSE(std::holds_alternative<out::BlobUnavailable>(message));
}

TEST_F(Blobs, AFileThatCannotBeReadAnyMoreIsUnavailableAndItsTransferDropped) {
  server.offering = memory_offering(10, hash_of(6));
  testkit::TempDir dir;
  dir.write("blob.bin", std::string(50'000, 'b'));
  // This entry holds a path where the in-memory blobs hold shared bytes, so its content depends on
  // the file.
  server.offering->blobs.emplace(hash_of(7), dir.path() / "blob.bin");
  // Queued while the file is there; gone before the tick serves it.
  handle_client_message(server, 1, msg::FetchBlob{hash_of(7), 0});
  ASSERT_EQ(server.clients.at(1).blob_queue.size(), 1u);
  std::filesystem::remove(dir.path() / "blob.bin");
  ASSERT_TRUE(pump(server, all, [&] { return !clients[0]->blob_messages.empty(); }));
  EXPECT_EQ(std::get<out::BlobUnavailable>(clients[0]->blob_messages[0]).hash, hash_of(7));
  EXPECT_TRUE(server.clients.at(1).blob_queue.empty());
}

TEST_F(Blobs, AFullQueueDropsANewHashButReplacesAQueuedOne) {
  server.offering = memory_offering(10, hash_of(8));
  for (int i = 0; i < 64; ++i) {
    // Bytes 100 to 163 give 64 distinct hashes, none equal to that of blob 8.
    const protocol::Sha256 hash = hash_of(static_cast<std::uint8_t>(100 + i));
    server.offering->blobs.emplace(hash, server.offering->blobs.at(hash_of(8)));
    handle_client_message(server, 1, msg::FetchBlob{hash, 0});
  }
  auto& queue = server.clients.at(1).blob_queue;
  ASSERT_EQ(queue.size(), 64u);
  // Blob 8 is offered but not queued, so only the full queue can keep it out.
  handle_client_message(server, 1, msg::FetchBlob{hash_of(8), 0});
  EXPECT_EQ(queue.size(), 64u);
  EXPECT_TRUE(std::none_of(queue.begin(), queue.end(), [](const BlobTransfer& t) { return t.hash == hash_of(8); }));
  // Hash 100 was at the front with offset 0. Asking again moves it to the back with offset 5,
  // leaves the size at 64 and makes 101 the front.
  handle_client_message(server, 1, msg::FetchBlob{hash_of(100), 5});
  ASSERT_EQ(queue.size(), 64u);
  EXPECT_EQ(queue.back(), (BlobTransfer{hash_of(100), 5}));
  EXPECT_EQ(queue.front().hash, hash_of(101));
}

// Pieces wait while the blob channel has less than 64 KiB free; the transport's budget spreads a
// burst over later updates, and the whole of a large blob arrives in order.
TEST_F(Blobs, ALargeBlobArrivesWholeAcrossUpdates) {
  server.offering = memory_offering(6'000'000, hash_of(9));
  clients[0]->send(msg::FetchBlob{hash_of(9), 0});
  bool waited = false;
  ASSERT_TRUE(pump(
      server, all,
      [&] {
        waited = waited || !server.clients.at(1).blob_queue.empty();
        const auto got = pieces();
        // Done once the newest piece ends at the blob's total, with a limit of 3,000 because the
        // transfer needs many updates.
        return !got.empty() && got.back().offset + got.back().data.size() >= 6'000'000;
      },
      3000));
  EXPECT_TRUE(waited);
  std::uint64_t offset = 0;
  for (const auto& piece : pieces()) {
    // Each piece must start where the previous one ended, so a gap, a repeat or a swap fails here.
    EXPECT_EQ(piece.offset, offset);
    offset += piece.data.size();
  }
  EXPECT_EQ(offset, 6'000'000u);
}

}  // namespace
}  // namespace brenvik::net::server::test
