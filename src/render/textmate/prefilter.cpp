#include "render/textmate/prefilter.h"

#include <algorithm>
#include <array>
#include <vector>

namespace render::textmate {
namespace {

using Bytes = std::bitset<256>;

constexpr size_t kDepth = 3;             // bytes of a match the filter looks at
constexpr size_t kMaxPrefixes = 4096;    // beyond this many, only first bytes are kept
constexpr size_t kMaxProduct = 1 << 16;  // byte combinations one prefix may expand to in the tables

// A possible start of a match: the bytes of its first `length` characters' bytes, position by
// position. `complete` says the whole match of the piece is these bytes, so what follows the piece
// comes next; otherwise anything may follow.
struct Prefix {
  std::array<Bytes, kDepth> at;
  size_t length = 0;
  bool complete = true;
  bool line_start = false;  // the match begins with ^ or \A
};
using Prefixes = std::vector<Prefix>;

const Bytes& non_ascii() {
  static const Bytes b = [] {
    Bytes out;
    for (int i = 0x80; i < 0x100; ++i) out.set(i);
    return out;
  }();
  return b;
}

Bytes range(int from, int to) {
  Bytes b;
  for (int i = from; i <= to; ++i) b.set(i);
  return b;
}

Bytes word_bytes() { return range('a', 'z') | range('A', 'Z') | range('0', '9') | range('_', '_'); }
Bytes digit_bytes() { return range('0', '9'); }
Bytes space_bytes() { return range('\t', '\r') | range(' ', ' '); }
Bytes hex_bytes() { return range('0', '9') | range('a', 'f') | range('A', 'F'); }
Bytes all_bytes() { return Bytes().set(); }
// A class and its complement: both can hold any non-ASCII character.
Bytes with_non_ascii(Bytes b) { return b | non_ascii(); }
Bytes complement(const Bytes& b) { return ~b | non_ascii(); }

Prefixes empty_match() { return {Prefix{}}; }
Prefixes unknown_match() {
  Prefix p;
  p.complete = false;
  return {p};
}
Prefixes one_char(const Bytes& b) {
  Prefix p;
  p.at[0] = b;
  p.length = 1;
  return {p};
}

// First bytes only: every prefix cut to one byte and all of them merged.
Prefixes merged(const Prefixes& list) {
  Prefix out;
  out.complete = false;
  out.length = 1;
  for (const Prefix& p : list) {
    if (p.length == 0) return unknown_match();
    out.at[0] |= p.at[0];
  }
  return {out};
}

Prefixes bounded(Prefixes list) { return list.size() > kMaxPrefixes ? merged(list) : list; }

Prefixes concat(const Prefixes& a, const Prefixes& b) {
  Prefixes out;
  for (const Prefix& x : a) {
    if (!x.complete || x.length == kDepth) {
      out.push_back(x);
      out.back().complete = false;
      continue;
    }
    for (const Prefix& y : b) {
      Prefix z = x;
      if (x.length == 0 && y.line_start) z.line_start = true;
      size_t n = 0;
      for (; n < y.length && z.length < kDepth; ++n) z.at[z.length++] = y.at[n];
      z.complete = y.complete && n == y.length;
      out.push_back(z);
    }
    if (out.size() > kMaxPrefixes) return merged(out);
  }
  return out;
}

Prefixes either(Prefixes a, const Prefixes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return bounded(std::move(a));
}

Prefixes open(Prefixes list) {
  for (Prefix& p : list) p.complete = false;
  return list;
}

// The prefixes of `x` repeated `min` to `max` times (max < 0: unbounded).
Prefixes repeat(const Prefixes& x, int min, int max) {
  if (min > static_cast<int>(kDepth)) {
    Prefixes power = empty_match();
    for (size_t k = 0; k < kDepth; ++k) power = concat(power, x);
    return open(power);  // the copies past the filter's depth are unknown
  }
  Prefixes power = empty_match();
  for (int k = 0; k < min; ++k) power = concat(power, x);
  Prefixes out = power;
  if (max >= 0 && max - min <= 2) {
    for (int k = min; k < max; ++k) {
      power = concat(power, x);
      out = either(std::move(out), power);
    }
    return out;
  }
  return either(std::move(out), open(concat(power, x)));
}

// Whether any option group turns on case-insensitive matching. Found before parsing, because a
// character that folds to several others must then be treated as unknown.
bool turns_on_caseless(std::string_view s) {
  for (size_t at = s.find("(?"); at != std::string_view::npos; at = s.find("(?", at + 2)) {
    size_t j = at + 2;
    bool i = false;
    while (j < s.size() && (s[j] == 'i' || s[j] == 'm' || s[j] == 'x' || s[j] == '-')) i |= s[j++] == 'i';
    if (i && j < s.size() && (s[j] == ':' || s[j] == ')')) return true;
  }
  return false;
}

struct Parser {
  std::string_view s;
  size_t i = 0;
  bool failed = false;
  bool caseless = false;
  // What the top level says about the character before the match.
  std::bitset<128> not_after;
  bool boundary = false;

  bool at_end() const { return i >= s.size(); }
  char peek() const { return at_end() ? '\0' : s[i]; }

  void fail() {
    failed = true;
    i = s.size();
  }

  void skip_extended(bool extended) {
    if (!extended) return;
    while (!at_end()) {
      char c = s[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
      } else if (c == '#') {
        while (!at_end() && s[i] != '\n') ++i;
      } else {
        break;
      }
    }
  }

  // Reads hex digits: \xHH, \x{...}, \uHHHH. Returns the code point or -1.
  long hex_escape(size_t max_digits) {
    bool braced = peek() == '{';
    if (braced) ++i;
    long v = 0;
    size_t n = 0;
    while (!at_end() && (braced || n < max_digits)) {
      char c = s[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) break;
      v = v * 16 + d;
      ++i;
      ++n;
    }
    if (braced) {
      if (peek() != '}') return -1;
      ++i;
    }
    return n == 0 ? -1 : v;
  }

  // The bytes of an escape that stands for one character, for use in or out of classes; `known`
  // false when the escape is something else (an anchor, a reference, unknown syntax). `wide` is set
  // when the bytes may take in ASCII characters the escape does not match.
  Bytes class_escape(bool in_class, bool& known, bool& wide) {
    known = true;
    char c = s[i++];
    switch (c) {
      case 'w': return with_non_ascii(word_bytes());
      case 'W': return complement(word_bytes());
      case 'd': return with_non_ascii(digit_bytes());
      case 'D': return complement(digit_bytes());
      case 's': return with_non_ascii(space_bytes());
      case 'S': return complement(space_bytes());
      case 'h': return with_non_ascii(hex_bytes());
      case 'H': return complement(hex_bytes());
      case 'n': return range('\n', '\n');
      case 't': return range('\t', '\t');
      case 'r': return range('\r', '\r');
      case 'f': return range('\f', '\f');
      case 'v': return range('\v', '\v');
      case 'a': return range('\a', '\a');
      case 'e': return range(0x1B, 0x1B);
      case 'p':
      case 'P':
        if (peek() != '{') break;
        while (!at_end() && s[i] != '}') ++i;
        if (at_end()) break;
        ++i;
        wide = true;
        return all_bytes();
      case 'x':
      case 'u': {
        long v = hex_escape(c == 'x' ? 2 : 4);
        if (v < 0) break;
        return v < 0x80 ? range(static_cast<int>(v), static_cast<int>(v)) : non_ascii();
      }
      default:
        if (in_class && c == 'b') return range('\b', '\b');
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) break;
        if (static_cast<unsigned char>(c) >= 0x80) return fail(), Bytes();  // callers read these as literals
        return range(static_cast<unsigned char>(c), static_cast<unsigned char>(c));
    }
    known = false;
    return {};
  }

  // A bracket class, called with s[i] just after "[". `explicit_non_ascii` is set when it names
  // a non-ASCII character itself (not through a character type such as \w).
  Bytes bracket(bool& explicit_non_ascii, bool& wide) {
    bool negated = peek() == '^';
    if (negated) ++i;
    Bytes set;
    bool first = true;
    bool inner_wide = false;  // some member was taken wider than it is
    int prev = -1;  // the last single character (0x100: a non-ASCII one), which a "-" may turn into a range
    while (!failed) {
      if (at_end()) {
        fail();
        break;
      }
      char c = s[i];
      if (c == ']' && !first) {
        ++i;
        break;
      }
      first = false;
      if (c == '[') {
        if (s.substr(i).starts_with("[:")) {
          size_t close = s.find(":]", i + 2);
          if (close == std::string_view::npos) return fail(), Bytes();
          std::string_view name = s.substr(i + 2, close - i - 2);
          i = close + 2;
          Bytes b;
          if (name == "alpha") b = range('a', 'z') | range('A', 'Z');
          else if (name == "alnum") b = range('a', 'z') | range('A', 'Z') | digit_bytes();
          else if (name == "digit") b = digit_bytes();
          else if (name == "upper") b = range('A', 'Z');
          else if (name == "lower") b = range('a', 'z');
          else if (name == "space") b = space_bytes();
          else if (name == "xdigit") b = hex_bytes();
          else if (name == "word") b = word_bytes();
          else b = all_bytes(), inner_wide = true;
          set |= with_non_ascii(b);
          prev = -1;
          continue;
        }
        ++i;
        set |= bracket(explicit_non_ascii, inner_wide);
        prev = -1;
        continue;
      }
      if (c == '&' && s.substr(i).starts_with("&&")) return fail(), Bytes();
      if (c == '-' && prev >= 0 && i + 1 < s.size() && s[i + 1] != ']') {
        ++i;
        int to;
        if (s[i] == '\\') {
          ++i;
          if (at_end()) return fail(), Bytes();
          char e = s[i];
          if (static_cast<unsigned char>(e) >= 0x80) {
            skip_char();
            to = 0x100;
            explicit_non_ascii = true;
          } else if (e == 'x' || e == 'u') {
            ++i;
            long v = hex_escape(e == 'x' ? 2 : 4);
            if (v < 0) return fail(), Bytes();
            to = v < 0x80 ? static_cast<int>(v) : 0x100;
            if (to == 0x100) explicit_non_ascii = true;
          } else if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) {
            Bytes b;
            bool known;
            b = class_escape(true, known, inner_wide);
            if (!known || b.count() != 1) return fail(), Bytes();
            for (to = 0; !b[to]; ++to) {
            }
          } else {
            to = static_cast<unsigned char>(e);
            ++i;
          }
        } else {
          to = static_cast<unsigned char>(s[i]);
          if (to >= 0x80) to = 0x100, explicit_non_ascii = true;
          skip_char();
        }
        if (to == 0x100) set |= (prev == 0x100 ? Bytes() : range(prev, 0x7F)) | non_ascii();
        else if (prev == 0x100) return fail(), Bytes();
        else if (to >= prev) set |= range(prev, to);
        else return fail(), Bytes();
        prev = -1;
        continue;
      }
      if (c == '\\' && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80) {
        ++i;  // an escaped non-ASCII character is that character
        c = s[i];
      } else if (c == '\\') {
        ++i;
        if (at_end()) return fail(), Bytes();
        bool known;
        char e = s[i];
        Bytes b = class_escape(true, known, inner_wide);
        if (!known) return fail(), Bytes();
        bool code_point = e == 'x' || e == 'u';
        if (code_point && b[0x80]) explicit_non_ascii = true;
        set |= b;
        prev = code_point && b[0x80] ? 0x100 : b.count() == 1 ? static_cast<int>(b._Find_first()) : -1;
        continue;
      }
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x80) {
        set |= non_ascii();
        explicit_non_ascii = true;
        skip_char();
        prev = 0x100;
        continue;
      }
      set.set(u);
      prev = u;
      ++i;
    }
    wide |= inner_wide;
    // The complement of a set taken too wide would be too narrow.
    if (negated) return inner_wide ? all_bytes() : complement(set);
    return set;
  }

  void skip_char() {
    unsigned char u = static_cast<unsigned char>(s[i]);
    size_t n = u < 0x80 ? 1 : (u >> 5) == 0x6 ? 2 : (u >> 4) == 0xE ? 3 : 4;
    i = std::min(s.size(), i + n);
  }

  // An interval quantifier {n}, {n,}, {,m}, {n,m}; false (nothing read) when "{" is a literal here.
  bool interval(int& min, int& max) {
    size_t save = i;
    ++i;
    auto number = [&](int& v) {
      size_t from = i;
      v = 0;
      while (!at_end() && s[i] >= '0' && s[i] <= '9' && v < 100000) v = v * 10 + (s[i++] - '0');
      return i > from;
    };
    bool has_min = number(min);
    if (!has_min) min = 0;
    max = min;
    if (peek() == ',') {
      ++i;
      if (!number(max)) max = -1;
      if (!has_min && max < 0) return i = save, false;
    } else if (!has_min) {
      return i = save, false;
    }
    if (peek() != '}') return i = save, false;
    ++i;
    if (max >= 0 && max < min) return fail(), false;  // Oniguruma reads these its own way
    return true;
  }

  // Option letters after "(?"; returns false when they are not options.
  bool options(bool& extended, bool& turned_on_i) {
    size_t j = i;
    bool on = true, any = false;
    bool x = extended;
    turned_on_i = false;
    while (j < s.size() && (s[j] == 'i' || s[j] == 'm' || s[j] == 'x' || s[j] == '-')) {
      if (s[j] == '-') on = false;
      else if (s[j] == 'x') x = on;
      else if (s[j] == 'i') turned_on_i = true;  // either way: compare in lower case to be safe
      any = true;
      ++j;
    }
    if (!any || j >= s.size() || (s[j] != ')' && s[j] != ':')) return false;
    i = j;
    extended = x;
    return true;
  }

  Prefixes alternation(bool& extended, int depth) {
    Prefixes out;
    bool first = true;
    bool top_constraints_valid = true;
    for (;;) {
      Prefixes seq = sequence(extended, depth);
      out = first ? seq : either(std::move(out), seq);
      if (!first && depth == 0) top_constraints_valid = false;
      first = false;
      if (failed) return {};
      if (peek() == '|') {
        ++i;
        continue;
      }
      break;
    }
    if (depth == 0 && !top_constraints_valid) {
      not_after.reset();
      boundary = false;
    }
    return out;
  }

  // Zero-width groups and leading lookbehinds.
  Prefixes group(bool& extended, int depth, bool nothing_consumed) {
    // s[i] is just after "(".
    if (peek() != '?') {
      bool inner_x = extended;
      Prefixes inner = alternation(inner_x, depth + 1);
      if (peek() != ')') return fail(), Prefixes();
      ++i;
      return inner;
    }
    ++i;
    char c = peek();
    if (c == '#') {
      while (!at_end() && s[i] != ')') ++i;
      if (at_end()) return fail(), Prefixes();
      ++i;
      return empty_match();
    }
    if (c == ':' || c == '>') {
      ++i;
      bool inner_x = extended;
      Prefixes inner = alternation(inner_x, depth + 1);
      if (peek() != ')') return fail(), Prefixes();
      ++i;
      return inner;
    }
    bool look = c == '=' || c == '!';
    bool behind = c == '<' && i + 1 < s.size() && (s[i + 1] == '=' || s[i + 1] == '!');
    if (look || behind) {
      bool negative = behind ? s[i + 1] == '!' : c == '!';
      i += behind ? 2 : 1;
      size_t body = i;
      bool inner_x = extended;
      alternation(inner_x, depth + 1);
      if (failed || peek() != ')') return fail(), Prefixes();
      std::string_view text = s.substr(body, i - body);
      ++i;
      if (behind && negative && depth == 0 && nothing_consumed) note_not_after(text);
      return empty_match();
    }
    if (c == '<' || c == '\'' || c == 'P') {
      if (c == 'P') ++i;
      char close = peek() == '\'' ? '\'' : '>';
      size_t end = s.find(close, i + 1);
      if (end == std::string_view::npos) return fail(), Prefixes();
      i = end + 1;
      bool inner_x = extended;
      Prefixes inner = alternation(inner_x, depth + 1);
      if (peek() != ')') return fail(), Prefixes();
      ++i;
      return inner;
    }
    bool inner_x = extended, turned_on_i = false;
    if (options(inner_x, turned_on_i)) {
      if (turned_on_i && !caseless) return fail(), Prefixes();  // missed by turns_on_caseless
      if (s[i] == ')') {
        ++i;
        extended = inner_x;  // applies to the rest of the enclosing group
        return empty_match();
      }
      ++i;
      Prefixes inner = alternation(inner_x, depth + 1);
      if (peek() != ')') return fail(), Prefixes();
      ++i;
      return inner;
    }
    return fail(), Prefixes();
  }

  // A leading (?<!x): a match never starts right after x. Only a plain x is used: one ASCII
  // character, \w \d \s \h, or a class of those and ranges; the set must not take in any ASCII
  // character that x does not match, so nothing wider is read.
  void note_not_after(std::string_view body) {
    std::bitset<128> set;
    size_t k = 0;
    auto single = [&](bool in_class, std::bitset<128>& out) -> int {  // the character, -2 for a type, -1: give up
      if (k >= body.size()) return -1;
      unsigned char c = static_cast<unsigned char>(body[k++]);
      if (c >= 0x80) return -1;
      if (c != '\\') {
        if (!in_class && std::string_view("^$.|()[]{}*+?").find(static_cast<char>(c)) != std::string_view::npos) return -1;
        if (in_class && (c == '[' || c == ']' || c == '&' || c == '^')) return -1;
        out.set(c);
        return c;
      }
      if (k >= body.size()) return -1;
      unsigned char e = static_cast<unsigned char>(body[k++]);
      auto add = [&](const Bytes& b) {
        for (int x = 0; x < 128; ++x)
          if (b[x]) out.set(x);
        return -2;
      };
      if (e == 'w') return add(word_bytes());
      if (e == 'd') return add(digit_bytes());
      if (e == 'h') return add(hex_bytes());
      if (e == 's') return add(range('\t', '\t') | range('\n', '\n') | range('\f', '\f') | range('\r', '\r') | range(' ', ' '));
      if (e >= 0x80 || (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9')) return -1;
      out.set(e);
      return e;
    };
    if (!body.empty() && body[0] == '[') {
      k = 1;
      while (k < body.size() && body[k] != ']') {
        std::bitset<128> one;
        int from = single(true, one);
        if (from == -1) return;
        if (from >= 0 && k + 1 < body.size() && body[k] == '-' && body[k + 1] != ']') {
          ++k;
          std::bitset<128> ignored;
          int to = single(true, ignored);
          if (to < from) return;
          for (int x = from; x <= to; ++x) one.set(x);
        }
        set |= one;
      }
      if (k + 1 != body.size()) return;
    } else {
      if (single(false, set) == -1 || k != body.size()) return;
    }
    not_after |= set;
  }

  // A character of several bytes, byte by byte. Case-insensitively it may match several ASCII
  // characters ("ß" and "ss"), so nothing is known from it on; but U+FFFF, which stands in for an
  // anchor that may not match here, has no case and is itself.
  Prefixes literal_non_ascii() {
    size_t from = i;
    skip_char();
    if (caseless && s.substr(from, i - from) != "\xEF\xBF\xBF") return unknown_match();
    Prefix p;
    for (size_t k = from; k < i && p.length < kDepth; ++k) p.at[p.length++].set(static_cast<unsigned char>(s[k]));
    p.complete = i - from <= kDepth;
    return {p};
  }

  Prefixes sequence(bool& extended, int depth) {
    Prefixes acc = empty_match();
    bool nothing_consumed = true;  // no item before this one can take a character
    for (;;) {
      skip_extended(extended);
      if (at_end() || failed) break;
      char c = s[i];
      if (c == '|' || c == ')') break;
      Prefixes item;
      bool zero_width = false;
      if (c == '(') {
        ++i;
        item = group(extended, depth, nothing_consumed);
        zero_width = item.size() == 1 && item[0].length == 0 && item[0].complete && !item[0].line_start;
      } else if (c == '[') {
        ++i;
        bool explicit_non_ascii = false, wide = false;
        Bytes b = bracket(explicit_non_ascii, wide);
        // Case-insensitively a named non-ASCII character may match several ASCII ones ("ß", "ss").
        item = caseless && explicit_non_ascii ? unknown_match() : one_char(b);
      } else if (c == '.') {
        ++i;
        item = one_char(all_bytes());
      } else if (c == '^' || c == '$') {
        ++i;
        item = empty_match();
        item[0].line_start = c == '^';
        zero_width = true;
      } else if (c == '\\' && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80) {
        ++i;  // an escaped non-ASCII character is that character
        item = literal_non_ascii();
      } else if (c == '\\') {
        ++i;
        if (at_end()) return fail(), Prefixes();
        char e = s[i];
        if (e == 'b' || e == 'B' || e == 'A' || e == 'z' || e == 'Z' || e == 'G') {
          ++i;
          if (e == 'b' && depth == 0 && nothing_consumed) boundary = true;
          item = empty_match();
          item[0].line_start = e == 'A';
          zero_width = true;
        } else if ((e >= '1' && e <= '9') || e == 'k') {
          // A back-reference may match anything, the empty text included.
          ++i;
          if (e == 'k') {
            if (peek() != '<' && peek() != '\'') return fail(), Prefixes();
            char close = peek() == '<' ? '>' : '\'';
            size_t end = s.find(close, i + 1);
            if (end == std::string_view::npos) return fail(), Prefixes();
            i = end + 1;
          } else {
            while (!at_end() && s[i] >= '0' && s[i] <= '9') ++i;
          }
          item = unknown_match();
        } else {
          bool known, wide = false;
          Bytes b = class_escape(false, known, wide);
          if (!known) return fail(), Prefixes();
          item = caseless && (e == 'x' || e == 'u') && b[0x80] ? unknown_match() : one_char(b);
        }
      } else {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) {
          if (c == '*' || c == '+' || c == '?') return fail(), Prefixes();  // a quantifier with nothing before it
          ++i;
          item = one_char(range(u, u));
        } else {
          item = literal_non_ascii();
        }
      }
      if (failed) return {};
      skip_extended(extended);
      // Quantifiers, with their lazy or possessive marks.
      for (;;) {
        int min = -1, max = -1;
        char q = peek();
        if (q == '?') min = 0, max = 1;
        else if (q == '*') min = 0, max = -1;
        else if (q == '+') min = 1, max = -1;
        else if (q == '{') {
          if (!interval(min, max)) break;
          --i;  // so the "++i" below steps over "}"
        } else {
          break;
        }
        ++i;
        // Lazy and possessive marks; after an interval "+" is another quantifier.
        if (peek() == '?' || (peek() == '+' && q != '{')) ++i;
        item = repeat(item, min, max);
        skip_extended(extended);
      }
      acc = concat(acc, item);
      if (!zero_width) nothing_consumed = false;
    }
    return acc;
  }
};

}  // namespace

struct FilterBuilder {
  using Table = StartFilter::Table;

  static void add(Table& t, const std::array<Bytes, kDepth>& at, size_t length, size_t& budget) {
    t.first |= at[0];
    size_t n0 = (at[0] & ~non_ascii()).count();
    size_t n1 = length > 1 ? (at[1] & ~non_ascii()).count() : 0;
    size_t n2 = length > 2 ? (at[2] & ~non_ascii()).count() : 0;
    if (length > 2 && n0 * n1 * n2 > kMaxProduct) length = 2, n2 = 0;
    if (length > 1 && n0 * n1 * std::max<size_t>(n2, 1) > budget) length = 1;
    if (length == 1) {
      for (int b = 0; b < 128; ++b)
        if (at[0][b]) t.end1.set(b);
      return;
    }
    budget -= n0 * n1 * std::max<size_t>(n2, 1);
    if (!t.deep) t.deep = std::make_unique<Table::Deep>();
    // Only the set ASCII bytes: these lists are often a handful of 128.
    auto ascii = [](const Bytes& b, std::array<int, 128>& out) {
      int n = 0;
      for (size_t i = b._Find_first(); i < 128; i = b._Find_next(i)) out[n++] = static_cast<int>(i);
      return n;
    };
    std::array<int, 128> l0, l1, l2;
    int c0 = ascii(at[0], l0), c1 = ascii(at[1], l1), c2 = length == 3 ? ascii(at[2], l2) : 0;
    for (int i0 = 0; i0 < c0; ++i0) {
      for (int i1 = 0; i1 < c1; ++i1) {
        size_t two = l0[i0] * 128 + l1[i1];
        t.deep->pair.set(two);
        if (length == 2) {
          t.deep->end2.set(two);
          continue;
        }
        for (int i2 = 0; i2 < c2; ++i2) t.deep->triple.set(StartFilter::hash3(two, l2[i2]));
      }
    }
  }

  // Without second bytes, every first byte is known by itself.
  static void finish(Table& t) {
    if (t.deep) return;
    for (int b = 0; b < 128; ++b)
      if (t.first[b]) t.end1.set(b);
  }

  static StartFilter build(std::string_view pattern) {
    StartFilter f;
    Parser p{pattern, 0, false, false, {}, false};
    p.caseless = turns_on_caseless(pattern);
    bool extended = false;
    Prefixes list = p.alternation(extended, 0);
    if (p.failed || !p.at_end() || list.empty()) return f;
    for (const Prefix& x : list)
      if (x.length == 0) return f;  // the pattern may match the empty text anywhere
    f.caseless_ = p.caseless;
    f.boundary_ = p.boundary;
    f.not_after_ = p.not_after;
    for (int b = 0; b < 128; ++b) f.word_[b] = word_bytes()[b];
    size_t budget = 1 << 20;
    for (const Prefix& x : list) {
      std::array<Bytes, kDepth> at;
      for (size_t k = 0; k < x.length; ++k) {
        at[k] = x.at[k];
        if (f.caseless_)
          for (int c = 'A'; c <= 'Z'; ++c)
            if (at[k][c]) at[k].set(c + 32);
      }
      if (!x.line_start) add(f.anywhere_, at, x.length, budget);
      add(f.line_start_, at, x.length, budget);
    }
    finish(f.anywhere_);
    finish(f.line_start_);
    f.usable_ = true;
    return f;
  }
};

StartFilter StartFilter::of(std::string_view pattern) { return FilterBuilder::build(pattern); }

}  // namespace render::textmate
