// TextMate grammars compiled into rule graphs. A `Grammar` is the graph of one root language together
// with every grammar it includes; it is built once and then only read, so threads share it freely.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/textmate/json_doc.h"
#include "render/textmate/regex.h"
#include "render/textmate/selector.h"

namespace render::textmate {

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

struct DeferredInclude;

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
  // An include of another grammar, compiled only when a list reaching it is first searched (see
  // `Grammar::resolve`); such a rule is an include_only rule with no patterns of its own.
  std::shared_ptr<DeferredInclude> deferred;

  // The scope name with $1 / ${1:/downcase} references replaced by captured text.
  std::optional<std::string> resolved_name(std::string_view line, const std::vector<Capture>& captures) const;
  std::optional<std::string> resolved_content_name(std::string_view line, const std::vector<Capture>& captures) const;
};

struct Injection {
  Selector selector;
  int rule_id = 0;
};

// Where a root grammar finds the raw grammars it includes (null for an unknown scope) and which
// grammars inject themselves into it. `deferrable` tells, without parsing anything, that an include
// of another grammar ("scope" or "scope#name") names a rule that exists and compiles the same
// whenever compiled: it is then left until a list reaching it is first searched. Without it, every
// include is compiled with the root. The functions are kept by the grammar for those later
// includes, so what they use must outlive it.
struct GrammarLookup {
  std::function<const Json*(std::string_view scope)> grammar;
  std::function<std::vector<std::string>(std::string_view scope)> injections_into;
  std::function<bool(std::string_view include)> deferrable;
};

// Rules by id in blocks that never move, so that rules added while other threads read the graph
// leave every reference they hold valid.
class RuleStore {
 public:
  RuleStore();
  ~RuleStore();
  RuleStore(const RuleStore&) = delete;
  RuleStore& operator=(const RuleStore&) = delete;
  const Rule& operator[](size_t id) const { return blocks_[id >> kBits].load(std::memory_order_acquire)[id & kMask]; }
  Rule& operator[](size_t id) { return blocks_[id >> kBits].load(std::memory_order_relaxed)[id & kMask]; }
  size_t size() const { return size_.load(std::memory_order_acquire); }
  Rule& emplace_back();

 private:
  static constexpr size_t kBits = 9;
  static constexpr size_t kMask = (size_t{1} << kBits) - 1;
  static constexpr size_t kMaxBlocks = size_t{1} << 14;
  std::unique_ptr<std::atomic<Rule*>[]> blocks_;
  std::atomic<size_t> size_{0};
};

class GrammarBuilder;

class Grammar {
 public:
  Grammar();
  ~Grammar();
  // Compiles the rule graph of the root grammar `scope`; null when the lookup does not know it.
  static std::unique_ptr<Grammar> build(std::string_view scope, const GrammarLookup& lookup);

  const Rule& rule(int id) const { return rules_[id]; }
  int root_rule() const { return root_; }
  const std::string& scope() const { return scope_; }
  const std::vector<Injection>& injections() const { return injections_; }
  size_t rule_count() const { return rules_.size(); }

  // The rule a deferred include stands for, compiling it (and parsing its grammar) on first call;
  // -1 when it names nothing. Safe to call from several threads: one compiles, the others wait.
  int resolve(const Rule& deferred) const;

 private:
  friend class GrammarBuilder;
  std::string scope_;
  RuleStore rules_;  // index = rule id; id 0 is unused
  int root_ = 0;
  std::vector<Injection> injections_;
  mutable std::mutex builder_mutex_;
  std::unique_ptr<GrammarBuilder> builder_;  // kept for the deferred includes
};

}  // namespace render::textmate
