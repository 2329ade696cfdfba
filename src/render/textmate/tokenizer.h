// Line-by-line tokenizing with a compiled grammar. Scanners (compiled Oniguruma patterns) are not
// shareable between threads, so each tokenizer borrows a private set of them from the grammar's pool
// for its lifetime; the grammar itself stays shared and read-only.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/textmate/grammar.h"

#include "result.h"

namespace render::textmate {

// Scope stacks, interned: equal stacks get equal ids, so comparing two is comparing two ints.
class ScopeTable {
 public:
  struct Node {
    int parent;  // -1 for the root
    int depth;   // 1 for the root
    std::string scope;
  };
  int push(int parent, std::string_view scope);
  const Node& node(int id) const { return nodes_[id]; }
  std::vector<std::string_view> names(int id) const;  // outermost first

 private:
  struct Key {
    int parent;
    std::string scope;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return std::hash<std::string>()(k.scope) * 31 + static_cast<size_t>(k.parent); }
  };
  std::vector<Node> nodes_;
  std::unordered_map<Key, int, KeyHash> ids_;
};

struct Token {
  size_t start;
  size_t end;
  int scopes;  // id in the tokenizer's ScopeTable
};

// The compiled scanners of one grammar, used by one thread at a time.
class ScannerCache;

class ScannerPool {
 public:
  explicit ScannerPool(const Grammar& grammar);
  ~ScannerPool();
  std::unique_ptr<ScannerCache> take();
  void give_back(std::unique_ptr<ScannerCache> cache);

 private:
  const Grammar& grammar_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<ScannerCache>> free_;
};

struct StackNode;

class Tokenizer {
 public:
  Tokenizer(const Grammar& grammar, ScannerPool& pool);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Tokenizes the next line. `line` is its text without line ending; the tokens cover the line and
  // one newline after it, which the patterns expect at the end of every line. Fails, with the
  // reason, when a pattern fails to compile or runs past the retry limit; the tokenizer is unusable after.
  Status tokenize_line(std::string_view line, std::vector<Token>& tokens);

  const ScopeTable& scopes() const { return scopes_; }
  // The content scopes on top of the stack after the last line.
  int current_scopes() const;

 private:
  using Stack = std::shared_ptr<StackNode>;

  const Grammar& grammar_;
  ScannerPool& pool_;
  std::unique_ptr<ScannerCache> cache_;
  ScopeTable scopes_;
  Stack stack_;
  std::string buffer_;
  std::string error_;
};

}  // namespace render::textmate
