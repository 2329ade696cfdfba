// Small text helpers shared by the renderer's modules: UTF-8 checks, HTML escaping, percent-decoding, Base64.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace render::text {

inline bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

inline bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view item : list)
    if (item == s) return true;
  return false;
}

inline void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

// The length of the well-formed UTF-8 sequence at `s[i]`, or 0 when there is none.
size_t utf8_sequence(std::string_view s, size_t i);
bool valid_utf8(std::string_view s);
// Every byte sequence that is not well-formed UTF-8 becomes U+FFFD.
std::string lossy_utf8(std::string_view s);

// The length of the code point at `s[i]` that an HTML parser reads as U+FFFD (gumbo does so for the controls
// other than tab, line feed, form feed and carriage return, for U+007F to U+009F and for the noncharacters), or 0.
size_t replaced_by_parser(std::string_view s, size_t i);

// "&" "<" ">" and the double quote as entities, NUL as U+FFFD: safe in text and in quoted attribute values.
void escape_html(std::string& out, std::string_view s);
inline std::string escape_html(std::string_view s) {
  std::string out;
  escape_html(out, s);
  return out;
}

// "%" and two hexadecimal digits of either case stand for that byte; any other "%" stays.
std::string percent_decode(std::string_view s);

// Standard Base64 with padding.
void base64(std::string& out, std::string_view bytes);

}  // namespace render::text

namespace render::text {
// Escaping for the rendered HTML: as `escape_html`, every CR LF or lone CR becomes LF and every code point of
// `replaced_by_parser` U+FFFD, as an HTML parser reads them, so the writer's text and the sanitiser's
// re-serialisation agree byte for byte.
void escape_markup(std::string& out, std::string_view s);
}  // namespace render::text
