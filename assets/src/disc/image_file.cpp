#include "brenvik/assets/disc/image_file.hpp"

#include <algorithm>

namespace brenvik::assets {

Result<SharedImageFile> ImageFile::open(const std::filesystem::path& path) {
  auto file = BRENVIK_TRY(core::File::open(path));
  return std::make_shared<const ImageFile>(std::move(file));
}

Result<Bytes> ImageFile::read_at(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t size = file_.size();
  if (offset > size || length > size - offset)
    return core::fail("unexpected end of file at {}", std::max(offset, size));
  Bytes out(static_cast<std::size_t>(length));
  BRENVIK_CHECK(file_.read_at(offset, std::span(out)));
  return out;
}

}  // namespace brenvik::assets
