/*
 * Owns a unique folder under the system's temporary path, writes files into it, and deletes the
 * whole tree on destruction.
 */
#include "brenvik/testkit/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace brenvik::testkit {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "brenvik-test-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so it needs a writable buffer, and path_
  // is taken only afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view contents) const {
  // An absolute path here would replace path_ altogether, so relative must really be relative.
  auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return target;
}

std::filesystem::path TempDir::write(std::string_view relative, std::span<const std::uint8_t> contents) const {
  return write(relative, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

}  // namespace brenvik::testkit
