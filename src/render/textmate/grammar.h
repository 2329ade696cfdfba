// TextMate grammars compiled into rule graphs. A `Grammar` is the graph of one root language together
// with every grammar it includes; it is built once and then only read, so threads share it freely.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/textmate/regex.h"
#include "render/textmate/selector.h"

namespace render::textmate {

using Json = nlohmann::ordered_json;

// Rule ids the scanners report for the end and while patterns of the rule on top of the stack.
constexpr int kEndRule = -1;
constexpr int kWhileRule = -2;

// One pattern as the scanners see it. \A and \G only hold in certain positions, so a pattern with
// either anchor has four variants, one per combination of "\A allowed" and "\G allowed"; an anchor
// that is not allowed becomes a character that never occurs in text.
struct RegexSource {
  std::string source;
  int rule_id = 0;
  bool has_anchor = false;
  bool has_back_references = false;  // \1 ... in an end or while pattern, filled in from the begin match

  RegexSource() = default;
  RegexSource(std::string_view pattern, int rule);
  std::string variant(bool allow_a, bool allow_g) const;
  // The end or while pattern with each back-reference replaced by the escaped text it names.
  std::string resolve_back_references(std::string_view line, const std::vector<Capture>& captures) const;
};

enum class RuleKind { match, include_only, begin_end, begin_while, capture };

struct Rule {
  RuleKind kind = RuleKind::include_only;
  int id = 0;
  std::optional<std::string> name;
  std::optional<std::string> content_name;
  bool name_has_captures = false;
  bool content_name_has_captures = false;
  RegexSource begin;  // the match pattern of a match rule
  RegexSource end;    // the while pattern of a begin/while rule
  std::vector<int> captures;        // capture rule ids by group; 0 for none. Match rules.
  std::vector<int> begin_captures;  // begin/end and begin/while rules
  std::vector<int> end_captures;    // end or while captures
  bool apply_end_pattern_last = false;
  std::vector<int> patterns;
  bool has_missing_patterns = false;
  int retokenize_with = 0;  // capture rules: the rule whose patterns re-tokenize the captured text

  // The scope name with $1 / ${1:/downcase} references replaced by captured text.
  std::optional<std::string> resolved_name(std::string_view line, const std::vector<Capture>& captures) const;
  std::optional<std::string> resolved_content_name(std::string_view line, const std::vector<Capture>& captures) const;
};

struct Injection {
  Selector selector;
  int rule_id = 0;
};

// Where a root grammar finds the raw grammars it includes (null for an unknown scope) and which
// grammars inject themselves into it.
struct GrammarLookup {
  std::function<const Json*(std::string_view scope)> grammar;
  std::function<std::vector<std::string>(std::string_view scope)> injections_into;
};

class Grammar {
 public:
  // Compiles the rule graph of the root grammar `scope`; null when the lookup does not know it.
  static std::unique_ptr<Grammar> build(std::string_view scope, const GrammarLookup& lookup);

  const Rule& rule(int id) const { return rules_[id]; }
  int root_rule() const { return root_; }
  const std::string& scope() const { return scope_; }
  const std::vector<Injection>& injections() const { return injections_; }
  size_t rule_count() const { return rules_.size(); }

 private:
  friend class GrammarBuilder;
  std::string scope_;
  std::deque<Rule> rules_;  // index = rule id; id 0 is unused
  int root_ = 0;
  std::vector<Injection> injections_;
};

}  // namespace render::textmate
