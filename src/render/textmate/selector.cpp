/*
 * Turns a selector text into predicates over a scope stack. The text is split into tokens, then a
 * recursive descent parser builds closures: operands standing side by side must all hold, and
 * inside parentheses a bar or comma separates alternatives of which one must hold. Each top-level
 * comma starts a new Selector with its own priority. Parsing reports no errors: unknown characters
 * are dropped, and reading stops at a token that does not fit, keeping what was built. The
 * closures own their strings, so the text need not outlive the call.
 */
#include "render/textmate/selector.h"

#include <functional>

namespace render::textmate {

// Each node is a predicate over the scope stack.
struct SelectorNode {
  std::function<bool(const std::vector<std::string_view>&)> test;
};

namespace {

using Scopes = std::vector<std::string_view>;
using Node = std::shared_ptr<const SelectorNode>;

Node make(std::function<bool(const Scopes&)> f) { return std::make_shared<SelectorNode>(SelectorNode{std::move(f)}); }

// "a.b" matches the scope a.b and every scope below it (a.b.c), not a.bc.
bool scope_matches(std::string_view scope, std::string_view prefix) {
  if (scope == prefix) return true;
  return scope.size() > prefix.size() && scope.substr(0, prefix.size()) == prefix && scope[prefix.size()] == '.';
}

// Every identifier must match some scope, in order, each further out-to-in than the one before.
bool path_matches(const std::vector<std::string>& identifiers, const Scopes& scopes) {
  if (scopes.size() < identifiers.size()) return false;
  // With scopes a, b.c, d the path "a d" matches: a is found at 0, then d is looked for from 1 and
  // found at 2. "d a" fails, as nothing follows d.
  size_t last = 0;
  for (const std::string& id : identifiers) {
    bool found = false;
    for (size_t i = last; i < scopes.size(); ++i) {
      if (scope_matches(scopes[i], id)) {
        last = i + 1;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':';
}

// Tokens: "L:"/"R:" prefixes, identifiers [\w.:][\w.:-]*, and the punctuation , | - ( ).
std::vector<std::string> tokenize(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // Tested before the word case, since L, R and the colon are word characters and would be
    // swallowed by an identifier.
    if ((c == 'L' || c == 'R') && i + 1 < s.size() && s[i + 1] == ':') {
      out.emplace_back(s.substr(i, 2));
      i += 2;
    } else if (is_word(c)) {
      // A hyphen continues a word but cannot start one: "a-b" is one identifier, "a - b" is a
      // followed by a negation.
      size_t j = i + 1;
      while (j < s.size() && (is_word(s[j]) || s[j] == '-')) ++j;
      out.emplace_back(s.substr(i, j - i));
      i = j;
    } else if (c == ',' || c == '|' || c == '-' || c == '(' || c == ')') {
      out.emplace_back(1, c);
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

bool is_identifier(const std::string* t) {
  if (!t) return false;
  for (char c : *t)
    if (is_word(c)) return true;
  return false;
}

class Parser {
 public:
  explicit Parser(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}

  std::vector<Selector> parse() {
    std::vector<Selector> results;
    while (token()) {
      int priority = 0;
      const std::string& t = *token();
      if (t.size() == 2 && t[1] == ':') {
        priority = t[0] == 'R' ? 1 : t[0] == 'L' ? -1 : 0;
        next();
      }
      results.push_back({conjunction(), priority});
      if (!token() || *token() != ",") break;
      next();
    }
    return results;
  }

 private:
  const std::string* token() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  void next() { ++pos_; }
  bool at(const char* s) const { return token() && *token() == s; }

  Node operand() {
    if (at("-")) {
      next();
      Node negated = operand();
      // A minus with no operand after it yields a predicate that is false for every stack, not a
      // null node, which would end the conjunction.
      return make([negated](const Scopes& s) { return negated && !negated->test(s); });
    }
    if (at("(")) {
      next();
      Node inner = inner_expression();
      if (at(")")) next();
      return inner;
    }
    if (is_identifier(token())) {
      std::vector<std::string> ids;
      do {
        ids.push_back(*token());
        next();
      } while (is_identifier(token()));
      return make([ids](const Scopes& s) { return path_matches(ids, s); });
    }
    return nullptr;
  }

  Node conjunction() {
    std::vector<Node> all;
    // A null operand comes at a comma, a bar, a closing parenthesis or the end, and closes the
    // list. With no operands at all the predicate holds for every stack.
    for (Node m = operand(); m; m = operand()) all.push_back(m);
    return make([all](const Scopes& s) {
      for (const Node& m : all)
        if (!m->test(s)) return false;
      return true;
    });
  }

  Node inner_expression() {
    std::vector<Node> any;
    for (;;) {
      any.push_back(conjunction());
      if (at("|") || at(",")) {
        do next();
        while (at("|") || at(","));
      } else {
        break;
      }
    }
    return make([any](const Scopes& s) {
      for (const Node& m : any)
        if (m->test(s)) return true;
      return false;
    });
  }

  std::vector<std::string> tokens_;
  size_t pos_ = 0;
};

}  // namespace

bool Selector::matches(const std::vector<std::string_view>& scopes) const { return matcher && matcher->test(scopes); }

std::vector<Selector> parse_selectors(std::string_view text) { return Parser(tokenize(text)).parse(); }

}  // namespace render::textmate
