#include "render/textmate/regex.h"

#include <oniguruma.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "render/textmate/fold_free.h"
#include "render/textmate/prefilter.h"

namespace render::textmate {
namespace {

// Backtracking steps one match attempt may take before the search gives up. Real grammars stay far
// below this; a pattern with nested quantifiers on hostile text reaches it within milliseconds.
constexpr unsigned long kRetryLimitInMatch = 1'000'000;

// Positions a filtered search tries one by one before it hands the rest of the text to Oniguruma.
constexpr int kMatchTries = 6;

// Searches a pattern runs unfiltered before its start filter is worked out. Building a filter costs
// about as much as compiling the pattern, and most patterns of a language's first small block are
// searched only a few times; a pattern searched this often is likely to be searched many more.
constexpr int kSearchesBeforeFilter = 64;

// A list whose patterns not yet compiled come to this many bytes is compiled on up to this many
// threads: the first block of a language waits for its lists one after the other, and the patterns
// of a large grammar take tens of milliseconds on one core. Smaller lists are not worth the threads.
constexpr size_t kCompileThreads = 4;
constexpr size_t kCompileAheadBytes = 4096;

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

const OnigUChar* bytes(std::string_view s) { return reinterpret_cast<const OnigUChar*>(s.data()); }

std::atomic<bool> shortcuts_on{true};

}  // namespace

struct Regex {
  regex_t* regex = nullptr;
  OnigRegion* region = nullptr;
  OnigMatchParam* param = nullptr;
  // \G matches only at the search start, so a result found from another start says nothing.
  bool anchored_at_start = false;
  // Where a match can start; positions it rules out are never tried. Built from `source` on the
  // pattern's `kSearchesBeforeFilter`th search while `filter_pending`.
  StartFilter filter;
  bool filter_pending = false;
  int searches = 0;
  std::string source;
  // The last result: in which text, searched from where, and the first match found (start -1: none).
  uint64_t text_id = 0;
  size_t searched_from = 0;
  int match_start = -1;
  std::vector<Capture> captures;

  ~Regex() {
    if (regex) onig_free(regex);
    if (region) onig_region_free(region, 1);
    if (param) onig_free_match_param(param);
  }
};

namespace {
void destroy(Regex* r) { delete r; }
}  // namespace

RegexTable::RegexTable() = default;
RegexTable::~RegexTable() = default;

Result<std::unique_ptr<Regex, void (*)(Regex*)>> RegexTable::compile(const std::string& source) {
  initialize();
  std::unique_ptr<Regex, void (*)(Regex*)> r(new Regex, destroy);
  const bool shortcuts = shortcuts_on.load(std::memory_order_relaxed);
  OnigErrorInfo info;
  auto onig_compile = [&](std::string_view text) {
    return onig_new(&r->regex, bytes(text), bytes(text) + text.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_DEFAULT, &info);
  };
  std::string quicker = shortcuts ? without_needless_folding(source) : std::string();
  int code = shortcuts && quicker != source ? onig_compile(quicker) : ONIG_MISMATCH;
  if (code != ONIG_NORMAL) {
    r->regex = nullptr;  // then the pattern as written, with its own error
    code = onig_compile(source);
  }
  if (code != ONIG_NORMAL) {
    r->regex = nullptr;
    OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(text, code, &info);
    return fail(std::string(reinterpret_cast<char*>(text)) + " in /" + source + "/");
  }
  r->region = onig_region_new();
  r->param = onig_new_match_param();
  onig_initialize_match_param(r->param);
  onig_set_retry_limit_in_match_of_match_param(r->param, kRetryLimitInMatch);
  for (size_t i = 0; i + 1 < source.size(); ++i) {
    if (source[i] != '\\') continue;
    if (source[i + 1] == 'G') r->anchored_at_start = true;
    ++i;
  }
  // \G holds only at the search start, which a match tried at one position cannot tell.
  if (!r->anchored_at_start && shortcuts) {
    r->filter_pending = true;
    r->source = source;
  }
  return r;
}

Result<Regex*> RegexTable::get(const std::string& source) {
  if (auto it = regexes_.find(source); it != regexes_.end()) return it->second.get();
  auto r = compile(source);
  if (!r) return fail(std::move(r).error());
  return regexes_.emplace(source, std::move(r).value()).first->second.get();
}

void RegexTable::compile_ahead(const std::vector<std::string>& sources, int skip) {
  std::vector<const std::string*> todo;
  size_t bytes = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (static_cast<int>(i) == skip || regexes_.count(sources[i])) continue;
    todo.push_back(&sources[i]);
    bytes += sources[i].size();
  }
  size_t workers = std::min<size_t>({kCompileThreads, std::thread::hardware_concurrency(), todo.size()});
  if (workers < 2 || bytes < kCompileAheadBytes) return;
  // Each worker takes the next pattern not yet taken; the results go into the table in list order.
  std::vector<std::optional<Result<std::unique_ptr<Regex, void (*)(Regex*)>>>> done(todo.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < todo.size();) done[i].emplace(compile(*todo[i]));
  };
  std::vector<std::thread> threads;
  try {
    for (size_t k = 1; k < workers; ++k) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // No thread to be had: the threads there are, this one included, do the rest.
  }
  work();
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < todo.size(); ++i)
    if (*done[i]) regexes_.emplace(*todo[i], std::move(*done[i]).value());  // a failure is met again by `get`
}

Result<std::unique_ptr<Scanner>> Scanner::compile(RegexTable& table, const std::vector<std::string>& patterns,
                                                  int own) {
  auto scanner = std::make_unique<Scanner>();
  table.compile_ahead(patterns, own);
  for (size_t i = 0; i < patterns.size(); ++i) {
    Regex* r = nullptr;
    if (static_cast<int>(i) == own) {
      auto compiled = RegexTable::compile(patterns[i]);
      if (!compiled) return fail(std::move(compiled).error());
      scanner->own_ = std::move(compiled).value();
      r = scanner->own_.get();
    } else {
      auto shared = table.get(patterns[i]);
      if (!shared) return fail(std::move(shared).error());
      r = *shared;
    }
    scanner->regexes_.push_back(r);
  }
  return scanner;
}

// The first match at or after `start`, trying only the positions the filter lets through. A match
// tried at one position is what a search finds there: both run to the end of the text and see it
// all before the position for look-behinds.
static int filtered_search(Regex& r, const OnigUChar* str, size_t size, size_t start) {
  int tries = 0;
  for (size_t p = start; p < size; ++p) {
    if (!r.filter.may_start(str, size, p)) continue;
    // Where the filter lets many positions through, Oniguruma's own scan is the faster from here.
    if (++tries > kMatchTries)
      return onig_search_with_param(r.regex, str, str + size, str + p, str + size, r.region, ONIG_OPTION_NONE, r.param);
    int length = onig_match_with_param(r.regex, str, str + size, str + p, r.region, ONIG_OPTION_NONE, r.param);
    if (length >= 0) return static_cast<int>(p);
    if (length != ONIG_MISMATCH) return length;
  }
  return ONIG_MISMATCH;
}

void set_search_shortcuts(bool on) { shortcuts_on.store(on, std::memory_order_relaxed); }

SearchResult Scanner::search(std::string_view text, uint64_t text_id, size_t start, int& index,
                             std::vector<Capture>& captures) {
  if (start > text.size()) return SearchResult::none;
  const OnigUChar* str = bytes(text);
  const OnigUChar* end = str + text.size();
  int best = -1;
  int best_start = 0;
  for (size_t i = 0; i < regexes_.size(); ++i) {
    Regex& r = *regexes_[i];
    // The first match from an earlier start is still the first from this one when it lies at or
    // after it. (The search range cannot be narrowed to the best start so far: Oniguruma would
    // then also cut the matches short at that point.)
    bool known = r.text_id == text_id && !r.anchored_at_start && r.searched_from <= start &&
                 (r.match_start < 0 || static_cast<size_t>(r.match_start) >= start);
    if (!known) {
      if (r.filter_pending && ++r.searches >= kSearchesBeforeFilter) {
        r.filter = StartFilter::of(r.source);
        r.filter_pending = false;
        r.source = std::string();
      }
      int at = r.filter.usable() ? filtered_search(r, str, text.size(), start)
                                 : onig_search_with_param(r.regex, str, end, str + start, end, r.region,
                                                          ONIG_OPTION_NONE, r.param);
      if (at < 0 && at != ONIG_MISMATCH) {
        r.text_id = 0;
        return SearchResult::error;
      }
      r.text_id = text_id;
      r.searched_from = start;
      r.match_start = at < 0 ? -1 : at;
      if (at >= 0) {
        r.captures.resize(r.region->num_regs);
        for (int g = 0; g < r.region->num_regs; ++g) r.captures[g] = {r.region->beg[g], r.region->end[g]};
      }
    }
    if (r.match_start < 0) continue;
    if (best < 0 || r.match_start < best_start) {
      best = static_cast<int>(i);
      best_start = r.match_start;
      if (static_cast<size_t>(best_start) == start) break;  // nothing later in the list can win
    }
  }
  if (best < 0) return SearchResult::none;
  index = best;
  captures = regexes_[best]->captures;
  return SearchResult::match;
}

}  // namespace render::textmate
