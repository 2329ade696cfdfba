#include "shell/json_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {
namespace {

// The length of the valid UTF-8 sequence of a multi-byte character at `p` (`left` bytes remain), or 0.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left) {
  auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  unsigned char b = p[0];
  if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (b == 0xED && p[1] >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (b == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(const char*& p, const char* end, std::uint32_t& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(*p++);
    if (d < 0) return false;
    out = (out << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

// Decodes the escape after a backslash (`p` just past it) into `out` and moves `p` past it. False for an
// escape JSON does not have and for a surrogate escape that is not half of a pair, which no UTF-8 text can
// carry. Both the parser and the splitter read escapes here.
bool append_escape(std::string& out, const char*& p, const char* end) {
  if (p == end) return false;
  switch (*p++) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': {
      std::uint32_t unit = 0;
      if (!read_hex4(p, end, unit)) return false;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        std::uint32_t low = 0;
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
        p += 2;
        if (!read_hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return false;  // a low surrogate alone
      }
      append_utf8(out, unit);
      return true;
    }
    default: return false;
  }
}

class Reader {
 public:
  Reader(std::string_view text, int max_depth) : p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  bool document(Json& out) {
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  const char* p_;
  const char* end_;
  int max_depth_;

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  bool value(Json& out, int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number(out);
    }
  }

  bool object(Json& out, int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    out = Json::object();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      std::string key;
      if (p_ == end_ || *p_ != '"' || !string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      Json item;
      if (!value(item, depth)) return false;
      out[std::move(key)] = std::move(item);  // a repeated key keeps its last value
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }

  bool array(Json& out, int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    out = Json::array();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      Json item;
      if (!value(item, depth)) return false;
      out.push_back(std::move(item));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }

  // JSON's number grammar; integers stay integers while they fit, as the general parser keeps them.
  bool number(Json& out) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    auto digits = [&] {
      const char* from = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ - from;
    };
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (digits() == 0) {
      return false;
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      integer = false;
      if (digits() == 0) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integer = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (digits() == 0) return false;
    }
    if (integer) {
      if (*start == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(start, p_, v);
        if (r.ec == std::errc() && r.ptr == p_) {
          if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
            out = static_cast<std::int64_t>(v);
          } else {
            out = v;
          }
          return true;
        }
      }
    }
    std::string text(start, p_);
    char* parsed_end = nullptr;
    double d = std::strtod(text.c_str(), &parsed_end);
    if (parsed_end != text.c_str() + text.size()) return false;
    out = d;
    return true;
  }

  // Whether eight bytes are all ASCII characters that stand for themselves in a string (no quote, backslash
  // or control character).
  static bool plain_ascii_word(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    if (x & highs) return false;
    if (((x - ones * 0x20) & ~x & highs) != 0) return false;  // a byte below 0x20
    return !has_zero(x ^ (ones * '"')) && !has_zero(x ^ (ones * '\\'));
  }

 private:
  std::size_t utf8_length(const unsigned char* p) const {
    return utf8_sequence(p, static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(end_) - p));
  }

  // The bytes between the opening quote at `p_` and the closing one: room enough for the string's value.
  std::size_t raw_length() const {
    const char* from = p_ + 1;
    for (;;) {
      const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end_ - from)));
      if (!quote) return static_cast<std::size_t>(end_ - p_);
      const char* escapes = quote;
      while (escapes > p_ + 1 && escapes[-1] == '\\') --escapes;
      if ((quote - escapes) % 2 == 0) return static_cast<std::size_t>(quote - p_ - 1);
      from = quote + 1;
    }
  }

  bool string(std::string& out) {
    // A long string (a document) gets its room at once rather than growing a few times over its length.
    if (end_ - p_ > 4096) out.reserve(raw_length());
    ++p_;  // the opening quote
    for (;;) {
      // A run of characters that stand for themselves is copied whole.
      const char* run = p_;
      while (p_ < end_) {
        if (end_ - p_ >= 8 && plain_ascii_word(p_)) {
          p_ += 8;
          continue;
        }
        auto c = static_cast<unsigned char>(*p_);
        if (c < 0x80) {
          if (c == '"' || c == '\\' || c < 0x20) break;
          ++p_;
          continue;
        }
        if (c >= 0xC2 && c <= 0xDF && end_ - p_ >= 2 && (static_cast<unsigned char>(p_[1]) & 0xC0) == 0x80) {
          p_ += 2;  // the common case of two bytes, Cyrillic among them
          continue;
        }
        std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_));
        if (n == 0) return false;
        p_ += n;
      }
      out.append(run, p_);
      if (p_ == end_) return false;
      char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || !append_escape(out, p_, end_)) return false;  // or a raw control character
    }
  }
};

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text, int max_depth) {
  Json out;
  Reader reader(text, max_depth);
  if (!reader.document(out)) return std::nullopt;
  return out;
}

namespace {

bool append_unescaped(std::string& out, const char* p, const char* end);

// Finds the longest string value of a JSON text without building any value: where its literal stands and
// the steps to it from the root, each as JSON text (an object key as its literal, an array index as digits).
// Anything that is not JSON leaves it without an answer.
class Scanner {
 public:
  Scanner(std::string_view text, int max_depth) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), max_depth_(max_depth) {}

  bool document() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }

  std::size_t longest_begin = 0, longest_end = 0;  // the literal, quotes included
  std::string longest_path;                         // a JSON array of the steps
  bool repeated_key = false;                        // some object names a key twice
  bool unreadable = false;   // a key or a string other than the longest is not valid as it stands

 private:
  const char* begin_;
  const char* p_;
  const char* end_;
  int max_depth_;
  std::vector<std::string> steps_;

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Strings stay in the head, whose line breaks are taken for white space: none may hold a raw one. (The
  // lifted string's characters are checked as they are unescaped.)
  void check_controls(const char* from, const char* to) {
    for (const char* c = from; c < to && !unreadable; ++c) unreadable = static_cast<unsigned char>(*c) < 0x20;
  }

  // Moves past the string literal at `p_`; what it holds is checked apart.
  bool literal() {
    const char* from = p_ + 1;
    for (;;) {
      const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end_ - from)));
      if (!quote) return false;
      const char* escapes = quote;
      while (escapes > p_ + 1 && escapes[-1] == '\\') --escapes;
      if ((quote - escapes) % 2 == 0) {
        p_ = quote + 1;
        return true;
      }
      from = quote + 1;
    }
  }

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': {
        const char* start = p_;
        if (!literal()) return false;
        auto length = static_cast<std::size_t>(p_ - start);
        if (length <= longest_end - longest_begin) {
          check_controls(start, p_);
        } else {
          if (longest_end > longest_begin) check_controls(begin_ + longest_begin, begin_ + longest_end);
          longest_begin = static_cast<std::size_t>(start - begin_);
          longest_end = longest_begin + length;
          longest_path = "[";
          for (std::size_t i = 0; i < steps_.size(); ++i) {
            if (i) longest_path += ',';
            longest_path += steps_[i];
          }
          longest_path += ']';
        }
        return true;
      }
      default: {
        // A number or a literal name; the general reader that takes the head judges its form.
        const char* start = p_;
        while (p_ < end_ && std::strchr(",]} \t\n\r", *p_) == nullptr) ++p_;
        return p_ != start;
      }
    }
  }

  bool object(int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::vector<std::string> keys;
    for (;;) {
      skip_space();
      const char* key = p_;
      if (p_ == end_ || *p_ != '"' || !literal()) return false;
      // A repeated key would leave the reader of the head a different value in the string's place. Keys are
      // compared by their characters, however they are written.
      std::string name;
      if (!append_unescaped(name, key + 1, p_ - 1)) unreadable = true;
      for (const std::string& earlier : keys) repeated_key = repeated_key || earlier == name;
      keys.push_back(std::move(name));
      steps_.emplace_back(key, p_);
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      if (!value(depth)) return false;
      steps_.pop_back();
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }

  bool array(int depth) {
    if (depth > max_depth_) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (std::size_t index = 0;; ++index) {
      skip_space();
      steps_.push_back(std::to_string(index));
      if (!value(depth)) return false;
      steps_.pop_back();
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }
};

}  // namespace

bool valid_utf8(std::string_view text) {
  // Eight bytes at a time while they hold only ASCII and two-byte sequences (Latin, Greek, Cyrillic...): a
  // lead byte 110xxxxx (not C0 or C1) must be followed by exactly one continuation 10xxxxxx, and a
  // continuation must follow such a lead. A byte 111xxxxx hands the word to the sequence-by-sequence check.
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  std::uint64_t carry = 0;  // the previous word ended on a lead byte: this one must start with a continuation
  auto slow = [&](const unsigned char* until) {
    while (p < until) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      std::size_t n = utf8_sequence(p, static_cast<std::size_t>(end - p));
      if (n == 0) return false;
      p += n;
    }
    return true;
  };
  while (end - p >= 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    std::uint64_t high = x & highs, bit6 = (x << 1) & highs, bit5 = (x << 2) & highs;
    std::uint64_t lead = high & bit6 & ~bit5, cont = high & ~bit6;
    std::uint64_t low_bits = x & 0x1E1E1E1E1E1E1E1Eull;  // C0 and C1 have none of them
    std::uint64_t some_low = ((low_bits + 0x7F7F7F7F7F7F7F7Full) | low_bits) & highs;
    if ((high & bit6 & bit5) != 0) {
      // A sequence of three or four bytes: checked one sequence at a time past this word.
      const unsigned char* until = p + 8;
      if (carry) --p;
      carry = 0;
      if (!slow(until)) return false;
      continue;
    }
    if ((lead & ~some_low) != 0 || ((lead << 8) | carry) != cont) return false;
    carry = (lead >> 56) & 0x80;
    p += 8;
  }
  if (carry) --p;
  return slow(end);
}

namespace {

// The first backslash or control character in [p, end), or `end`; eight bytes at a time.
const char* next_special(const char* p, const char* end) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  for (; end - p >= 8; p += 8) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    std::uint64_t slash = x ^ (ones * '\\');
    if ((((x - ones * 0x20) & ~x) | ((slash - ones) & ~slash)) & highs) break;
  }
  while (p < end && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

// Appends the characters of the string literal [p, end) (quotes excluded) to `out`: runs between escapes are
// copied whole, as they stand. False for a raw control character or an escape that `append_escape` refuses.
bool append_unescaped(std::string& out, const char* p, const char* end) {
  for (;;) {
    const char* slash = next_special(p, end);
    out.append(p, slash);
    if (slash == end) return true;
    if (*slash != '\\') return false;  // a raw control character, which JSON does not allow
    p = slash + 1;
    if (!append_escape(out, p, end)) return false;
  }
}

}  // namespace

std::optional<std::string> split_long_string(std::string_view text, std::size_t min_length, int max_depth) {
  Scanner scanner(text, max_depth);
  if (!scanner.document() || scanner.repeated_key || scanner.unreadable) return std::nullopt;
  std::size_t begin = scanner.longest_begin, end = scanner.longest_end;
  if (end - begin < min_length || end - begin < 2) return std::nullopt;
  std::string out = split_form_start(scanner.longest_path, {text.substr(0, begin), "null", text.substr(end)});
  out.reserve(out.size() + (end - begin));
  // The characters are not checked here: the page decodes them as it would have decoded the whole text, so
  // bytes that are not UTF-8 (which the writers never produce) come out the same either way.
  if (!append_unescaped(out, text.data() + begin + 1, text.data() + end - 1)) return std::nullopt;
  return out;
}

std::string split_form_start(std::string_view steps, std::initializer_list<std::string_view> head) {
  std::size_t size = steps.size() + 2;
  for (std::string_view part : head) size += part.size();
  std::string out;
  out.reserve(size);
  out.append(steps);
  out += '\n';
  std::size_t at = out.size();
  for (std::string_view part : head) out.append(part);
  // Outside strings a line break is only white space, and inside a valid one there is none.
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '\n', ' ');
  out += '\n';
  return out;
}

std::optional<Json> join_long_string(std::string form, int max_depth) {
  std::size_t first = form.find('\n');
  std::size_t second = first == std::string::npos ? first : form.find('\n', first + 1);
  if (second == std::string::npos) return std::nullopt;
  auto steps = parse_json_text(std::string_view(form).substr(0, first), max_depth);
  auto head = parse_json_text(std::string_view(form).substr(first + 1, second - first - 1), max_depth);
  if (!steps || !head || !steps->is_array()) return std::nullopt;
  Json* place = &*head;
  for (const Json& step : *steps) {
    if (step.is_string() && place->is_object()) {
      auto found = place->find(step.get<std::string>());
      if (found == place->end()) return std::nullopt;
      place = &*found;
    } else if (step.is_number_unsigned() || (step.is_number_integer() && step.get<std::int64_t>() >= 0)) {
      auto index = step.get<std::uint64_t>();
      if (!place->is_array() || index >= place->size()) return std::nullopt;
      place = &(*place)[index];
    } else {
      return std::nullopt;
    }
  }
  if (!place->is_null() || !valid_utf8(std::string_view(form).substr(second + 1))) return std::nullopt;
  // The characters move to the front of their own buffer, so a whole document is never held twice.
  form.erase(0, second + 1);
  *place = std::move(form);
  return head;
}

}  // namespace shell
