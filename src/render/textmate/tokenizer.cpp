/*
 * Splits text line by line into tokens carrying a scope id, by running a grammar's rules over each
 * line and keeping a stack of open rules between lines. For a line, tokenize_line appends a
 * newline, and Run repeatedly finds the earliest match among the current rule's patterns and the
 * injections, emits tokens up to it and pushes or pops a frame. ScannerCache builds the pattern
 * lists on demand and is borrowed from a ScannerPool for a Tokenizer's lifetime, because its
 * scanners hold match state. Lines must be given in order, and the first error is final for the
 * Tokenizer.
 */
#include "render/textmate/tokenizer.h"

#include <array>

namespace render::textmate {

// Equal parent and scope give the same id, so two scope stacks can be compared by id alone. The
// node is filled from the key before the key is moved into the map.
int ScopeTable::push(int parent, std::string_view scope) {
  Key key{parent, std::string(scope)};
  if (auto it = ids_.find(key); it != ids_.end()) return it->second;
  int id = static_cast<int>(nodes_.size());
  nodes_.push_back({parent, parent < 0 ? 1 : nodes_[parent].depth + 1, key.scope});
  ids_.emplace(std::move(key), id);
  return id;
}

std::vector<std::string_view> ScopeTable::names(int id) const {
  std::vector<std::string_view> out(id < 0 ? 0 : nodes_[id].depth);
  for (int i = id; i >= 0; i = nodes_[i].parent) out[nodes_[i].depth - 1] = nodes_[i].scope;
  return out;
}

// One frame of the rule stack. Frames are shared between stacks that differ only above them.
struct StackNode {
  std::shared_ptr<StackNode> parent;
  int rule_id = 0;
  int enter_pos = -1;   // where the rule began on the current line; -1 once the line is over
  int anchor_pos = -1;  // where \G holds for the rule's patterns
  bool begin_captured_eol = false;
  std::shared_ptr<const std::string> end_rule;  // end or while pattern with resolved back-references
  // Ids in the ScopeTable: name_scopes also covers the begin and end matches, content_scopes the
  // text between them.
  int name_scopes = -1;
  int content_scopes = -1;

  // Unlinks the frames only this one holds one by one: a stack of a deeply nested text would
  // otherwise be freed by as deep a recursion.
  ~StackNode() {
    std::shared_ptr<StackNode> p = std::move(parent);
    while (p && p.use_count() == 1) {
      std::shared_ptr<StackNode> next = std::move(p->parent);
      p = std::move(next);
    }
  }
};

class ScannerCache {
 public:
  struct Compiled {
    std::unique_ptr<Scanner> scanner;
    std::vector<int> rules;
  };

  explicit ScannerCache(const Grammar& g) : g_(g), slots_(g.rule_count()) {}

  // A fresh id for a text about to be searched, so that no result found in another text is reused.
  uint64_t next_text_id() { return ++text_ids_; }

  // The scanner for the patterns of `rule_id` (with its end pattern when it has one), in the variant
  // for the given anchors. `end` replaces the end pattern when it had back-references.
  const Compiled* patterns(int rule_id, const std::string* end, bool allow_a, bool allow_g, std::string& error) {
    return lookup(rule_id, end, allow_a, allow_g, false, error);
  }
  const Compiled* while_pattern(int rule_id, const std::string* end, bool allow_a, bool allow_g, std::string& error) {
    return lookup(rule_id, end, allow_a, allow_g, true, error);
  }

 private:
  struct Item {
    const RegexSource* source;
    const std::string* replaced;  // the resolved end or while pattern, or null
  };
  struct Slots {
    int anchored = -1;  // whether any pattern of the list has \A or \G; -1 before the first build
    // The index is 2 when \A may match plus 1 when \G may; a list without anchors uses slot 0
    // alone.
    std::array<std::unique_ptr<Compiled>, 4> list;
    int while_anchored = -1;
    std::array<std::unique_ptr<Compiled>, 4> while_list;
  };

  static std::string anchor_variant(const std::string& source, bool a, bool g) {
    RegexSource tmp;
    tmp.source = source;
    tmp.has_anchor = true;
    return tmp.variant(a, g);
  }

  // Flattens nested pattern lists depth first, keeping their order because ties go to the lower
  // index. A list is marked in seen before its patterns are visited, so one that includes itself
  // ends.
  void collect(int id, std::vector<Item>& out, std::vector<char>& seen) const {
    if (static_cast<size_t>(id) >= seen.size()) seen.resize(g_.rule_count(), 0);
    const Rule& r = g_.rule(id);
    if (r.deferred) {
      // Stands for a rule of another grammar: the same rule however many includes name it.
      int target = g_.resolve(r);
      if (target > 0) collect(target, out, seen);
      return;
    }
    if (r.kind == RuleKind::include_only) {
      // A list included twice adds nothing: its earlier copy always wins the tie.
      if (seen[id]) return;
      seen[id] = 1;
      for (int p : r.patterns) collect(p, out, seen);
    } else if (r.kind != RuleKind::capture) {
      if (seen[id]) return;
      seen[id] = 1;
      out.push_back({&r.begin, nullptr});
    }
  }

  std::vector<Item> items(int rule_id, const std::string* end, bool for_while) const {
    const Rule& r = g_.rule(rule_id);
    std::vector<Item> out;
    Item end_item{&r.end, r.end.has_back_references ? end : nullptr};
    if (for_while) {
      out.push_back(end_item);
      return out;
    }
    std::vector<char> seen(g_.rule_count(), 0);
    if (r.kind == RuleKind::match) {
      out.push_back({&r.begin, nullptr});
      return out;
    }
    for (int p : r.patterns) collect(p, out, seen);
    if (r.kind == RuleKind::begin_end) {
      // In front, the end pattern closes the rule when an inner pattern starts at the same byte;
      // at the back, the inner pattern wins that tie.
      if (r.apply_end_pattern_last) out.push_back(end_item);
      else out.insert(out.begin(), end_item);
    }
    return out;
  }

  std::unique_ptr<Compiled> build(const std::vector<Item>& list, bool a, bool g, std::string& error) {
    std::vector<std::string> sources;
    auto compiled = std::make_unique<Compiled>();
    int own = -1;
    for (const Item& it : list) {
      if (it.replaced) {
        // A resolved pattern is compiled for this list alone, keeping text-dependent patterns out
        // of the shared table, which is never trimmed.
        own = static_cast<int>(sources.size());
        sources.push_back(it.source->has_anchor ? anchor_variant(*it.replaced, a, g) : *it.replaced);
      } else {
        sources.push_back(it.source->variant(a, g));
      }
      // Pushed in step with sources, so the index a search returns also finds the rule.
      compiled->rules.push_back(it.source->rule_id);
    }
    auto scanner = Scanner::compile(regexes_, sources, own);
    if (!scanner) {
      error = std::move(scanner).error();
      return nullptr;
    }
    compiled->scanner = std::move(scanner).value();
    return compiled;
  }

  const Compiled* lookup(int rule_id, const std::string* end, bool a, bool g, bool for_while, std::string& error) {
    const Rule& r = g_.rule(rule_id);
    // Rules compiled after this cache was made (deferred includes) need slots too.
    if (static_cast<size_t>(rule_id) >= slots_.size()) slots_.resize(g_.rule_count());
    // Taken after the resize, and nothing below resizes slots_, so the reference holds even when
    // items() adds rules to the grammar.
    Slots& s = slots_[rule_id];
    int& anchored = for_while ? s.while_anchored : s.anchored;
    bool dynamic = (r.kind == RuleKind::begin_end || r.kind == RuleKind::begin_while) && r.end.has_back_references &&
                   end && (for_while || r.kind == RuleKind::begin_end);
    std::vector<Item> list;
    if (anchored < 0) {
      list = items(rule_id, end, for_while);
      anchored = 0;
      for (const Item& it : list) anchored |= it.source->has_anchor ? 1 : 0;
    }
    // With anchors, \A allowed and \G not gives 2. Without anchors all four cases share variant 0,
    // so the list is built once.
    int variant = anchored ? (a ? 2 : 0) + (g ? 1 : 0) : 0;
    if (!dynamic) {
      auto& slot = (for_while ? s.while_list : s.list)[variant];
      if (!slot) {
        if (list.empty()) list = items(rule_id, end, for_while);
        slot = build(list, a, g, error);
      }
      return slot.get();
    }
    // Rule 12 with end text EOT and variant 0 gives "12p0EOT". The letter ends the rule number and
    // the variant is one digit, so different inputs cannot share a key.
    std::string key = std::to_string(rule_id);
    key += for_while ? 'w' : 'p';
    key += static_cast<char>('0' + variant);
    key += *end;
    if (auto it = dynamic_.find(key); it != dynamic_.end()) return it->second.get();
    if (list.empty()) list = items(rule_id, end, for_while);
    auto compiled = build(list, a, g, error);
    if (!compiled) return nullptr;
    // Back-referencing ends (heredocs, raw strings) vary with the text; keep the set of them bounded.
    if (dynamic_.size() >= 256) dynamic_.clear();
    // The clear above destroys scanners handed out before, so a caller has to finish with one
    // before it looks up the next.
    return dynamic_.emplace(std::move(key), std::move(compiled)).first->second.get();
  }

  const Grammar& g_;
  RegexTable regexes_;  // shared by all the lists below
  std::vector<Slots> slots_;
  std::unordered_map<std::string, std::unique_ptr<Compiled>> dynamic_;
  // Ids count from 1, as a Regex without a result has text id 0. The counter lives with the
  // patterns that remember results, so ids stay distinct when the cache passes to another
  // Tokenizer.
  uint64_t text_ids_ = 0;
};

ScannerPool::ScannerPool(const Grammar& grammar) : grammar_(grammar) {}
ScannerPool::~ScannerPool() = default;

std::unique_ptr<ScannerCache> ScannerPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      auto c = std::move(free_.back());
      free_.pop_back();
      return c;
    }
  }
  return std::make_unique<ScannerCache>(grammar_);
}

void ScannerPool::give_back(std::unique_ptr<ScannerCache> cache) {
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(cache));
}

namespace {

using Stack = std::shared_ptr<StackNode>;

Stack push(const Stack& parent, int rule, int enter, int anchor, bool eol, std::shared_ptr<const std::string> end,
           int names, int contents) {
  auto n = std::make_shared<StackNode>();
  n->parent = parent;
  n->rule_id = rule;
  n->enter_pos = enter;
  n->anchor_pos = anchor;
  n->begin_captured_eol = eol;
  n->end_rule = std::move(end);
  n->name_scopes = names;
  n->content_scopes = contents;
  return n;
}

// A changed frame is a copy, since other stacks may share the old one; if nothing changes, the
// frame itself is returned.
Stack with_content(const Stack& s, int contents) {
  if (s->content_scopes == contents) return s;
  return push(s->parent, s->rule_id, s->enter_pos, s->anchor_pos, s->begin_captured_eol, s->end_rule, s->name_scopes,
              contents);
}

Stack with_end_rule(const Stack& s, std::string end) {
  if (s->end_rule && *s->end_rule == end) return s;
  auto n = push(s->parent, s->rule_id, s->enter_pos, s->anchor_pos, s->begin_captured_eol, nullptr, s->name_scopes,
                s->content_scopes);
  n->end_rule = std::make_shared<const std::string>(std::move(end));
  return n;
}

// Whether `before` already holds the rule of `after` at the same position: pushing it again would loop.
bool has_same_rule(const Stack& before, const Stack& after) {
  // Looks only through the top frames entered at the same position as the new one: a repeat
  // further down was entered earlier, with text consumed since.
  for (StackNode* n = before.get(); n && n->enter_pos == after->enter_pos; n = n->parent.get())
    if (n->rule_id == after->rule_id) return true;
  return false;
}

// Tokens leave no gap and no overlap, as each starts where the last ended. After produce(a, 3),
// produce(b, 3) adds nothing and produce(c, 7) covers bytes 3 to 7.
struct LineTokens {
  std::vector<Token>& out;
  size_t last_end = 0;
  void produce(int scopes, size_t end) {
    if (last_end >= end) return;
    out.push_back({last_end, end, scopes});
    last_end = end;
  }
};

struct Found {
  int rule = 0;
  std::vector<Capture> caps;
  bool priority = false;
};

struct Run {
  const Grammar& g;
  ScannerCache& cache;
  ScopeTable& scopes;
  std::string& error;
  bool failed = false;
  uint64_t text_id = 0;  // of the text being searched

  int push_scopes(int base, const std::optional<std::string>& name) {
    if (!name) return base;
    // A name may hold several scopes: "a b" pushes a and then b inside it, and the id of b is
    // returned.
    std::string_view rest = *name;
    for (;;) {
      size_t sp = rest.find(' ');
      base = scopes.push(base, rest.substr(0, sp));
      if (sp == std::string_view::npos) return base;
      rest.remove_prefix(sp + 1);
    }
  }

  // Returns false on no match; sets `failed` on an error.
  bool search(const ScannerCache::Compiled* c, std::string_view text, size_t pos, Found& f) {
    // A null scanner means a pattern did not compile; build() has already put the reason in error.
    if (!c) {
      failed = true;
      return false;
    }
    int index = 0;
    SearchResult r = c->scanner->search(text, text_id, pos, index, f.caps);
    if (r == SearchResult::error) {
      failed = true;
      error = "pattern ran past its retry limit";
      return false;
    }
    if (r == SearchResult::none) return false;
    f.rule = c->rules[index];
    return true;
  }

  bool match_rule(std::string_view text, bool first_line, size_t pos, const Stack& stack, int anchor, Found& f) {
    // \G may match only when the search starts at the anchor; an anchor of -1 rules it out, as pos
    // is never negative.
    bool allow_g = static_cast<int>(pos) == anchor;
    const ScannerCache::Compiled* c =
        cache.patterns(stack->rule_id, stack->end_rule.get(), first_line, allow_g, error);
    return search(c, text, pos, f);
  }

  bool match_injections(std::string_view text, bool first_line, size_t pos, const Stack& stack, int anchor, Found& best) {
    int best_start = -1;
    auto names = scopes.names(stack->content_scopes);
    Found f;
    for (const Injection& inj : g.injections()) {
      if (!inj.selector.matches(names)) continue;
      const ScannerCache::Compiled* c = cache.patterns(inj.rule_id, nullptr, first_line, static_cast<int>(pos) == anchor, error);
      if (!search(c, text, pos, f)) {
        if (failed) return false;
        continue;
      }
      int start = f.caps[0].start;
      if (best_start >= 0 && start >= best_start) continue;
      best_start = start;
      best = f;
      best.priority = inj.selector.priority == -1;
      if (start == static_cast<int>(pos)) break;
    }
    return best_start >= 0;
  }

  bool match_rule_or_injections(std::string_view text, bool first_line, size_t pos, const Stack& stack, int anchor,
                                Found& out) {
    bool got = match_rule(text, first_line, pos, stack, anchor, out);
    if (failed || g.injections().empty()) return got;
    Found inj;
    bool got_inj = match_injections(text, first_line, pos, stack, anchor, inj);
    if (failed) return false;
    if (!got_inj) return got;
    if (!got) {
      out = std::move(inj);
      return true;
    }
    int rule_start = out.caps[0].start, inj_start = inj.caps[0].start;
    // With both at byte 5, the injection wins only with priority; at byte 4 against 5 it wins
    // either way.
    if (inj_start < rule_start || (inj.priority && inj_start == rule_start)) out = std::move(inj);
    return true;
  }

  void handle_captures(std::string_view text, bool first_line, const Stack& stack, LineTokens& tokens,
                       const std::vector<int>& captures, const std::vector<Capture>& caps) {
    if (captures.empty()) return;
    size_t len = std::min(captures.size(), caps.size());
    struct Local {
      int scopes;
      size_t end;
    };
    // Named captures still open, innermost last. With group 1 over bytes 0 to 10 and group 2 over
    // 3 to 5, the outer scope gets 0 to 3, the inner 3 to 5, and the final loop gives 5 to 10 to
    // the outer.
    std::vector<Local> local;
    int max_end = caps[0].end;
    for (size_t i = 0; i < len && !failed; ++i) {
      if (captures[i] == 0) continue;
      const Rule& rule = g.rule(captures[i]);
      const Capture& c = caps[i];
      if (c.empty()) continue;
      // A group can lie past the whole match when it was set inside a look-ahead; that text is
      // left for later matches.
      if (c.start > max_end) break;
      while (!local.empty() && local.back().end <= static_cast<size_t>(c.start)) {
        tokens.produce(local.back().scopes, local.back().end);
        local.pop_back();
      }
      tokens.produce(local.empty() ? stack->content_scopes : local.back().scopes, c.start);
      if (rule.retokenize_with) {
        int names = push_scopes(stack->content_scopes, rule.resolved_name(text, caps));
        int contents = push_scopes(names, rule.resolved_content_name(text, caps));
        Stack inner = push(stack, rule.retokenize_with, c.start, -1, false, nullptr, names, contents);
        uint64_t outer = text_id;
        // The capture is searched as a text of its own, cut at its end, so results from the whole
        // line must not be reused. The outer id comes back afterwards because the search of the
        // line goes on.
        text_id = cache.next_text_id();
        // The text keeps what lies before the capture, so look-behinds and offsets work as in the
        // line. The returned stack is dropped: rules opened inside the capture end with it.
        tokenize_string(text.substr(0, c.end), first_line && c.start == 0, c.start, inner, tokens, false);
        text_id = outer;
        continue;
      }
      if (auto name = rule.resolved_name(text, caps)) {
        int base = local.empty() ? stack->content_scopes : local.back().scopes;
        local.push_back({push_scopes(base, name), static_cast<size_t>(c.end)});
      }
    }
    while (!local.empty()) {
      tokens.produce(local.back().scopes, local.back().end);
      local.pop_back();
    }
  }

  // Begin/while rules hold only while their while pattern matches at the start of each line.
  Stack check_while(std::string_view text, bool& first_line, size_t& pos, Stack stack, LineTokens& tokens, int& anchor) {
    // A begin match that took the line end leaves \G holding at the start of the next line.
    anchor = stack->begin_captured_eol ? 0 : -1;
    std::vector<Stack> whiles;
    // Collected from the top down and taken from the back, so the outermost rule is checked first.
    for (Stack n = stack; n; n = n->parent)
      if (g.rule(n->rule_id).kind == RuleKind::begin_while) whiles.push_back(n);
    Found f;
    while (!whiles.empty() && !failed) {
      Stack w = whiles.back();
      whiles.pop_back();
      const Rule& rule = g.rule(w->rule_id);
      const ScannerCache::Compiled* c =
          cache.while_pattern(w->rule_id, w->end_rule.get(), first_line, static_cast<int>(pos) == anchor, error);
      if (!search(c, text, pos, f) || f.rule != kWhileRule) {
        if (failed) break;
        // The failed rule goes together with every frame above it.
        stack = w->parent;
        break;
      }
      if (!f.caps.empty()) {
        tokens.produce(w->content_scopes, f.caps[0].start);
        handle_captures(text, first_line, w, tokens, rule.end_captures, f.caps);
        tokens.produce(w->content_scopes, f.caps[0].end);
        anchor = f.caps[0].end;
        if (static_cast<size_t>(f.caps[0].end) > pos) {
          // Each while match moves the start for the next one and for the body of the line: two
          // nested rules that each take two bytes move pos from 0 to 2 to 4.
          pos = f.caps[0].end;
          first_line = false;
        }
      }
    }
    return stack;
  }

  Stack tokenize_string(std::string_view text, bool first_line, size_t pos, Stack stack, LineTokens& tokens,
                        bool while_conditions) {
    const size_t length = text.size();
    int anchor = -1;
    if (while_conditions) stack = check_while(text, first_line, pos, stack, tokens, anchor);
    Found m;
    while (!failed) {
      if (!match_rule_or_injections(text, first_line, pos, stack, anchor, m)) {
        if (failed) break;
        // With no match left, the rest of the line keeps the current scopes and the open rules
        // carry over to the next line.
        tokens.produce(stack->content_scopes, length);
        break;
      }
      const std::vector<Capture>& caps = m.caps;
      const size_t start = caps[0].start, end = caps[0].end;
      const bool advanced = end > pos;
      if (m.rule == kEndRule) {
        const Rule& popped_rule = g.rule(stack->rule_id);
        tokens.produce(stack->content_scopes, start);
        // The end match itself belongs to the rule's name, not its content.
        stack = with_content(stack, stack->name_scopes);
        handle_captures(text, first_line, stack, tokens, popped_rule.end_captures, caps);
        tokens.produce(stack->content_scopes, end);
        Stack popped = stack;
        stack = stack->parent;
        // \G goes back to where it held when the rule was pushed, which is -1 if that was on an
        // earlier line.
        anchor = popped->anchor_pos;
        if (!advanced && popped->enter_pos == static_cast<int>(pos)) {
          // Pushed and popped a rule without advancing: stop the line rather than loop.
          stack = popped;
          tokens.produce(stack->content_scopes, length);
          break;
        }
      } else {
        const Rule& rule = g.rule(m.rule);
        tokens.produce(stack->content_scopes, start);
        Stack before = stack;
        int names = push_scopes(stack->content_scopes, rule.resolved_name(text, caps));
        // Plain match rules get a frame too, so that their captures build on its scopes; it is
        // popped below. enter_pos is the search position rather than the match start, because the
        // loop checks compare it with pos.
        stack = push(stack, m.rule, static_cast<int>(pos), anchor, end == length, nullptr, names, names);
        if (rule.kind == RuleKind::begin_end || rule.kind == RuleKind::begin_while) {
          handle_captures(text, first_line, stack, tokens, rule.begin_captures, caps);
          tokens.produce(stack->content_scopes, end);
          anchor = static_cast<int>(end);
          // Content scopes start only after the begin match and its captures have been given their
          // tokens under the name.
          stack = with_content(stack, push_scopes(names, rule.resolved_content_name(text, caps)));
          // An end of ^\1$ whose begin captured EOT as group 1 becomes ^EOT$ for this frame alone.
          if (rule.end.has_back_references) stack = with_end_rule(stack, rule.end.resolve_back_references(text, caps));
          if (!advanced && has_same_rule(before, stack)) {
            // The same rule again at the same place: stop the line rather than loop.
            stack = stack->parent;
            tokens.produce(stack->content_scopes, length);
            break;
          }
        } else {
          handle_captures(text, first_line, stack, tokens, rule.captures, caps);
          tokens.produce(stack->content_scopes, end);
          stack = stack->parent;
          if (!advanced) {
            // A match that neither advances nor pushes: give up on the rest of the line.
            if (stack->parent) stack = stack->parent;
            tokens.produce(stack->content_scopes, length);
            break;
          }
        }
      }
      // A match that took nothing leaves pos alone, and the next round searches there with another
      // rule on top. After any progress \A no longer holds.
      if (end > pos) {
        pos = end;
        first_line = false;
      }
    }
    return stack;
  }
};

}  // namespace

Tokenizer::Tokenizer(const Grammar& grammar, ScannerPool& pool) : grammar_(grammar), pool_(pool), cache_(pool.take()) {}

Tokenizer::~Tokenizer() {
  if (cache_) pool_.give_back(std::move(cache_));
}

int Tokenizer::current_scopes() const { return stack_ ? stack_->content_scopes : -1; }

Status Tokenizer::tokenize_line(std::string_view line, std::vector<Token>& tokens) {
  tokens.clear();
  // An error is final, as stack_ no longer describes the text after a failed line.
  if (!error_.empty()) return fail(error_);
  bool first_line = !stack_;
  if (first_line) {
    const Rule& root = grammar_.rule(grammar_.root_rule());
    int scope = scopes_.push(-1, root.name ? std::string_view(*root.name) : std::string_view("unknown"));
    stack_ = push(nullptr, grammar_.root_rule(), -1, -1, false, nullptr, scope, scope);
  } else {
    // Positions belong to the line before; a leftover 0 would look like a rule entered at the
    // start of this one and could stop it early.
    for (StackNode* n = stack_.get(); n; n = n->parent.get()) n->enter_pos = n->anchor_pos = -1;
  }
  buffer_.assign(line);
  // Patterns can match the newline, and token ends count it: a line of 5 bytes is searched as 6,
  // so its last token may end at 6.
  buffer_ += '\n';
  Run run{grammar_, *cache_, scopes_, error_};
  run.text_id = cache_->next_text_id();
  LineTokens out{tokens};
  Stack next = run.tokenize_string(buffer_, first_line, 0, stack_, out, true);
  if (run.failed) {
    if (error_.empty()) error_ = "tokenizing failed";
    tokens.clear();
    return fail(error_);
  }
  stack_ = next;
  return {};
}

}  // namespace render::textmate
