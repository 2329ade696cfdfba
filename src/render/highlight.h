// The code highlighter behind the renderer's hook: TextMate grammars over Oniguruma, with one
// process-wide cache of finished blocks so that re-rendering an unchanged block is a lookup.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/hook.h"

namespace render {

struct Highlighter final : HighlighterHook {
  void highlight(std::string& out, std::optional<std::string_view> language, std::string_view code) override;
  void open_pre(std::string& out, const Attributes& attributes) override;
  void open_code(std::string& out, const Attributes& attributes) override;
};

// The attribute pairs of an opening tag, ordered by name (ascending bytes), so a block renders the same each time.
std::vector<std::pair<std::string, std::string>> sorted(const Attributes& attributes);

// Forces the one-time construction of the syntax definitions; called by the start-up warm-up thread.
void warm_highlighter();

// One language the highlighter knows: the name it is listed under and the info words ("extensions")
// that name it. `scope` is its root grammar.
struct SyntaxDefinition {
  std::string name;
  std::vector<std::string> extensions;
  std::string scope;
};

struct SyntaxSet {
  std::vector<SyntaxDefinition> definitions;
  // A definition whose extensions hold the token; else one whose name equals it regardless of ASCII
  // case, searching from the last; else both again with the token lower-cased. Null when none.
  const SyntaxDefinition* find(std::string_view token) const;
};

// Built on first use, once per process; threads that need it meanwhile wait.
const SyntaxSet& syntax_set();

// The language token of a block: the info word up to its first ",", without surrounding white space.
std::string_view language_token(std::optional<std::string_view> language);

struct HighlightKey {
  std::string token;
  std::string code;
  bool operator==(const HighlightKey&) const = default;
};

struct HighlightKeyView {
  std::string_view token;
  std::string_view code;
};

struct HighlightKeyHash {
  using is_transparent = void;
  size_t operator()(const HighlightKeyView& k) const;
  size_t operator()(const HighlightKey& k) const { return (*this)(HighlightKeyView{k.token, k.code}); }
};

struct HighlightKeyEqual {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const { return a.token == b.token && a.code == b.code; }
};

// Finished blocks by (token, code). Never more than `max_entries` entries or `max_bytes` bytes,
// counting each entry as its token, code and HTML: when the next entry would cross a limit, the
// map is emptied first; an entry above `max_bytes` on its own is never stored.
struct HighlightCache {
  static constexpr size_t max_entries = 512;
  static constexpr size_t max_bytes = 8 * 1024 * 1024;
  std::mutex mutex;
  std::unordered_map<HighlightKey, std::string, HighlightKeyHash, HighlightKeyEqual> entries;
  size_t total = 0;
};

HighlightCache& highlight_cache();

// The licence notices of the grammars compiled into the program.
std::string grammar_notices();

}  // namespace render
