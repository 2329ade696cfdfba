#include "storage/doc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 with `bad` set to the length of the
// maximal ill-formed prefix that one replacement character stands for.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  unsigned char c = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < need; ++i) {
    if (p + i >= end) break;
    unsigned char n = p[i];
    if (i == 1 ? (n < lo || n > hi) : (n < 0x80 || n > 0xBF)) break;
  }
  if (i == need) return need;
  bad = i;
  return 0;
}

constexpr std::uint64_t kHigh = 0x8080808080808080ull;

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Validates [p, end), except that a sequence begun before `stop` may run past it; answers where it
// ended, or null at the first ill-formed byte.
const unsigned char* validate_until(const unsigned char* p, const unsigned char* stop, const unsigned char* end) {
  while (p < stop) {
    if (stop - p >= 16 && ((load64(p) | load64(p + 8)) & kHigh) == 0) {
      p += 16;
      continue;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(p, end, bad);
    if (n == 0) return nullptr;
    p += n;
  }
  return p;
}

struct BreakCounts {
  std::size_t newlines = 0;  // every LF byte, those of CR LF included
  std::size_t crs = 0;       // every CR byte
  std::size_t crlf = 0;      // CR directly followed by LF

  // Breaks that count with LF: plain LF and lone CR.
  std::size_t lf() const { return (newlines - crlf) + (crs - crlf); }
};

void count_newlines(const char* p, const char* end, BreakCounts& counts) {
  while (p < end) {
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!found) return;
    ++counts.newlines;
    p = static_cast<const char*>(found) + 1;
  }
}

// Appends [p, end) to out with every CR LF and lone CR written as LF. `text_end` bounds the whole text,
// so a CR that ends one block still sees the LF that starts the next.
void copy_breaks(const char* p, const char* end, const char* text_end, std::string& out, BreakCounts& counts) {
  count_newlines(p, end, counts);
  while (p < end) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
    if (!cr) {
      out.append(p, end);
      return;
    }
    out.append(p, cr);
    ++counts.crs;
    if (cr + 1 < text_end && cr[1] == '\n') {
      ++counts.crlf;  // the CR is dropped; its LF is copied with what follows
    } else {
      out.push_back('\n');
    }
    p = cr + 1;
  }
}

void finish(Decoded& decoded, const BreakCounts& counts) {
  decoded.eol = counts.crlf > counts.lf() ? Eol::crlf : Eol::lf;
  decoded.mixed = counts.crlf > 0 && counts.lf() > 0;
}

bool starts_with_bom(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

DocResult<struct stat> stat_following(const std::filesystem::path& path) {
  if (has_nul(path)) return fail(DocError::from_io(IoFault::NulInPath));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(DocError::from_io(errno));
  return st;
}

std::atomic<std::uint64_t> write_counter{0};

// Where a write to `path` really lands: the canonical path, or for a path whose end does not exist yet,
// the text of the one symbolic link it may be (relative to the link's folder), or the path itself.
DocResult<std::filesystem::path> resolve_target(const std::filesystem::path& path) {
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    std::filesystem::path target(real);
    std::free(real);
    return target;
  }
  int err = errno;
  if (err != ENOENT) return fail(DocError::from_io(err));
  std::string link(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
  if (n < 0) return path;
  link.resize(static_cast<std::size_t>(n));
  std::filesystem::path text(link);
  if (text.is_absolute()) return text;
  return path.parent_path() / text;
}

DocError failed_write(int fd, const std::filesystem::path& temp, DocError error) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  return error;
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
      return "файл не найден";
    case NotAFile:
      return "это не файл";
    case TooLarge: {
      // Not printf: the toolkit sets the user's locale, whose decimal separator may be a comma.
      char mib[64];
      char* end = std::to_chars(mib, mib + sizeof mib, static_cast<double>(size) / 1048576.0,
                                std::chars_format::fixed, 1).ptr;
      return std::string("файл слишком большой (") + std::string(mib, end) + " МБ, можно до " +
             std::to_string(doc::max_size / 1048576) + " МБ)";
    }
    case NotUtf8:
      return "файл не в кодировке UTF-8 — открыть его без порчи нельзя";
    case ReadOnly:
      return "нет прав на запись (файл или папка только для чтения)";
    case Other:
      break;
  }
  return text;
}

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

DocResult<Decoded> decode(std::string_view bytes) {
  Decoded decoded;
  if (starts_with_bom(bytes)) {
    decoded.bom = true;
    bytes.remove_prefix(3);
  }
  decoded.text.reserve(bytes.size());
  // Validation and line-break conversion walk the text block by block, so each block is converted while
  // it is still in the cache: effectively one pass over memory.
  constexpr std::size_t kBlock = 64 * 1024;
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = begin + bytes.size();
  BreakCounts counts;
  bool any_cr = std::memchr(bytes.data(), '\r', bytes.size()) != nullptr;
  for (const unsigned char* p = begin; p < end;) {
    const unsigned char* stop = end - p > static_cast<std::ptrdiff_t>(kBlock) ? p + kBlock : end;
    const unsigned char* next = validate_until(p, stop, end);
    if (!next) return fail(DocError{DocError::NotUtf8});
    auto* from = reinterpret_cast<const char*>(p);
    auto* to = reinterpret_cast<const char*>(next);
    if (any_cr) {
      copy_breaks(from, to, bytes.data() + bytes.size(), decoded.text, counts);
    } else {
      decoded.text.append(from, to);
      count_newlines(from, to, counts);
    }
    p = next;
  }
  finish(decoded, counts);
  return decoded;
}

std::string encode(std::string_view text, Eol eol, bool bom) {
  std::string normalized;
  if (std::memchr(text.data(), '\r', text.size())) {
    // Text from the page should never hold CR; if it does, every break is made an LF first, exactly
    // as reading a file would.
    std::string_view rest = text;
    if (starts_with_bom(rest)) rest.remove_prefix(3);
    normalized.reserve(rest.size());
    BreakCounts ignored;
    copy_breaks(rest.data(), rest.data() + rest.size(), rest.data() + rest.size(), normalized, ignored);
    text = normalized;
  }
  std::string out;
  // Sized exactly, so the buffer is allocated once whatever the line lengths.
  BreakCounts lines;
  if (eol == Eol::crlf) count_newlines(text.data(), text.data() + text.size(), lines);
  out.reserve(text.size() + lines.newlines + (bom ? 3 : 0));
  if (bom) out.append("\xEF\xBB\xBF");
  if (eol == Eol::lf) {
    out.append(text);
    return out;
  }
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) {
      out.append(p, end);
      break;
    }
    out.append(p, lf);
    out.append("\r\n");
    p = lf + 1;
  }
  return out;
}

std::string text_hash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) out[static_cast<std::size_t>(i)] = digits[hash & 0xF];
  return out;
}

DocResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes) {
  if (has_nul(path)) return fail(DocError::from_io(IoFault::NulInPath));
  auto resolved = resolve_target(path);
  if (!resolved) return fail(std::move(resolved).error());
  const std::filesystem::path& target = *resolved;

  std::optional<mode_t> mode;
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(DocError{DocError::NotAFile});
    if ((st.st_mode & 0222) == 0) return fail(DocError{DocError::ReadOnly});
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return fail(DocError::from_io(errno));
  }

  std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail(DocError{DocError::NotAFile});
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::uint64_t count = write_counter.fetch_add(1, std::memory_order_seq_cst);
  std::string temp_name = "." + lossy_utf8(name.native()) + ".vlmt-" + std::to_string(::getpid()) + "-" +
                          std::to_string(count) + ".tmp";
  std::filesystem::path temp = folder / temp_name;

  int fd;
  do {
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(failed_write(-1, temp, DocError::from_io(errno)));

  for (std::size_t done = 0; done < bytes.size();) {
    std::size_t chunk = std::min<std::size_t>(bytes.size() - done, INT_MAX);
    ssize_t n = ::write(fd, bytes.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(failed_write(fd, temp, DocError::from_io(errno)));
    }
    if (n == 0) return fail(failed_write(fd, temp, DocError::from_io(IoFault::WriteZero)));
    done += static_cast<std::size_t>(n);
  }
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(failed_write(fd, temp, DocError::from_io(errno)));
  if (mode && ::fchmod(fd, *mode) != 0) return fail(failed_write(fd, temp, DocError::from_io(errno)));
  // A failing close can mean the data never reached the file; it counts like a failed write.
  rc = ::close(fd);
  if (rc != 0 && errno != EINTR) return fail(failed_write(-1, temp, DocError::from_io(errno)));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(failed_write(-1, temp, DocError::from_io(errno)));
  return {};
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

std::string lossy_utf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  while (p < end) {
    std::size_t bad = 0;
    std::size_t n = utf8_sequence(p, end, bad);
    if (n) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append("\xEF\xBF\xBD");
      p += bad;
    }
  }
  return out;
}

}  // namespace doc
