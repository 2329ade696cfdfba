/*
 * Resolves an image path, checks its type, kind and size, and reads it whole, reporting the result
 * as an outcome. The links are resolved first and each later step uses the resolved path, so a
 * link named "a.png" is judged by its target. The size is checked before and after the read, and
 * bytes hold data only when the outcome is ok.
 */
#include "render/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "render/images.h"

namespace render {
namespace {

// Reads at most limit + 1 bytes, so a file that grew since its size was taken is still caught as too large.
bool read_whole(const char* path, std::uintmax_t expected, std::uintmax_t limit, std::string& out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  out.reserve(expected);
  char buffer[65536];
  bool ok = true;
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal came before any data was read, so the same read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    out.append(buffer, size_t(n));
    // Passing the limit still returns true; the caller detects it by comparing the size.
    if (out.size() > limit) break;
  }
  ::close(fd);
  return ok;
}

}  // namespace

ImageFile read_image(const std::filesystem::path& path, std::uintmax_t limit) {
  ImageFile file;
  const std::string& native = path.native();
  // c_str() would end at the NUL, so a different, shorter path would be looked up.
  if (native.find('\0') != std::string::npos) {
    file.outcome = ImageLookup::unresolvable;
    return file;
  }
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(native.c_str(), nullptr), &std::free);
  if (!real) {
    // ENOENT also covers a link whose target is gone. Other errors, such as a loop of links, count
    // as unresolvable.
    file.outcome = errno == ENOENT ? ImageLookup::missing : ImageLookup::unresolvable;
    return file;
  }
  auto mime = image_mime(real.get());
  if (!mime) {
    file.outcome = ImageLookup::not_image;
    return file;
  }
  file.mime = *mime;
  struct stat info;
  if (::stat(real.get(), &info) != 0) {
    file.outcome = ImageLookup::no_metadata;
    return file;
  }
  // A folder or pipe can carry an image's name, and opening a pipe could block until something
  // writes to it.
  if (!S_ISREG(info.st_mode)) {
    file.outcome = ImageLookup::not_regular;
    return file;
  }
  if (std::uintmax_t(info.st_size) > limit) {
    file.outcome = ImageLookup::too_large;
    return file;
  }
  if (!read_whole(real.get(), std::uintmax_t(info.st_size), limit, file.bytes)) {
    file.bytes.clear();
    file.outcome = ImageLookup::unreadable;
    return file;
  }
  if (file.bytes.size() > limit) {
    file.bytes.clear();
    file.outcome = ImageLookup::too_large;
    return file;
  }
  file.outcome = ImageLookup::ok;
  return file;
}

}  // namespace render
