#pragma once
// A fresh folder for one test, removed with everything in it when the test ends.

#include <filesystem>
#include <span>
#include <string_view>

namespace brenvik::testkit {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // Writes a file below the folder, creating the folders on its way.
  std::filesystem::path write(std::string_view relative, std::string_view contents) const;
  std::filesystem::path write(std::string_view relative, std::span<const std::uint8_t> contents) const;

 private:
  std::filesystem::path path_;
};

}  // namespace brenvik::testkit
