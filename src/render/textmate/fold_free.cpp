/*
 * Rewrites a pattern in one pass from left to right, putting (?-i:...) around bracket classes that
 * case folding cannot affect. `without_needless_folding` first returns patterns that have nothing
 * to gain or that this scan cannot follow, then passes each bracket to `read_class`, which reports
 * where the class ends and what it holds. A class that does not close makes it return the pattern
 * unchanged, dropping the partial output.
 */
#include "render/textmate/fold_free.h"

namespace render::textmate {
namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether an option group of the pattern ("(?i)", "(?mi:", "(?-x)") names the option letter.
bool names_option(std::string_view s, char letter) {
  // A minus sign does not matter here: "(?-i)" names the letter just as "(?i)" does.
  for (size_t at = s.find("(?"); at != std::string_view::npos; at = s.find("(?", at + 2)) {
    size_t j = at + 2;
    bool found = false;
    while (j < s.size() && (s[j] == 'i' || s[j] == 'm' || s[j] == 'x' || s[j] == '-')) found |= s[j++] == letter;
    if (found && j < s.size() && (s[j] == ':' || s[j] == ')')) return true;
  }
  return false;
}

struct Class {
  size_t end = 0;           // just after the closing "]"; 0 when the class does not close
  bool letter_free = true;  // only ASCII characters that are not letters, \d, \s and \w
  bool word = false;        // has \w
  bool negated = false;
};

// Reads the class whose "[" is at `i`.
Class read_class(std::string_view s, size_t i) {
  Class c;
  size_t j = i + 1;
  if (j < s.size() && s[j] == '^') {
    c.negated = true;
    ++j;
  }
  // A "]" directly after "[" or "[^" is an ordinary member, so "[]a]" is one class.
  bool first = true;
  int prev = -1;  // the last single ASCII character, the start of a possible range
  while (j < s.size()) {
    unsigned char ch = static_cast<unsigned char>(s[j]);
    if (ch == ']' && !first) {
      c.end = j + 1;
      return c;
    }
    first = false;
    // A nested class rules out wrapping, but it is still read through, because the end of the
    // outer class has to be found.
    if (ch == '[') {
      c.letter_free = false;
      if (s.substr(j).starts_with("[:")) {
        size_t close = s.find(":]", j + 2);
        if (close == std::string_view::npos) return {};
        j = close + 2;
      } else {
        Class inner = read_class(s, j);
        if (!inner.end) return {};
        j = inner.end;
      }
      prev = -1;
      continue;
    }
    if (ch == '&' && j + 1 < s.size() && s[j + 1] == '&') {
      c.letter_free = false;
      j += 2;
      prev = -1;
      continue;
    }
    int single = -1;
    if (ch == '\\') {
      if (j + 1 >= s.size()) return {};
      unsigned char e = static_cast<unsigned char>(s[j + 1]);
      j += 2;
      // \w, \d and \s leave `single` at -1, so a "-" after them is read as a plain character
      // rather than a range.
      if (e == 'w') {
        c.word = true;
      } else if (e == 'd' || e == 's') {
      } else if (e == 'n' || e == 't' || e == 'r' || e == 'f' || e == 'v' || e == 'a' || e == 'e') {
        single = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'f' ? '\f' : e == 'v' ? '\v' : e == 'a' ? '\a' : 0x1B;
      } else if (e < 0x80 && !is_letter(e) && !(e >= '0' && e <= '9')) {
        single = e;
      } else {
        // Other escapes, such as \h or \x41, are not interpreted; the class merely loses its claim
        // to be letter-free.
        c.letter_free = false;
        if (j < s.size() && s[j] == '{') {  // \x{...}, \p{...}
          size_t close = s.find('}', j);
          if (close == std::string_view::npos) return {};
          j = close + 1;
        }
      }
    } else if (ch == '-' && prev >= 0 && j + 1 < s.size() && s[j + 1] != ']') {
      unsigned char to = static_cast<unsigned char>(s[j + 1]);
      j += 2;
      if (to == '\\') {
        if (j >= s.size()) return {};
        to = static_cast<unsigned char>(s[j++]);
        if (to >= 0x80 || is_letter(to) || (to >= '0' && to <= '9')) c.letter_free = false;
      }
      if (to >= 0x80 || to < prev) c.letter_free = false;
      // Both ends may be harmless while the middle is not, so the range is walked: "[!-/]" stays
      // letter-free, "[9-A]" does not.
      for (int k = prev; k <= to && k < 0x80 && c.letter_free; ++k)
        if (is_letter(static_cast<unsigned char>(k))) c.letter_free = false;
      prev = -1;
      continue;
    } else {
      if (ch >= 0x80 || is_letter(ch)) c.letter_free = false;
      single = ch < 0x80 ? ch : -1;
      ++j;
    }
    prev = single;
  }
  return {};
}

}  // namespace

std::string without_needless_folding(std::string_view s) {
  std::string plain(s);
  // In a comment, quoted text or free spacing, a bracket may be no class at all, and the scan
  // below would misread it.
  if (!names_option(s, 'i') || names_option(s, 'x') || s.find("(?#") != std::string_view::npos ||
      s.find("\\Q") != std::string_view::npos)
    return plain;
  std::string out;
  out.reserve(s.size() + 32);
  size_t i = 0;
  while (i < s.size()) {
    char ch = s[i];
    if (ch == '\\') {
      // An escape is copied whole so that "\[" does not open a class, nor "\(" a group.
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    if (ch == '(') {
      size_t body = s.substr(i).starts_with("(?!") ? i + 3 : s.substr(i).starts_with("(?<!") ? i + 4 : 0;
      if (body && body < s.size() && s[body] == '[') {
        Class c = read_class(s, body);
        if (!c.end) return plain;
        // The class must be the entire body, hence the test for ")": "(?![\w-])" becomes
        // "(?!(?-i:[\w-]))". Otherwise only the "(" is copied, and the class is judged later by
        // the stricter rule for a bare one.
        if (c.letter_free && !(c.negated && c.word) && c.end < s.size() && s[c.end] == ')') {
          out.append(s.substr(i, body - i));
          out += "(?-i:";
          out.append(s.substr(body, c.end - body));
          out += "))";
          i = c.end + 1;
          continue;
        }
      }
      out += ch;
      ++i;
      continue;
    }
    if (ch == '[') {
      Class c = read_class(s, i);
      if (!c.end) return plain;
      // Outside a negative look-around the length of the match counts, so a class with \w keeps
      // its folding.
      bool wrap = c.letter_free && !c.word;
      if (wrap) out += "(?-i:";
      out.append(s.substr(i, c.end - i));
      if (wrap) out += ')';
      i = c.end;
      continue;
    }
    out += ch;
    ++i;
  }
  return out;
}

}  // namespace render::textmate
