// A plain, byte-at-a-time UTF-8 reader for the fuzz targets to judge the product's vectorised ones by.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

// The length of the well-formed sequence at `s[i]`, or 0 with `bad` set to the length of the maximal
// subpart of an ill-formed one (at least 1), as Unicode's "best practice" for U+FFFD substitution counts it.
inline size_t utf8_at(std::string_view s, size_t i, size_t& bad) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c == 0xE0) need = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) need = 3;
  else if (c == 0xED) need = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) need = 3;
  else if (c == 0xF0) need = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) need = 4;
  else if (c == 0xF4) need = 4, hi = 0x8F;
  if (need == 0) {
    bad = 1;
    return 0;
  }
  size_t k = 1;
  for (; k < need && i + k < s.size(); ++k) {
    unsigned char n = b(i + k);
    bool ok = k == 1 ? (n >= lo && n <= hi) : (n >= 0x80 && n <= 0xBF);
    if (!ok) break;
  }
  if (k == need) return need;
  bad = k;
  return 0;
}

inline bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0, n = utf8_at(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

inline std::string lossy_utf8(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0, n = utf8_at(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

}  // namespace fuzz
