// A list of Oniguruma patterns searched together: the earliest match wins, ties go to the lower index.
// A scanner holds match regions, so one scanner serves one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace render::textmate {

struct Capture {
  int start = -1;  // byte offsets into the searched text; -1 when the group did not take part
  int end = -1;
  bool empty() const { return end <= start; }
};

enum class SearchResult { match, none, error };

class Scanner {
 public:
  // Compiles every pattern; on failure returns null and describes the failing pattern in `error`.
  static std::unique_ptr<Scanner> compile(const std::vector<std::string>& patterns, std::string& error);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // Searches `text` from byte `start` to its end. On a match, `index` is the matching pattern and
  // `captures` its groups (group 0 first). A pattern that backtracks past the retry limit gives `error`.
  SearchResult search(std::string_view text, size_t start, int& index, std::vector<Capture>& captures);

 private:
  Scanner() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace render::textmate
