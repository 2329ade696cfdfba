/*
 * Turns a code block into highlighted HTML, or into plain escaped text when the language is
 * unknown or highlighting fails. The info word is reduced to a token, the token is looked up in a
 * syntax set built once, and the block's grammar then produces the HTML. Finished blocks go into a
 * process-wide cache shared by all threads, whose mutex guards both the entries and their byte
 * total. The lock is released while a block is highlighted, so slow blocks do not hold up other
 * threads.
 */
#include "render/highlight.h"

#include <algorithm>

#include "render/textmate/html.h"
#include "render/textmate/pack.h"
#include "render/textmate/registry.h"

namespace render {
namespace {

using textmate::escape_html;

// Only attribute values are escaped; the tag and attribute names are written as given and must
// already be valid markup.
void open_tag(std::string& out, std::string_view tag, const Attributes& attributes) {
  out += '<';
  out += tag;
  for (const auto& [name, value] : sorted(attributes)) {
    out += ' ';
    out += name;
    out += "=\"";
    escape_html(out, value);
    out += '"';
  }
  out += '>';
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Decodes the code point that starts at `i`; returns its length, 0 when the bytes are not UTF-8.
size_t decode_utf8(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte's high bits give the length; a continuation byte or an impossible lead gives 0.
  // For C3 A9 the length is 2, the lead leaves 3, and 3 * 64 + 0x29 gives U+00E9.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) >> 6) != 0x2) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Indexed by length: a smaller value was written with more bytes than it needs. C0 80 decodes to
  // 0, below 0x80, and is refused, as are surrogates and values past U+10FFFF.
  static constexpr char32_t min_code_point[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < min_code_point[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool valid_utf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    size_t n = decode_utf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Stops at the first ill-formed sequence on either side, so broken bytes stay in the result.
std::string_view trim_unicode_space(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    size_t n = decode_utf8(s, 0, cp);
    if (n == 0 || !unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Steps back over at most three continuation bytes to find the last character's lead. The
    // decoded length must then reach exactly to the end; for U+3000 (E3 80 80) it steps back two
    // bytes and removes all three.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) >> 6) == 0x2 && s.size() - start < 4) --start;
    size_t n = decode_utf8(s, start, cp);
    if (n != s.size() - start || !unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

// One definition per language of the pack, in the pack's order (tm-grammars' ids, alphabetical).
// Its name is the grammar's display name ("JavaScript", "C++", "Shell"); its extensions are the
// grammar's id ("javascript"), its aliases ("js", "cjs", "mjs") and the file types it declares that no
// other grammar has as id or alias. Grammars that only serve inside others are not listed.
SyntaxSet build_syntax_set() {
  SyntaxSet set;
  for (size_t i = 0; i < textmate::pack::entry_count; ++i) {
    const textmate::pack::Entry& e = textmate::pack::entries[i];
    if (!e.listed) continue;
    set.definitions.push_back({e.display_name, textmate::pack::items(e.words), e.scope});
  }
  return set;
}

// Extensions are compared exactly and win over names. When several definitions share an extension
// the first one wins, while among equal names the last one does.
const SyntaxDefinition* find_exact(const SyntaxSet& set, std::string_view token) {
  for (const SyntaxDefinition& d : set.definitions)
    if (std::find(d.extensions.begin(), d.extensions.end(), token) != d.extensions.end()) return &d;
  for (auto it = set.definitions.rbegin(); it != set.definitions.rend(); ++it)
    if (ascii_equal_ignore_case(it->name, token)) return &*it;
  return nullptr;
}

// Highlights a block, or escapes it when its grammar cannot be compiled or tokenizing fails.
std::optional<std::string> highlight_block(const SyntaxDefinition& syntax, std::string_view code) {
  // Checked before the grammar is looked up, so ill-formed code takes the caller's escaping path.
  if (!valid_utf8(code)) return std::nullopt;
  const textmate::Language* language = textmate::packed_registry().language(syntax.scope);
  if (!language) return std::nullopt;
  // Built apart from the caller's output, so a failure halfway leaves no partial markup behind.
  std::string html;
  html.reserve(code.size() * 2);
  if (!textmate::highlight_html(*language, code, html)) return std::nullopt;
  return html;
}

}  // namespace

// Both the stored key and the view hash through here, which lets a lookup find an entry without
// copying the code. The token's hash is shifted into the mix, so swapping token and code generally
// gives another hash.
size_t HighlightKeyHash::operator()(const HighlightKeyView& k) const {
  size_t h = std::hash<std::string_view>()(k.token);
  return h ^ (std::hash<std::string_view>()(k.code) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

const SyntaxDefinition* SyntaxSet::find(std::string_view token) const {
  if (const SyntaxDefinition* d = find_exact(*this, token)) return d;
  // Names already ignore case, so this second pass serves the extensions: "JS" matches no
  // extension "js" until it is lower-cased.
  std::string lower(token);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return find_exact(*this, lower);
}

// The set is never changed after construction, so pointers returned by `find` stay valid while the
// program runs.
const SyntaxSet& syntax_set() {
  static const SyntaxSet set = build_syntax_set();
  return set;
}

// Construction is thread-safe, but callers must hold the cache's mutex while they use `entries` or
// `total`.
HighlightCache& highlight_cache() {
  static HighlightCache cache;
  return cache;
}

// A missing language gives an empty token, and "rust,ignore" gives "rust". The result is a view
// into the caller's text.
std::string_view language_token(std::optional<std::string_view> language) {
  std::string_view token = language.value_or(std::string_view{});
  token = token.substr(0, token.find(','));
  return trim_unicode_space(token);
}

void Highlighter::highlight(std::string& out, std::optional<std::string_view> language, std::string_view code) {
  std::string_view token = language_token(language);
  if (token.empty()) return escape_html(out, code);
  const SyntaxDefinition* syntax = syntax_set().find(token);
  if (!syntax) return escape_html(out, code);

  HighlightCache& cache = highlight_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(HighlightKeyView{token, code}); it != cache.entries.end()) {
      // Copied while the lock is held, since another thread may empty the map as soon as it is
      // released.
      out += it->second;
      return;
    }
  }

  std::optional<std::string> html = highlight_block(*syntax, code);
  // Failures are not cached, so such a block is tried again at the next render.
  if (!html) return escape_html(out, code);

  {
    std::lock_guard lock(cache.mutex);
    size_t size = token.size() + code.size() + html->size();
    // Checked before the limits below, so an oversized block does not empty the cache for nothing.
    if (size <= HighlightCache::max_bytes) {
      if (cache.entries.size() >= HighlightCache::max_entries || cache.total + size > HighlightCache::max_bytes) {
        cache.entries.clear();
        cache.total = 0;
      }
      auto [it, inserted] = cache.entries.insert_or_assign(HighlightKey{std::string(token), std::string(code)}, *html);
      // Another thread may have stored the same block while the lock was free; its bytes are
      // counted already, and adding them again would make `total` drift.
      if (inserted) cache.total += size;
    }
  }
  out += *html;
}

void Highlighter::open_pre(std::string& out, const Attributes& a) { open_tag(out, "pre", a); }
void Highlighter::open_code(std::string& out, const Attributes& a) { open_tag(out, "code", a); }

std::vector<std::pair<std::string, std::string>> sorted(const Attributes& attributes) {
  std::vector<std::pair<std::string, std::string>> list(attributes.begin(), attributes.end());
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return list;
}

void warm_highlighter() { syntax_set(); }

// An empty string stands for notices that could not be unpacked.
std::string grammar_notices() { return textmate::pack::unpack(textmate::pack::notices).value_or(std::string()); }

}  // namespace render
