#pragma once
// Files that a reader must refuse rather than pay for: a sparse file that claims gigabytes on no
// disc blocks, a chain of folders each inside the last, and a named pipe with a writer that would wake a reader that waits on it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

namespace brenvik::testkit {

// A file of `size` zero bytes that holds no disc blocks (its folders are made on the way).
void write_sparse_file(const std::filesystem::path& path, std::uint64_t size);

// `levels` folders named "d", each inside the one before, below `root` (which must exist); the
// path of the deepest. Made one level at a time, so the whole path may come near PATH_MAX.
std::string make_folder_chain(const std::filesystem::path& root, int levels);

// A named pipe at `path`, and a writer that opens it whenever something opens it for reading and
// closes it at once: a reader that waited on the pipe would read its empty contents and go on,
// so a test of a refusal fails rather than hangs. The destructor ends the writer.
class NamedPipe {
 public:
  explicit NamedPipe(std::filesystem::path path);
  ~NamedPipe();
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::atomic<bool> done_ = false;
  std::thread writer_;
};

}  // namespace brenvik::testkit
