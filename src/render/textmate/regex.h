// Oniguruma patterns and lists of them searched together: the earliest match wins, ties go to the
// lower index. Compiled patterns are shared by every list of one `RegexTable`; a table and its
// scanners hold match state, so they serve one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.h"

namespace render::textmate {

struct Capture {
  int start = -1;  // byte offsets into the searched text; -1 when the group did not take part
  int end = -1;
  bool empty() const { return end <= start; }
};

enum class SearchResult { match, none, error };

struct Regex;

// Compiled patterns by source text.
class RegexTable {
 public:
  RegexTable();
  ~RegexTable();
  RegexTable(const RegexTable&) = delete;
  RegexTable& operator=(const RegexTable&) = delete;

  // The compiled pattern, compiled on first use; fails on a syntax error, with its description.
  Result<Regex*> get(const std::string& source);
  static Result<std::unique_ptr<Regex, void (*)(Regex*)>> compile(const std::string& source);
  // Compiles the sources not in the table yet (but the one at `skip`), on several threads when they
  // are many; what fails to compile is left for `get` to report.
  void compile_ahead(const std::vector<std::string>& sources, int skip = -1);

 private:
  std::unordered_map<std::string, std::unique_ptr<Regex, void (*)(Regex*)>> regexes_;
};

// Whether patterns compiled from now on take the shortcuts that leave every match as it is (the
// default): start filters that skip the positions where a pattern cannot start, and classes compiled
// without needless case folding (see fold_free.h). Off, every pattern is compiled as written and
// every search is Oniguruma's own: the reference the shortcuts are checked against.
void set_search_shortcuts(bool on);

class Scanner {
 public:
  // A list of patterns from `table`; the pattern at `own` (if any) is compiled for this list alone,
  // for patterns that are made from the text being tokenized and rarely repeat.
  static Result<std::unique_ptr<Scanner>> compile(RegexTable& table, const std::vector<std::string>& patterns,
                                                  int own = -1);

  // Searches `text` from byte `start` to its end. `text_id` names the text: results found earlier in
  // the same text from an earlier start are reused while they lie at or after `start`. On a match,
  // `index` is the matching pattern and `captures` its groups (group 0 first). A pattern that
  // backtracks past the retry limit gives `error`.
  SearchResult search(std::string_view text, uint64_t text_id, size_t start, int& index,
                      std::vector<Capture>& captures);

 private:
  std::vector<Regex*> regexes_;
  std::unique_ptr<Regex, void (*)(Regex*)> own_{nullptr, nullptr};
};

}  // namespace render::textmate
