#include "render/textmate/regex.h"

#include <oniguruma.h>

#include <mutex>

namespace render::textmate {
namespace {

// Backtracking steps one match attempt may take before the search gives up. Real grammars stay far
// below this; a pattern with nested quantifiers on hostile text reaches it within milliseconds.
constexpr unsigned long kRetryLimitInMatch = 1'000'000;

void initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

const OnigUChar* bytes(std::string_view s) { return reinterpret_cast<const OnigUChar*>(s.data()); }

}  // namespace

struct Scanner::Impl {
  std::vector<regex_t*> regexes;  // owned by `set` once it exists
  OnigRegSet* set = nullptr;
  OnigRegion* region = nullptr;   // for the single-pattern path
  std::vector<OnigMatchParam*> params;

  ~Impl() {
    if (set) {
      onig_regset_free(set);
    } else {
      for (regex_t* r : regexes) onig_free(r);
    }
    if (region) onig_region_free(region, 1);
    for (OnigMatchParam* p : params) onig_free_match_param(p);
  }
};

std::unique_ptr<Scanner> Scanner::compile(const std::vector<std::string>& patterns, std::string& error) {
  initialize();
  auto impl = std::make_unique<Impl>();
  for (const std::string& source : patterns) {
    regex_t* re = nullptr;
    OnigErrorInfo info;
    int r = onig_new(&re, bytes(source), bytes(source) + source.size(), ONIG_OPTION_CAPTURE_GROUP,
                     ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
    if (r != ONIG_NORMAL) {
      OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
      onig_error_code_to_str(text, r, &info);
      error = std::string(reinterpret_cast<char*>(text)) + " in /" + source + "/";
      return nullptr;
    }
    impl->regexes.push_back(re);
    OnigMatchParam* mp = onig_new_match_param();
    onig_initialize_match_param(mp);
    onig_set_retry_limit_in_match_of_match_param(mp, kRetryLimitInMatch);
    impl->params.push_back(mp);
  }
  // One pattern searches faster on its own; a set pays off from two on, scanning the text once.
  if (impl->regexes.size() >= 2) {
    if (onig_regset_new(&impl->set, static_cast<int>(impl->regexes.size()), impl->regexes.data()) != ONIG_NORMAL) {
      impl->set = nullptr;
      error = "cannot build a pattern set";
      return nullptr;
    }
  } else {
    impl->region = onig_region_new();
  }
  std::unique_ptr<Scanner> scanner(new Scanner);
  scanner->impl_ = std::move(impl);
  return scanner;
}

Scanner::~Scanner() = default;

SearchResult Scanner::search(std::string_view text, size_t start, int& index, std::vector<Capture>& captures) {
  Impl& s = *impl_;
  if (s.regexes.empty() || start > text.size()) return SearchResult::none;
  const OnigUChar* str = bytes(text);
  const OnigUChar* end = str + text.size();
  OnigRegion* region = nullptr;
  if (s.set) {
    int pos = 0;
    int r = onig_regset_search_with_param(s.set, str, end, str + start, end, ONIG_REGSET_POSITION_LEAD,
                                          ONIG_OPTION_NONE, s.params.data(), &pos);
    if (r == ONIG_MISMATCH) return SearchResult::none;
    if (r < 0) return SearchResult::error;
    index = r;
    region = onig_regset_get_region(s.set, r);
  } else {
    int r = onig_search_with_param(s.regexes[0], str, end, str + start, end, s.region, ONIG_OPTION_NONE, s.params[0]);
    if (r == ONIG_MISMATCH) return SearchResult::none;
    if (r < 0) return SearchResult::error;
    index = 0;
    region = s.region;
  }
  captures.resize(region->num_regs);
  for (int i = 0; i < region->num_regs; ++i) captures[i] = {region->beg[i], region->end[i]};
  return SearchResult::match;
}

}  // namespace render::textmate
