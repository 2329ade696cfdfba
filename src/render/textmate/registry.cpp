/*
 * Indexes grammar sources by scope name and turns a requested one into parsed JSON and then a
 * compiled language, each kept once made. Compiling reaches other grammars through callbacks into
 * the same registry. Parsing and compiling have separate once flags per slot, so a grammar being
 * compiled can ask for its own JSON or another's without waiting on itself.
 */
#include "render/textmate/registry.h"

#include "render/textmate/pack.h"

#include <algorithm>

namespace render::textmate {

Registry::Registry(std::vector<GrammarSource> sources) {
  for (GrammarSource& s : sources) {
    Slot& slot = slots_.emplace_back();
    slot.source = std::move(s);
    // The map points into the deque, whose elements stay where they are when more are added at the
    // end.
    by_scope_.emplace(slot.source.scope, &slot);  // the first grammar of a scope wins
  }
}

Registry::Slot* Registry::slot(std::string_view scope) {
  auto it = by_scope_.find(std::string(scope));
  return it == by_scope_.end() ? nullptr : it->second;
}

const Json* Registry::json(std::string_view scope) {
  Slot* s = slot(scope);
  if (!s) return nullptr;
  std::call_once(s->parsed, [s] {
    std::optional<std::string> text = s->source.text();
    // A source without text, or whose root is no object, spends the flag too, so later calls
    // return null without another attempt.
    if (!text) return;
    auto parsed = JsonDocument::parse(std::move(*text));
    if (parsed && parsed->root().is_object()) s->json = std::move(parsed);
  });
  return s->json ? &s->json->root() : nullptr;
}

std::vector<std::string> Registry::injections_into(std::string_view scope) const {
  std::vector<std::string> out;
  for (const Slot& s : slots_)
    for (const std::string& target : s.source.inject_to)
      if (target == scope) out.push_back(s.source.scope);
  return out;
}

const Language* Registry::language(std::string_view scope) {
  Slot* s = slot(scope);
  if (!s) return nullptr;
  std::call_once(s->compiled, [this, s] {
    GrammarLookup lookup{[this](std::string_view sc) { return json(sc); },
                         [this](std::string_view sc) { return injections_into(sc); },
                         [this](std::string_view include) {
                           // For "source.a#b" the scope is source.a and the name b, and deferral
                           // needs both the flag and b not being listed as missing; without a hash
                           // the flag alone decides.
                           size_t hash = include.find('#');
                           const Slot* found = slot(include.substr(0, hash));
                           if (!found || !found->source.deferrable) return false;
                           if (hash == std::string_view::npos) return true;
                           const auto& missing = found->source.missing;
                           return std::find(missing.begin(), missing.end(), include.substr(hash + 1)) == missing.end();
                         }};
    s->language.grammar = Grammar::build(s->source.scope, lookup);
    if (s->language.grammar) s->language.scanners = std::make_unique<ScannerPool>(*s->language.grammar);
  });
  return s->language.grammar ? &s->language : nullptr;
}

std::vector<GrammarSource> packed_sources() {
  std::vector<GrammarSource> sources;
  std::vector<bool> deferrable = pack::deferrable();
  for (size_t i = 0; i < pack::entry_count; ++i) {
    const pack::Entry& e = pack::entries[i];
    // The lambda refers to the table entry itself, so no grammar is unpacked until its text is
    // asked for.
    sources.push_back({e.scope, [&e] { return pack::unpack(e.grammar); }, pack::items(e.inject_to), deferrable[i],
                       pack::items(e.missing)});
  }
  return sources;
}

Registry& packed_registry() {
  static Registry registry(packed_sources());
  return registry;
}

}  // namespace render::textmate
