// Reading speed of the traffic network in both forms, and the zstd decoder's throughput beside
// libzstd's own one-shot decompression of the same frame (and of a 100 MiB frame, into touched
// and untouched memory). Prints its figures.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <zstd.h>

#include "brenvik/assets/big2/decode.hpp"
#include "brenvik/assets/traffic/network.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/world/traffic.hpp"
#include "brenvik/testkit/world/zstd.hpp"

namespace {

using namespace brenvik;

using testkit::best_seconds;

testkit::world::NetSpec grid(std::uint32_t side) {
  testkit::world::StreetGridOptions o;
  o.columns = o.rows = side;
  o.curve_points = 2;
  o.tile_of = [](double x, double z) { return static_cast<std::uint32_t>(x / 25000) + 100 * static_cast<std::uint32_t>(z / 25000); };
  return testkit::world::street_grid(o);
}

void report_network(const char* form, const testkit::Bytes& file) {
  std::size_t links = 0;
  const double seconds = best_seconds(5, [&] {
    auto net = assets::parse_traffic_network(file);
    if (!net) {
      std::fprintf(stderr, "%s: %s\n", form, net.error().full().c_str());
      std::exit(1);
    }
    links = net->links.size();
  });
  std::printf("%-28s %8zu links %9.2f MiB  %7.2f ms  %12.0f links/s\n", form, links, file.size() / 1048576.0,
              seconds * 1e3, links / seconds);
}

// A 100 MiB body: decode_if_zstd against libzstd's one-shot decompression into a warm buffer
// (pages already touched) and into a fresh one (malloc'd, untouched), which pays the first touch
// of every page as decode_if_zstd's growing buffer does.
void report_large_frame() {
  const std::size_t size = std::size_t{100} << 20;
  std::vector<std::uint8_t> content(size);
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>((i / 64) * 31 + (i % 7));
  const testkit::Bytes frame = testkit::world::zstd_frame(content, 1);
  auto one_shot = [&](std::uint8_t* out) {
    const std::size_t n = ZSTD_decompress(out, size, frame.data(), frame.size());
    if (ZSTD_isError(n) || n != size) std::exit(1);
  };
  const double ours = best_seconds(5, [&] {
    auto decoded = assets::decode_if_zstd(frame);
    if (!decoded || decoded->size() != size) std::exit(1);
  });
  std::vector<std::uint8_t> warm(size, 1);
  const double into_warm = best_seconds(5, [&] { one_shot(warm.data()); });
  const double into_fresh = best_seconds(5, [&] {
    std::unique_ptr<std::uint8_t, decltype(&std::free)> fresh(static_cast<std::uint8_t*>(std::malloc(size)), &std::free);
    if (!fresh) std::exit(1);
    one_shot(fresh.get());
  });
  const double mib = size / 1048576.0;
  std::printf("100 MiB frame: decode_if_zstd             %8.1f MiB/s\n", mib / ours);
  std::printf("100 MiB frame: ZSTD_decompress, warm      %8.1f MiB/s\n", mib / into_warm);
  std::printf("100 MiB frame: ZSTD_decompress, fresh     %8.1f MiB/s (first touch of every page)\n", mib / into_fresh);
}

}  // namespace

int main() {
  // 160 x 160 junctions: 101,760 links. The plain form indexes points and slots with 16 bits, so
  // its largest network is smaller: 90 x 90 junctions, 32,040 links.
  const auto big = grid(160);
  const auto plain_sized = grid(90);
  const testkit::Bytes trn2_plain = testkit::world::network_trn2(big, 2, testkit::world::Payload::plain);
  const testkit::Bytes trn2_zstd = testkit::world::network_trn2(big, 2, testkit::world::Payload::zstd);
  report_network("TRN2 version 2, stored", trn2_plain);
  report_network("TRN2 version 2, zstd", trn2_zstd);
  report_network("plain form", testkit::world::network_plain(plain_sized));

  const std::span<const std::uint8_t> frame = std::span(trn2_zstd).subspan(4);
  const std::size_t content = trn2_plain.size() - 4;
  std::vector<std::uint8_t> out(content);
  const double ours = best_seconds(10, [&] {
    auto decoded = assets::decode_if_zstd(frame);
    if (!decoded || decoded->size() != content) std::exit(1);
  });
  const double theirs = best_seconds(10, [&] {
    const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != content) std::exit(1);
  });
  const double mib = content / 1048576.0;
  std::printf("decode_if_zstd   %8.1f MiB/s\n", mib / ours);
  std::printf("ZSTD_decompress  %8.1f MiB/s (one-shot, output preallocated)\n", mib / theirs);
  std::printf("ratio            %8.2f (decode_if_zstd time / one-shot time)\n", ours / theirs);
  report_large_frame();
  return 0;
}
