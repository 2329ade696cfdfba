#include "storage/doc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Appends [p, end) to out with every CR LF and lone CR written as LF, counting the CRs (not the LFs).
// `text_end` bounds the whole text, so a CR that ends one block still sees the LF that starts the next.
void copy_breaks(const char* p, const char* end, const char* text_end, std::string& out, BreakCounts& counts) {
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

// The vector paths below run only where the CPU has AVX2; the others use the portable ones.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
}

#define VLMT_AVX2 __attribute__((target("avx2,popcnt")))

// UTF-8 validation 32 bytes at a time (the lookup method of Keiser and Lemire): three table lookups on the
// nibbles of each byte and its predecessor classify every two-byte pair, and the bytes two and three places
// back tell where continuations must stand. The same pass counts LF and CR bytes.

class Utf8Avx2 {
 public:
  VLMT_AVX2 Utf8Avx2()
      : error_(_mm256_setzero_si256()), prev_(_mm256_setzero_si256()), prev_incomplete_(_mm256_setzero_si256()) {}

  // Checks [p, p + n) as the continuation of what came before; only the last call may have n % 32 != 0.
  VLMT_AVX2 void feed(const unsigned char* p, std::size_t n, BreakCounts& counts) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), counts);
    if (i < n) {
      alignas(32) unsigned char tail[32] = {};  // zeros are ASCII: they end any sequence cut off here
      std::memcpy(tail, p + i, n - i);
      step(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), counts);
    }
  }

  VLMT_AVX2 bool valid() const {
    __m256i all = _mm256_or_si256(error_, prev_incomplete_);
    return _mm256_testz_si256(all, all);
  }

 private:
  static constexpr char TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                        SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6, OVERLONG_4 = 1 << 6,
                        TWO_CONTS = static_cast<char>(1 << 7), CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

  VLMT_AVX2 static __m256i table(char t0, char t1, char t2, char t3, char t4, char t5, char t6, char t7, char t8,
                                 char t9, char t10, char t11, char t12, char t13, char t14, char t15) {
    return _mm256_setr_epi8(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t0, t1, t2, t3, t4,
                            t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15);
  }
  VLMT_AVX2 static __m256i high_nibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  }

  VLMT_AVX2 __m256i special_cases(__m256i input, __m256i prev1) const {
    const __m256i byte_1_high = _mm256_shuffle_epi8(
        table(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS,
              TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
              TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4),
        high_nibbles(prev1));
    const __m256i byte_1_low = _mm256_shuffle_epi8(
        table(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        table(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT),
        high_nibbles(input));
    return _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
  }

  // The input shifted by n bytes, the previous chunk's last bytes coming in at the front.
  template <int n>
  VLMT_AVX2 __m256i prev(__m256i input) const {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev_, input, 0x21), 16 - n);
  }

  VLMT_AVX2 void step(__m256i input, BreakCounts& counts) {
    counts.newlines += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(input, _mm256_set1_epi8('\n'))))));
    counts.crs += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(input, _mm256_set1_epi8('\r'))))));
    if (_mm256_movemask_epi8(input) == 0) {
      error_ = _mm256_or_si256(error_, prev_incomplete_);
      prev_incomplete_ = _mm256_setzero_si256();
    } else {
      const __m256i sc = special_cases(input, prev<1>(input));
      const __m256i third = _mm256_subs_epu8(prev<2>(input), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
      const __m256i fourth = _mm256_subs_epu8(prev<3>(input), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
      const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
      error_ = _mm256_or_si256(error_, _mm256_xor_si256(must23, sc));
      // A chunk that ends inside a sequence: its last byte a lead of 2+, or of 3+ one back, or of 4 two back.
      const __m256i max_value = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                                                 static_cast<char>(0xDF), static_cast<char>(0xBF));
      prev_incomplete_ = _mm256_subs_epu8(input, max_value);
    }
    prev_ = input;
  }

  __m256i error_, prev_, prev_incomplete_;
};

// Copies [p, end) to w, 32 bytes at a time, letting `replace(p, w)` handle every `byte`: it is called with
// p on the byte and must move p past it and write what stands for it. Each round stores a whole chunk and
// keeps it up to the first match, so a chunk without one costs one load and one store. `w` needs 32 bytes
// of slack.
template <class Replace>
VLMT_AVX2 char* replace_each_avx2(const char* p, const char* end, char* w, char byte, Replace replace) {
  const __m256i wanted = _mm256_set1_epi8(byte);
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), v);
    const unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, wanted)));
    if (m == 0) {
      p += 32;
      w += 32;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(m));
    p += k;
    w += k;
    replace(p, w);
  }
  while (p < end) {
    if (*p == byte) {
      replace(p, w);
    } else {
      *w++ = *p++;
    }
  }
  return w;
}

// copy_breaks into a buffer with 32 bytes of slack.
VLMT_AVX2 char* copy_breaks_avx2(const char* p, const char* end, const char* text_end, char* w,
                                 BreakCounts& counts) {
  return replace_each_avx2(p, end, w, '\r', [&](const char*& cr, char*& out) {
    ++counts.crs;
    if (cr + 1 < text_end && cr[1] == '\n') {
      ++counts.crlf;  // the CR is dropped; its LF is copied with what follows
    } else {
      *out++ = '\n';
    }
    ++cr;
  });
}

// Every LF written as CR LF, into a buffer with 32 bytes of slack.
VLMT_AVX2 char* expand_breaks_avx2(const char* p, const char* end, char* w) {
  return replace_each_avx2(p, end, w, '\n', [](const char*& lf, char*& out) {
    ++lf;
    *out++ = '\r';
    *out++ = '\n';
  });
}

VLMT_AVX2 std::size_t count_newlines_avx2(const char* p, const char* end) {
  std::size_t n = 0;
  for (; end - p >= 32; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    n += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))))));
  }
  return n + static_cast<std::size_t>(std::count(p, end, '\n'));
}

// Validation and line-break conversion walk the text in blocks of this size, so each block is converted
// while it is still in the cache: one pass over memory. A multiple of the vector width.
constexpr std::size_t kBlock = 64 * 1024;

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
  std::string link(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return path;
    if (static_cast<std::size_t>(n) < link.size()) {
      link.resize(static_cast<std::size_t>(n));
      break;
    }
    link.resize(link.size() * 2);  // the text may have been cut off
  }
  std::filesystem::path text(link);
  if (text.is_absolute()) return text;
  return path.parent_path() / text;
}

DocError failed_write(int fd, const std::filesystem::path& temp, DocError error) {
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  return error;
}

// Removes the temporary files that writes of the same target left in `folder` when their process died
// before it could clean up (a crash, a kill, a power loss): names `prefix` PID "-" COUNTER ".tmp" whose PID
// is not this process and runs no more. A file of a process that still runs, even one that merely reuses
// the number, is left alone; every failure is ignored.
void remove_orphans(const std::filesystem::path& folder, std::string_view prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const pid_t self = ::getpid();
  while (const struct dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const char* p = name.data() + prefix.size();
    const char* end = name.data() + name.size();
    long long pid = 0;
    std::uint64_t count = 0;
    auto [after_pid, pid_error] = std::from_chars(p, end, pid);
    if (pid_error != std::errc{} || after_pid == p || pid <= 0 || pid > INT_MAX) continue;
    if (after_pid == end || *after_pid != '-') continue;
    auto [after_count, count_error] = std::from_chars(after_pid + 1, end, count);
    if (count_error != std::errc{} || after_count == after_pid + 1) continue;
    if (std::string_view(after_count, static_cast<std::size_t>(end - after_count)) != ".tmp") continue;
    if (static_cast<pid_t>(pid) == self) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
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

namespace {

// The portable decoder for the bytes after any mark, adding to `decoded`.
DocResult<Decoded> decode_rest(std::string_view bytes, Decoded decoded) {
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = begin + bytes.size();
  const char* text_end = bytes.data() + bytes.size();
  BreakCounts counts;
  for (const unsigned char* p = begin; p < end;) {
    const unsigned char* stop = end - p > static_cast<std::ptrdiff_t>(kBlock) ? p + kBlock : end;
    const unsigned char* next = validate_until(p, stop, end);
    if (!next) return fail(DocError{DocError::NotUtf8});
    auto* from = reinterpret_cast<const char*>(p);
    auto* to = reinterpret_cast<const char*>(next);
    count_newlines(from, to, counts);
    copy_breaks(from, to, text_end, decoded.text, counts);
    p = next;
  }
  finish(decoded, counts);
  return decoded;
}

}  // namespace

namespace detail {

DocResult<Decoded> decode_portable(std::string_view bytes) {
  Decoded decoded;
  if (starts_with_bom(bytes)) {
    decoded.bom = true;
    bytes.remove_prefix(3);
  }
  decoded.text.reserve(bytes.size());
  return decode_rest(bytes, std::move(decoded));
}

}  // namespace detail

DocResult<Decoded> decode(std::string_view bytes) {
  Decoded decoded;
  if (starts_with_bom(bytes)) {
    decoded.bom = true;
    bytes.remove_prefix(3);
  }
  if (!has_avx2()) {
    decoded.text.reserve(bytes.size());
    return decode_rest(bytes, std::move(decoded));
  }
  decoded.text.reserve(bytes.size() + 32);  // the vector copy's slack
  const char* text_end = bytes.data() + bytes.size();
  BreakCounts counts;
  Utf8Avx2 checker;
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const char* block = bytes.data() + at;
    std::size_t n = std::min(kBlock, bytes.size() - at);
    std::size_t crs_before = counts.crs;
    checker.feed(reinterpret_cast<const unsigned char*>(block), n, counts);
    if (counts.crs == crs_before) {
      decoded.text.append(block, n);
    } else {
      counts.crs = crs_before;  // counted again, with their pairing, while copying
      std::size_t at_out = decoded.text.size();
      decoded.text.resize(at_out + n + 32);
      char* w = copy_breaks_avx2(block, block + n, text_end, decoded.text.data() + at_out, counts);
      decoded.text.resize(static_cast<std::size_t>(w - decoded.text.data()));
    }
  }
  if (!checker.valid()) return fail(DocError{DocError::NotUtf8});
  finish(decoded, counts);
  return decoded;
}

namespace {

// Text from the page should never hold CR; if it does, every break is made an LF first, exactly as
// reading a file would (a leading U+FEFF then goes too, as a mark would).
std::string_view without_cr(std::string_view text, std::string& normalized) {
  if (!std::memchr(text.data(), '\r', text.size())) return text;
  if (starts_with_bom(text)) text.remove_prefix(3);
  normalized.reserve(text.size());
  BreakCounts ignored;
  copy_breaks(text.data(), text.data() + text.size(), text.data() + text.size(), normalized, ignored);
  return normalized;
}

std::string encode_lf(std::string_view text, bool bom) {
  std::string out;
  out.reserve(text.size() + (bom ? 3 : 0));
  if (bom) out.append("\xEF\xBB\xBF");
  out.append(text);
  return out;
}

// The exact size of the CR LF form, so the buffer is allocated once whatever the line lengths.
std::size_t crlf_size(std::string_view text, bool bom) {
  const char* end = text.data() + text.size();
  std::size_t lines = 0;
  if (has_avx2()) {
    lines = count_newlines_avx2(text.data(), end);
  } else {
    BreakCounts counts;
    count_newlines(text.data(), end, counts);
    lines = counts.newlines;
  }
  return text.size() + lines + (bom ? 3 : 0);
}

}  // namespace

namespace detail {

std::string encode_portable(std::string_view text, Eol eol, bool bom) {
  std::string normalized;
  text = without_cr(text, normalized);
  if (eol == Eol::lf) return encode_lf(text, bom);
  std::string out;
  out.reserve(crlf_size(text, bom));
  if (bom) out.append("\xEF\xBB\xBF");
  for (const char *p = text.data(), *end = p + text.size(); p < end;) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) {
      out.append(p, end);
      break;
    }
    out.append(p, lf).append("\r\n");
    p = lf + 1;
  }
  return out;
}

}  // namespace detail

std::string encode(std::string_view text, Eol eol, bool bom) {
  if (!has_avx2()) return detail::encode_portable(text, eol, bom);
  std::string normalized;
  text = without_cr(text, normalized);
  if (eol == Eol::lf) return encode_lf(text, bom);
  std::string out;
  out.reserve(crlf_size(text, bom) + 2 * kBlock + 32);
  if (bom) out.append("\xEF\xBB\xBF");
  // Block by block, so the room each block may need is cleared while it is in the cache.
  for (std::size_t at = 0; at < text.size(); at += kBlock) {
    std::size_t n = std::min(kBlock, text.size() - at);
    std::size_t at_out = out.size();
    out.resize(at_out + 2 * n + 32);
    char* w = expand_breaks_avx2(text.data() + at, text.data() + at + n, out.data() + at_out);
    out.resize(static_cast<std::size_t>(w - out.data()));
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
  std::string temp_name = ".";
  temp_name.append(lossy_utf8(name.native())).append(".vlmt-");
  // A write killed halfway leaves its temporary file behind; the next write of the same file clears it away.
  remove_orphans(folder, temp_name);
  temp_name.append(std::to_string(::getpid()))
      .append("-")
      .append(std::to_string(count))
      .append(".tmp");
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
