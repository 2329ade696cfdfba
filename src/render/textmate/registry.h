// A set of grammars by scope name, each parsed and compiled on first use and kept for the process.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "render/textmate/grammar.h"
#include "render/textmate/tokenizer.h"

namespace render::textmate {

struct GrammarSource {
  std::string scope;
  std::function<std::optional<std::string>()> text;  // the grammar's JSON; none when unavailable
  std::vector<std::string> inject_to;                // root scopes this grammar injects itself into
  bool deferrable = false;  // its includers may compile it when first searched (see `GrammarLookup`)
  std::vector<std::string> missing;  // names others include from it that it lacks (compile to nothing)
};

// A root language ready to tokenize: its shared rule graph and the pool of per-thread scanners.
struct Language {
  std::unique_ptr<Grammar> grammar;
  std::unique_ptr<ScannerPool> scanners;
};

class Registry {
 public:
  explicit Registry(std::vector<GrammarSource> sources);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The language whose root grammar is `scope`, compiled on first use (a thread that asks while
  // another compiles it waits); null when the scope is unknown or its grammar does not parse.
  const Language* language(std::string_view scope);

 private:
  struct Slot {
    GrammarSource source;
    std::once_flag parsed;
    std::unique_ptr<JsonDocument> json;
    std::once_flag compiled;
    Language language;
  };
  Slot* slot(std::string_view scope);
  const Json* json(std::string_view scope);
  std::vector<std::string> injections_into(std::string_view scope) const;

  std::deque<Slot> slots_;
  std::unordered_map<std::string, Slot*> by_scope_;
};

// The grammars packed into the program, as sources for a registry of one's own, and the program's registry of them.
std::vector<GrammarSource> packed_sources();
Registry& packed_registry();

}  // namespace render::textmate
