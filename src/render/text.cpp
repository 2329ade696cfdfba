/*
 * Validates and repairs UTF-8, escapes text for HTML, decodes percent escapes and encodes Base64.
 * The validity check and the repair both advance by what `utf8_sequence` returns, where 0 means
 * that no well-formed sequence starts at that byte. The two public escaping functions share one
 * loop, whose markup mode asks `replaced_by_parser` which code points to swap. The functions keep
 * no state between calls, and those that take `out` append to what it already holds.
 */
#include "render/text.h"

namespace render::text {

// `i` must lie inside `s`: the lead byte is read without a check.
size_t utf8_sequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  // The lead byte sets the length and, for four leads, a narrower range for the second byte. E0
  // and F0 raise the lower bound to shut out overlong forms, ED lowers the upper one to shut out
  // surrogates, and F4 stops at U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return 0;
  // A sequence cut off by the end of the text counts as malformed; this test must come before the
  // reads below.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {  // most text: no call a byte
      ++i;
      continue;
    }
    size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_sequence(s, i);
    // Only one byte is skipped, so a truncated E2 82 at the end gives two replacement characters.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += 1;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

size_t replaced_by_parser(std::string_view s, size_t i) {
  // Reading past the end gives 0, which fails the continuation byte tests below.
  auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned char c = byte(i);
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == 0 ? 0 : 1;
  if (c == 0x7F) return 1;
  if (c == 0xC2) return byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F ? 2 : 0;  // U+0080 to U+009F
  if (c == 0xEF) {
    unsigned char b1 = byte(i + 1), b2 = byte(i + 2);
    if (b1 == 0xB7 && b2 >= 0x90 && b2 <= 0xAF) return 3;  // U+FDD0 to U+FDEF
    if (b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)) return 3;  // U+FFFE, U+FFFF
    return 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {  // U+nFFFE, U+nFFFF of the other planes
    unsigned char b1 = byte(i + 1), b2 = byte(i + 2), b3 = byte(i + 3);
    // The low four bits of the second byte are bits 12 to 15 of the code point: F0 9F BF BE is
    // U+1FFFE.
    if ((b1 & 0xC0) == 0x80 && (b1 & 0x0F) == 0x0F && b2 == 0xBF && (b3 == 0xBE || b3 == 0xBF)) return 4;
  }
  return 0;
}

namespace {
// `markup` also turns CR LF and lone CR into LF and the code points in `replaced_by_parser` into U+FFFD, as an
// HTML parser reads them.
void escape(std::string& out, std::string_view s, bool markup) {
  // `start` is the first byte not yet copied; plain runs are appended in one piece when a
  // replacement comes up.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* entity;
    size_t length = 1;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\0': entity = "\xEF\xBF\xBD"; break;
      case '\r':
        if (!markup) continue;
        // The CR of a CR LF pair writes nothing, since the LF after it is copied as plain text.
        entity = i + 1 < s.size() && s[i + 1] == '\n' ? "" : "\n";
        break;
      case '\x01': case '\x02': case '\x03': case '\x04': case '\x05': case '\x06': case '\x07': case '\x08':
      case '\x0B': case '\x0E': case '\x0F': case '\x10': case '\x11': case '\x12': case '\x13': case '\x14':
      case '\x15': case '\x16': case '\x17': case '\x18': case '\x19': case '\x1A': case '\x1B': case '\x1C':
      case '\x1D': case '\x1E': case '\x1F': case '\x7F': case '\xC2': case '\xEF': case '\xF0': case '\xF1':
      case '\xF2': case '\xF3': case '\xF4':
        if (!markup || (length = replaced_by_parser(s, i)) == 0) continue;
        entity = "\xEF\xBF\xBD";
        break;
      default: continue;
    }
    out.append(s.substr(start, i - start));
    out += entity;
    start = i + length;
    // The loop's own increment then lands on `start`, just past the replaced bytes.
    i = start - 1;
  }
  out.append(s.substr(start));
}
}  // namespace

void escape_html(std::string& out, std::string_view s) { escape(out, s, false); }
void escape_markup(std::string& out, std::string_view s) { escape(out, s, true); }

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Decoded bytes are not scanned again: "%2541" becomes "%41", not "A".
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += char(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

void base64(std::string& out, std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  // One leftover byte gives two digits and "==", two give three digits and "=": "M" becomes
  // "TQ==".
  if (size_t rest = bytes.size() - i) {
    unsigned v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += rest == 2 ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace render::text

