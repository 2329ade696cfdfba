/*
 * One scalar sequence reader serves two callers: the validator stops at the first ill-formed
 * sequence, while the lossy converter replaces it and goes on.
 */
#include "storage/utf8.h"

#include <cstring>
#include <string>

#include "storage/doc.h"

namespace doc::detail {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ull;

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

}  // namespace

// Needs p < end, because the first byte is read unchecked.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad) {
  unsigned char c = p[0];
  std::size_t need;
  // These bounds narrow the second byte only: E0 and F0 raise the minimum against overlong forms,
  // ED excludes surrogates, F4 caps at U+10FFFF.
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
  // For E2 82 41 the loop breaks at i = 2, so bad is 2 and 41 is read afresh.
  bad = i;
  return 0;
}

const unsigned char* validate_until(const unsigned char* p, const unsigned char* stop, const unsigned char* end) {
  while (p < stop) {
    if (stop - p >= 16 && ((load64(p) | load64(p + 8)) & high_bits) == 0) {
      p += 16;
      continue;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t bad = 0;
    // Given end, not stop, so a sequence straddling stop is read whole and the result may lie up
    // to three bytes past stop.
    std::size_t n = utf8_sequence(p, end, bad);
    if (n == 0) return nullptr;
    p += n;
  }
  return p;
}

}  // namespace doc::detail

namespace doc {

std::string lossy_utf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = p + bytes.size();
  std::string out;
  out.reserve(bytes.size());
  while (p < end) {
    std::size_t bad = 0;
    std::size_t n = detail::utf8_sequence(p, end, bad);
    if (n) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      out.append("\xEF\xBF\xBD");
      // A failed read sets bad to at least 1, so the loop always advances.
      p += bad;
    }
  }
  return out;
}

}  // namespace doc
