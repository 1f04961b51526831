#pragma once
// A disc image (or an extracted archive) opened for positioned reads, shared by everything read
// from it. It keeps no read cursor, so any number of threads read through one handle at once.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "brenvik/core/error.hpp"
#include "brenvik/core/files.hpp"

namespace brenvik::assets {

using core::Bytes;
using core::Result;

class ImageFile {
 public:
  static Result<std::shared_ptr<const ImageFile>> open(const std::filesystem::path& path);

  std::uint64_t size() const { return file_.size(); }
  const std::filesystem::path& path() const { return file_.path(); }

  // Exactly `length` bytes at `offset`; a read past the end fails with
  // "unexpected end of file at N", N being the offset at which the data runs out. The length is
  // checked against the file's size before anything is allocated.
  Result<Bytes> read_at(std::uint64_t offset, std::uint64_t length) const;

  explicit ImageFile(core::File file) : file_(std::move(file)) {}

 private:
  core::File file_;
};

using SharedImageFile = std::shared_ptr<const ImageFile>;

}  // namespace brenvik::assets
