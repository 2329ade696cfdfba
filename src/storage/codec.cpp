// The document codec: file bytes to the in-memory text (byte-order mark, UTF-8 check, line breaks to LF) and
// back, each with an AVX2 path and a portable one, and the content fingerprint.
#include <algorithm>
#include <cstring>

#include "storage/cpu.h"
#include "storage/doc.h"
#include "storage/utf8.h"

namespace doc {

namespace {

using cpu::has_avx2;
using detail::BreakCounts;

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
constexpr std::size_t block_size = 64 * 1024;

void finish(Decoded& decoded, const BreakCounts& counts) {
  decoded.eol = counts.crlf > counts.lf() ? Eol::crlf : Eol::lf;
  decoded.mixed = counts.crlf > 0 && counts.lf() > 0;
}

bool starts_with_bom(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

}  // namespace

namespace {

// The portable decoder for the bytes after any mark, adding to `decoded`.
DocResult<Decoded> decode_rest(std::string_view bytes, Decoded decoded) {
  auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  auto* end = begin + bytes.size();
  const char* text_end = bytes.data() + bytes.size();
  BreakCounts counts;
  for (const unsigned char* p = begin; p < end;) {
    const unsigned char* stop = end - p > static_cast<std::ptrdiff_t>(block_size) ? p + block_size : end;
    const unsigned char* next = detail::validate_until(p, stop, end);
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
  detail::Utf8Avx2 checker;
  for (std::size_t at = 0; at < bytes.size(); at += block_size) {
    const char* block = bytes.data() + at;
    std::size_t n = std::min(block_size, bytes.size() - at);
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
  out.reserve(crlf_size(text, bom) + 2 * block_size + 32);
  if (bom) out.append("\xEF\xBB\xBF");
  // Block by block, so the room each block may need is cleared while it is in the cache.
  for (std::size_t at = 0; at < text.size(); at += block_size) {
    std::size_t n = std::min(block_size, text.size() - at);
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

}  // namespace doc
