// The disc readers take the user's image file: a damaged or crafted one must fail with an error,
// never crash, read past its end or allocate what the file cannot hold. The input is tried as a
// PAK archive and as a whole disc image.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "brenvik/assets/disc/disc.hpp"

namespace {

void read_every_file(const brenvik::assets::Pak& pak) {
  for (const auto& [key, entry] : pak.index) {
    auto bytes = brenvik::assets::read_disc_file(pak, key);
    if (bytes && bytes->size() != entry.size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brenvik::assets;
  const int fd = ::memfd_create("fuzz-disc", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (auto file = ImageFile::open(path)) {
    if (auto pak = read_pak(*file, 0)) read_every_file(*pak);
  }
  if (auto disc = open_disc(path)) {
    read_every_file(disc->ee);
    read_every_file(disc->iop);
  }
  ::close(fd);
  return 0;
}
