// The document error type: errno values to its kinds, and its display texts.
#include <cerrno>
#include <charconv>
#include <cstring>

#include "storage/doc.h"
#include "texts.h"

namespace {

// The errno-to-text lookup comes in two flavours; this picks whichever the C library provides.
[[maybe_unused]] const char* strerror_text(int, const char* gnu, const char*) { return gnu; }
[[maybe_unused]] const char* strerror_text(int result, int, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

std::string system_text(int os_error) {
  char buffer[256] = {};
  const char* text = strerror_text(0, strerror_r(os_error, buffer, sizeof buffer), buffer);
  return std::string(text) + " (os error " + std::to_string(os_error) + ")";
}

}  // namespace

DocError DocError::from_io(int os_error) {
  switch (os_error) {
    case ENOENT:
      return {NotFound, 0, {}};
    case EACCES:
    case EPERM:
    case EROFS:
      return {ReadOnly, 0, {}};
    default:
      return other(system_text(os_error));
  }
}

DocError DocError::from_io(IoFault fault) {
  switch (fault) {
    case IoFault::WriteZero:
      return other("failed to write whole buffer");
    case IoFault::NulInPath:
      break;
  }
  return other("file name contained an unexpected NUL byte");
}

std::string DocError::message() const {
  switch (kind) {
    case NotFound:
      return std::string(texts::file_not_found);
    case NotAFile:
      return std::string(texts::not_a_file);
    case TooLarge: {
      // Not printf: the toolkit sets the user's locale, whose decimal separator may be a comma.
      char mib[64];
      char* end = std::to_chars(mib, mib + sizeof mib, static_cast<double>(size) / 1048576.0,
                                std::chars_format::fixed, 1).ptr;
      return std::string(texts::too_large_open) + std::string(mib, end) + std::string(texts::too_large_limit) +
             std::to_string(doc::max_size / 1048576) + std::string(texts::too_large_close);
    }
    case NotUtf8:
      return std::string(texts::not_utf8);
    case ReadOnly:
      return std::string(texts::read_only);
    case Other:
      break;
  }
  return text;
}
