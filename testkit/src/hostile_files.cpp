/*
 * Makes file system objects that are awkward to read, for tests: a file with a large size but no
 * written data, a deep chain of folders, and a named pipe that gives its readers an immediate end
 * of file.
 */
#include "brenvik/testkit/hostile_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace brenvik::testkit {

void write_sparse_file(const std::filesystem::path& path, std::uint64_t size) {
  std::filesystem::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  // The result is kept so that the descriptor is closed before an error is thrown.
  const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!sized) throw std::runtime_error("cannot size " + path.string());
}

// root must exist and not yet contain "d", as mkdir fails otherwise. With 0 levels the result is
// root itself.
std::string make_folder_chain(const std::filesystem::path& root, int levels) {
  std::string path = root.string();
  for (int level = 0; level < levels; ++level) {
    path += "/d";
    if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path);
  }
  return path;
}

NamedPipe::NamedPipe(std::filesystem::path path) : path_(std::move(path)) {
  std::filesystem::create_directories(path_.parent_path());
  if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the pipe " + path_.string());
  writer_ = std::thread([this] {
    while (!done_) {
      // Blocks until a reader opens the pipe; closing without writing then gives that reader end
      // of file.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
}

NamedPipe::~NamedPipe() {
  // Set first, so that a writer woken by the open below finds it and leaves its loop.
  done_ = true;
  // A reader held open lets the writer's last open through.
  const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer_.join();
  if (reader >= 0) ::close(reader);
}

}  // namespace brenvik::testkit
