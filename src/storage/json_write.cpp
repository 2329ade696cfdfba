#include "storage/json_write.h"

#include <immintrin.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "storage/cpu.h"

namespace records {
namespace {

using cpu::has_avx2;

constexpr std::uint64_t byte_ones = 0x0101010101010101ull;
constexpr std::uint64_t high_bits = 0x8080808080808080ull;

// High bit set in the bytes that need an escape (and possibly in later ones): the lowest marked byte is exact.
std::uint64_t escape_mask(std::uint64_t w) {
  std::uint64_t control = (w - byte_ones * 0x20) & ~w & high_bits;
  std::uint64_t q = w ^ (byte_ones * '"');
  std::uint64_t b = w ^ (byte_ones * '\\');
  return control | ((q - byte_ones) & ~q & high_bits) | ((b - byte_ones) & ~b & high_bits);
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Writes the escape of c (one of the bytes needs_escape names) at w; answers the end of what was written.
char* put_escape(char* w, unsigned char c) {
  char letter = 0;
  switch (c) {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case '\b': letter = 'b'; break;
    case '\t': letter = 't'; break;
    case '\n': letter = 'n'; break;
    case '\f': letter = 'f'; break;
    case '\r': letter = 'r'; break;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      const char seq[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      return std::copy_n(seq, 6, w);
    }
  }
  *w++ = '\\';
  *w++ = letter;
  return w;
}

void append_escape(std::string& out, unsigned char c) {
  char seq[6];
  out.append(seq, static_cast<std::size_t>(put_escape(seq, c) - seq));
}

}  // namespace

void append_string_portable(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* s = text.data();
  const std::size_t n = text.size();
  std::size_t start = 0, i = 0;
  for (;;) {
    // Runs without escapes are found a word at a time and copied in one piece.
    bool hit = false;
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (std::uint64_t m = escape_mask(w)) {
        i += static_cast<std::size_t>(__builtin_ctzll(m)) / 8;
        hit = true;
        break;
      }
      i += 8;
    }
    if (!hit) {
      while (i < n && !needs_escape(static_cast<unsigned char>(s[i]))) ++i;
      if (i == n) break;
    }
    out.append(s + start, i - start);
    append_escape(out, static_cast<unsigned char>(s[i]));
    start = ++i;
  }
  out.append(s + start, n - start);
  out.push_back('"');
}

namespace {

VLMT_AVX2 __m256i escaped_bytes(__m256i v) {
  const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
  return _mm256_or_si256(control, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))));
}

// How many bytes the escapes of [p, end) add: one for a two-character escape, five for a \u00XX one.
VLMT_AVX2 std::size_t escape_growth(const char* p, const char* end) {
  std::size_t extra = 0;
  for (; end - p >= 32; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const unsigned any = static_cast<unsigned>(_mm256_movemask_epi8(escaped_bytes(v)));
    if (any == 0) continue;
    const __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v);
    __m256i short_form = _mm256_setzero_si256();
    for (char c : {'\b', '\t', '\n', '\f', '\r'}) {
      short_form = _mm256_or_si256(short_form, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)));
    }
    const unsigned long_form = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(short_form, control)));
    extra += static_cast<std::size_t>(__builtin_popcount(any)) + 4 * static_cast<std::size_t>(__builtin_popcount(long_form));
  }
  for (; p < end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (!needs_escape(c)) continue;
    extra += (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') ? 1 : 5;
  }
  return extra;
}

// Writes [p, end) escaped to w, 32 bytes a round: a whole chunk is stored and kept up to its first byte that
// needs an escape. `w` needs 32 bytes of slack.
VLMT_AVX2 char* write_escaped(const char* p, const char* end, char* w) {
  while (p < end) {
    unsigned k;
    if (end - p >= 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), v);
      const unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(escaped_bytes(v)));
      if (m == 0) {
        p += 32;
        w += 32;
        continue;
      }
      k = static_cast<unsigned>(__builtin_ctz(m));
    } else {
      for (k = 0; p + k < end && !needs_escape(static_cast<unsigned char>(p[k])); ++k) w[k] = p[k];
      if (p + k == end) return w + k;
    }
    p += k;
    w = put_escape(w + k, static_cast<unsigned char>(*p++));
  }
  return w;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  if (!has_avx2()) return append_string_portable(out, text);
  out.push_back('"');
  // Block by block: the exact room a block needs is counted and cleared while the block is in the cache.
  constexpr std::size_t block_size = 16 * 1024;
  for (std::size_t at = 0; at < text.size(); at += block_size) {
    const char* p = text.data() + at;
    const char* end = p + std::min(block_size, text.size() - at);
    std::size_t at_out = out.size();
    out.resize(at_out + static_cast<std::size_t>(end - p) + escape_growth(p, end) + 32);
    char* w = write_escaped(p, end, out.data() + at_out);
    out.resize(static_cast<std::size_t>(w - out.data()));
  }
  out.push_back('"');
}

std::string format_double(double value) {
  if (!std::isfinite(value)) return "null";
  // The shortest digits come from the scientific form; they are then laid out without an exponent, so
  // 1e20 reads 100000000000000000000.0 and 1e-7 reads 0.0000001, whatever their size.
  char buffer[64];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string text;
  if (sci.front() == '-') {
    text.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point after the first digit
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    text.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else if (exponent + 1 >= count) {
    text.append(digits).append(static_cast<std::size_t>(exponent + 1 - count), '0').append(".0");
  } else {
    text.append(digits, 0, static_cast<std::size_t>(exponent + 1)).push_back('.');
    text.append(digits, static_cast<std::size_t>(exponent + 1));
  }
  return text;
}

// ---- Writer ----

void Writer::newline() {
  if (!indented_) return;
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!first_) out_.push_back(',');
    newline();
  }
  first_ = false;
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  ++depth_;
  first_ = true;
}

void Writer::close(char bracket) {
  --depth_;
  if (!first_) newline();
  out_.push_back(bracket);
  first_ = false;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  newline();
  first_ = false;
  append_string(out_, name);
  out_.append(indented_ ? ": " : ":");
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void Writer::number(double value) {
  if (!std::isfinite(value)) return null();
  before_value();
  out_.append(format_double(value));
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

std::string buffer_for(std::size_t text_bytes) {
  std::string out;
  out.reserve(128 + text_bytes + text_bytes / 16);
  return out;
}

}  // namespace records
