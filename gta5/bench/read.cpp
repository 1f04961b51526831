// Reading speed of the car pack formats: BC1 and BC7 decoding, and inflating a resource beside
// zlib's own raw inflate of the same stream (their ratio is the container's overhead). Prints
// its figures.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>

#include <zlib.h>

#include "brenvik/gta5/rsc/resource.hpp"
#include "brenvik/gta5/texture/blocks.hpp"
#include "brenvik/gta5/texture/dictionary.hpp"
#include "brenvik/testkit/best_seconds.hpp"
#include "brenvik/testkit/gta5/resource_builder.hpp"

namespace {

using namespace brenvik;

using testkit::best_seconds;

// The fixed seed gives the same bytes on every run, so figures from different runs measure the
// same input.
testkit::Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  testkit::Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Times the decoding of a square texture of side x side texels. The MB/s figure counts compressed
// input bytes, while Mtexel/s counts decoded texels, so only the latter compares formats with
// different block sizes directly.
void report_blocks(const char* name, std::uint32_t side, const testkit::Bytes& blocks, std::size_t block_size,
                   gta5::BlockDecoder decoder) {
  // One decoded value per pass goes into the sum, and its last digit is printed, so the compiler
  // cannot drop the decoding as unused work.
  std::size_t checksum = 0;
  const double seconds = best_seconds(5, [&] {
    const auto pixels = gta5::decode_blocks(side, side, blocks, block_size, decoder);
    checksum += pixels[pixels.size() / 2];
  });
  std::printf("%-22s %5u x %-5u %8.2f MiB in %7.2f ms  %9.1f MB/s  %8.1f Mtexel/s  (%zu)\n", name, side, side,
              blocks.size() / 1048576.0, seconds * 1e3, blocks.size() / seconds / 1e6,
              double(side) * side / seconds / 1e6, checksum % 10);
}

// Vertex-like floats, index runs and compressed texels: data that deflates like a car's.
testkit::Bytes resource_body(std::size_t size) {
  // A full round adds 4096 bytes of floats, 1024 of indices and 1024 of texels, and rounds repeat
  // until the size is reached.
  std::mt19937 rng(7);
  testkit::Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    for (int v = 0; v < 256 && out.size() < size; ++v) {
      const float f[4] = {std::sin(v * 0.01f) * 2.0f, std::cos(v * 0.02f), static_cast<float>(v % 17) * 0.25f,
                          static_cast<float>(rng() % 100) * 0.01f};
      const auto* p = reinterpret_cast<const std::uint8_t*>(f);
      out.insert(out.end(), p, p + sizeof(f));
    }
    for (std::uint16_t i = 0; i < 512 && out.size() < size; ++i) {
      // Low byte first: index 300 becomes 44, 1.
      out.push_back(static_cast<std::uint8_t>(i));
      out.push_back(static_cast<std::uint8_t>(i >> 8));
    }
    // Keeping four bits leaves 16 possible values, so these bytes still compress although they are
    // random.
    for (int b = 0; b < 1024 && out.size() < size; ++b) out.push_back(static_cast<std::uint8_t>(rng() & 0x0F));
  }
  // A vertex is added as a whole 16 bytes, so the last one can run past the size, and this cuts
  // the excess.
  out.resize(size);
  return out;
}

// Inflates the same deflate stream twice, once inside its resource container and once with zlib
// alone. The body is 2 MiB of system data followed by 6 MiB of graphics data.
void report_inflate() {
  const std::size_t system = 2u << 20, graphics = 6u << 20;
  const testkit::Bytes body = resource_body(system + graphics);
  const testkit::Bytes stream = testkit::gta5::raw_deflate(body);
  const auto file = testkit::gta5::rsc7_file(162, testkit::gta5::flags_for_size(system),
                                             testkit::gta5::flags_for_size(graphics), stream);

  const double ours = best_seconds(5, [&] {
    const auto r = gta5::inflate_rsc7(file);
    // The two parts together must give back the full 8 MiB, so a short result ends the run instead
    // of looking fast.
    if (!r || r->system.size() + r->graphics.size() != body.size()) {
      std::fprintf(stderr, "bench-gta5-read: the resource did not inflate\n");
      std::exit(1);
    }
  });
  // Allocated once before the timing, so the zlib figure does not include this buffer's
  // allocation.
  testkit::Bytes out(body.size());
  const double zlib = best_seconds(5, [&] {
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data without a header or checksum, here
    // with a window of 32 KiB.
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for everything in one call, which works because the output buffer has exactly
    // the inflated size.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
      std::fprintf(stderr, "bench-gta5-read: zlib did not inflate\n");
      std::exit(1);
    }
    inflateEnd(&z);
  });
  // Both rates count inflated bytes, not the compressed ones.
  const double mb = body.size() / 1e6;
  std::printf("%-22s %8.2f MiB from %.2f MiB  %7.2f ms  %9.1f MB/s\n", "inflate_rsc7", body.size() / 1048576.0,
              stream.size() / 1048576.0, ours * 1e3, mb / ours);
  std::printf("%-22s %8.2f MiB from %.2f MiB  %7.2f ms  %9.1f MB/s\n", "zlib raw inflate", body.size() / 1048576.0,
              stream.size() / 1048576.0, zlib * 1e3, mb / zlib);
  // At 9 ms for zlib and 10 ms for inflate_rsc7 this prints 0.90; the nearer to 1, the less the
  // container costs.
  std::printf("%-22s %.2f (zlib time / ours)\n", "inflate ratio", zlib / ours);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--help") {
      std::printf("usage: bench-gta5-read\nPrints the speed of BC1 and BC7 decoding and of resource inflating.\n");
      return 0;
    }
  const std::uint32_t side = 2048;
  // Both formats code 4 x 4 texels per block, so this is 512 x 512 = 262144 blocks: 2 MiB at BC1's
  // 8 bytes each and 4 MiB at BC7's 16.
  const std::size_t blocks = (side / 4) * (side / 4);
  report_blocks("BC1 decode", side, random_bytes(blocks * 8, 1), 8, gta5::decode_bc1);
  // Random first bytes pick every mode, mostly the low ones, as real BC7 data does.
  report_blocks("BC7 decode", side, random_bytes(blocks * 16, 2), 16, gta5::decode_bc7);
  report_inflate();
  return 0;
}
