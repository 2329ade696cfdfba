// Reading files: a document (metadata, size limit, whole read, decode), the whole bytes of a settings or draft
// file, and the folders those files live in.
#include "storage/doc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

using doc::detail::has_nul;

DocResult<struct stat> stat_following(const std::filesystem::path& path) {
  if (has_nul(path)) return fail(DocError::from_io(IoFault::NulInPath));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(DocError::from_io(errno));
  return st;
}

}  // namespace

namespace doc {

DocResult<Decoded> read(const std::filesystem::path& path) {
  auto st = stat_following(path);
  if (!st) return fail(std::move(st).error());
  if (!S_ISREG(st->st_mode)) return fail(DocError{DocError::NotAFile});
  auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > max_size) return fail(DocError::too_large(size));
  auto bytes = read_bytes(path);
  if (!bytes) return fail(std::move(bytes).error());
  return decode(*bytes);
}

DocResult<std::string> read_bytes(const std::filesystem::path& path) {
  if (has_nul(path)) return fail(DocError::from_io(IoFault::NulInPath));
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(DocError::from_io(errno));
  struct stat st;
  std::size_t hint = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::string bytes;
  bytes.resize(hint + 1);  // one spare byte tells end-of-file from a file that grew
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(DocError::from_io(err));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

DocResult<void> make_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  if (has_nul(folder)) return fail(DocError::from_io(IoFault::NulInPath));
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    auto parent = make_folders(folder.parent_path());
    if (!parent) return parent;
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    err = errno;
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(DocError::from_io(err));
}

}  // namespace doc
