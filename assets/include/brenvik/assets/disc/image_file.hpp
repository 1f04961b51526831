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

  // The size the file's metadata reports. A disc drive (a block device) and the files of /proc
  // report 0: their data is read until a read returns nothing.
  std::uint64_t size() const { return file_.size(); }
  const std::filesystem::path& path() const { return file_.path(); }

  // Exactly `length` bytes at `offset`; a read past the end fails with
  // "unexpected end of file at N", N being the offset at which the data runs out. The length is
  // checked against the file's size before anything is allocated; where the size is unknown, the
  // buffer grows only as data arrives.
  Result<Bytes> read_at(std::uint64_t offset, std::uint64_t length) const;

  // `unsized_fd`: a descriptor of its own for positioned reads of a file of unknown size, or -1.
  ImageFile(core::File file, int unsized_fd) : file_(std::move(file)), unsized_fd_(unsized_fd) {}
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

 private:
  Result<Bytes> read_unsized(std::uint64_t offset, std::uint64_t length) const;

  core::File file_;
  int unsized_fd_ = -1;
};

using SharedImageFile = std::shared_ptr<const ImageFile>;

}  // namespace brenvik::assets
