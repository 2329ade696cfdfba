/*
 * Turns grammar JSON into a `Grammar`: a store of numbered rules, the id of the root rule and the
 * injections sorted by priority. `Grammar::build` creates a `GrammarBuilder`, which compiles
 * descriptions recursively into rules that refer to each other by id. The builder stays with the
 * grammar because includes of other grammars may be deferred until `Grammar::resolve` asks for
 * them, under a mutex. `RegexSource` and `Rule` later adapt patterns and scope names to the
 * captures of a given match.
 */
#include "render/textmate/grammar.h"

#include <map>
#include <stdexcept>
#include <unordered_map>

namespace render::textmate {
namespace {

// U+FFFF in UTF-8: a pattern's \A or \G that may not match becomes "\" and this character.
constexpr std::string_view kNeverChar = "\xEF\xBF\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_back_reference(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '\\' && is_digit(s[i + 1])) return true;
  return false;
}

// Whether a scope name refers to captures: $1 or ${1:/downcase} / ${1:/upcase}.
bool has_capture_reference(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '$') continue;
    if (is_digit(s[i + 1])) return true;
    if (s[i + 1] == '{') {
      size_t j = i + 2;
      while (j < s.size() && is_digit(s[j])) ++j;
      if (j > i + 2 && (s.substr(j).starts_with(":/downcase}") || s.substr(j).starts_with(":/upcase}"))) return true;
    }
  }
  return false;
}

// A group that took no part in the match, is empty or reaches past the line yields empty text.
std::string_view captured(std::string_view line, const Capture& c) {
  if (c.start < 0 || c.end <= c.start || static_cast<size_t>(c.end) > line.size()) return {};
  return line.substr(c.start, c.end - c.start);
}

// Example: "tag.${1:/downcase}" with "DIV" as capture 1 gives "tag.div". Something that only
// resembles a reference, such as "${1", is copied character by character.
std::string replace_captures(std::string_view name, std::string_view line, const std::vector<Capture>& captures) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    if (name[i] == '$' && i + 1 < name.size()) {
      size_t j = i + 1;
      bool braced = name[j] == '{';
      if (braced) ++j;
      size_t digits = j;
      while (j < name.size() && is_digit(name[j])) ++j;
      if (j > digits) {
        int mode = 0;  // 1 downcase, 2 upcase
        size_t after = j;
        bool ok = !braced;
        if (braced) {
          std::string_view rest = name.substr(j);
          // The offsets are the lengths of ":/downcase}" (11) and ":/upcase}" (9), so `after`
          // points just past the closing brace.
          if (rest.starts_with(":/downcase}")) mode = 1, after = j + 11, ok = true;
          else if (rest.starts_with(":/upcase}")) mode = 2, after = j + 9, ok = true;
        }
        if (ok) {
          size_t index = std::stoul(std::string(name.substr(digits, j - digits)));
          if (index < captures.size()) {
            // Leading dots are dropped, so "a.$1" with ".b" gives "a.b" rather than "a..b".
            std::string_view text = captured(line, captures[index]);
            while (!text.empty() && text.front() == '.') text.remove_prefix(1);
            for (char c : text) {
              if (mode == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
              if (mode == 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
              out += c;
            }
          } else {
            // A number beyond the captures leaves the reference as written, whereas a group
            // without text is replaced by nothing.
            out.append(name.substr(i, after - i));
          }
          i = after;
          continue;
        }
      }
    }
    out += name[i++];
  }
  return out;
}

// Missing, non-string and empty values all count as absent, so in `compile` an empty "match" falls
// through to the other kinds of rule.
std::optional<std::string> text_field(const Json& desc, const char* key) {
  const Json* v = desc.find(key);
  if (!v || !v->is_string() || v->str().empty()) return std::nullopt;
  return std::string(v->str());
}

// Follows JavaScript's notion of truth: null, false, 0 and the empty string are false, while
// arrays and objects are true even when empty.
bool truthy(const Json& desc, const char* key) {
  const Json* v = desc.find(key);
  if (!v) return false;
  if (v->is_boolean()) return v->boolean();
  if (v->is_number()) return v->number() != 0;
  if (v->is_string()) return !v->str().empty();
  return !v->is_null();
}

// A rule description and the grammar instance it belongs to: a grammar included by a root is a
// copy of its own, so the same description compiles once per instance.
struct DescRef {
  int instance = -1;
  const Json* json = nullptr;
};

// Maps names, among them "$self" and "$base", to descriptions. A repository is complete before it
// is shared and not changed afterwards; nested ones are merged into a copy.
struct Repository {
  std::unordered_map<std::string, DescRef> entries;
};
using RepoPtr = std::shared_ptr<const Repository>;

struct Instance {
  int id = 0;
  const Json* grammar = nullptr;
  const Json* self = nullptr;  // {name: scopeName, patterns: a copy of the grammar's patterns}
  RepoPtr repository;
};

// Distinct from -1, which is a settled answer: the include leads to no rule.
constexpr int kUnresolved = -2;

}  // namespace

// `target` changes once, from `kUnresolved` to a rule id or -1, under the grammar's mutex. The
// repository is kept because the included grammar may take its "$base" from it.
struct DeferredInclude {
  std::string include;
  RepoPtr repo;
  std::atomic<int> target{kUnresolved};
};

// The table of blocks has a fixed size and starts out all null. Rules therefore do not move as the
// store grows, and references to them stay valid.
RuleStore::RuleStore() : blocks_(new std::atomic<Rule*>[kMaxBlocks]()) {}

RuleStore::~RuleStore() {
  for (size_t i = 0; i < kMaxBlocks; ++i) {
    Rule* block = blocks_[i].load(std::memory_order_relaxed);
    // Blocks are allocated in order, so the first null marks the end.
    if (!block) break;
    delete[] block;
  }
}

Rule& RuleStore::emplace_back() {
  size_t id = size_.load(std::memory_order_relaxed);
  // Low bits of zero mean that the id opens a new block.
  if ((id & kMask) == 0) {
    if ((id >> kBits) >= kMaxBlocks) throw std::length_error("grammar has too many rules");
    blocks_[id >> kBits].store(new Rule[kMask + 1], std::memory_order_release);
  }
  // The size is stored after the block, with release order, so a reader that acquires the new size
  // also finds the block. The plain load at the top relies on there being one writer at a time.
  size_.store(id + 1, std::memory_order_release);
  return (*this)[id];
}

RegexSource::RegexSource(std::string_view pattern, int rule) : rule_id(rule) {
  // \z becomes "end of text, not before a final newline": lines carry their newline. Patterns are
  // copied a stretch at a time between backslashes; the large ones run to kilobytes.
  std::string out;
  out.reserve(pattern.size());
  size_t from = 0;
  // Each step skips the escaped character too, so in "\\z" the second backslash is not taken for
  // the start of \z.
  for (size_t i = pattern.find('\\'); i != std::string_view::npos && i + 1 < pattern.size();
       i = pattern.find('\\', i + 2)) {
    char next = pattern[i + 1];
    if (next == 'A' || next == 'G') has_anchor = true;
    if (next != 'z') continue;
    out.append(pattern.substr(from, i - from));
    // "$" also holds in front of a newline; the look-ahead excludes that position, and the
    // look-behind excludes the one just after a newline.
    out += "$(?!\\n)(?<!\\n)";
    from = i + 2;
  }
  out.append(pattern.substr(from));
  source = std::move(out);
  has_back_references = has_back_reference(source);
}

std::string RegexSource::variant(bool allow_a, bool allow_g) const {
  if (!has_anchor || (allow_a && allow_g)) return source;
  std::string out;
  out.reserve(source.size() + 8);
  size_t from = 0;
  for (size_t i = source.find('\\'); i != std::string::npos && i + 1 < source.size(); i = source.find('\\', i + 2)) {
    char next = source[i + 1];
    if ((next == 'A' && !allow_a) || (next == 'G' && !allow_g)) {
      // The backslash is copied and only the letter is replaced: with `allow_g` false, "\Gfoo"
      // becomes a backslash, U+FFFF and "foo".
      out.append(source, from, i + 1 - from);
      out += kNeverChar;
      from = i + 2;
    }
  }
  out.append(source, from, std::string::npos);
  return out;
}

// Captured text is escaped so that it matches literally: the pattern "\1" with "a.b" captured
// becomes "a\.b". All digits after the backslash belong to the number, so "\10" is group 10, and a
// group that does not exist adds nothing.
std::string RegexSource::resolve_back_references(std::string_view line, const std::vector<Capture>& captures) const {
  std::string out;
  size_t i = 0;
  while (i < source.size()) {
    if (source[i] == '\\' && i + 1 < source.size() && is_digit(source[i + 1])) {
      size_t j = i + 1;
      while (j < source.size() && is_digit(source[j])) ++j;
      size_t index = std::stoul(source.substr(i + 1, j - i - 1));
      std::string_view text = index < captures.size() ? captured(line, captures[index]) : std::string_view{};
      for (char c : text) {
        if (std::string_view("\\|([{}]).?*+^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
      }
      i = j;
    } else {
      out += source[i++];
    }
  }
  return out;
}

// The flag was worked out at compile time, so a name without references is returned without
// another scan.
std::optional<std::string> Rule::resolved_name(std::string_view line, const std::vector<Capture>& caps) const {
  if (!name || !name_has_captures) return name;
  return replace_captures(*name, line, caps);
}

std::optional<std::string> Rule::resolved_content_name(std::string_view line, const std::vector<Capture>& caps) const {
  if (!content_name || !content_name_has_captures) return content_name;
  return replace_captures(*content_name, line, caps);
}

class GrammarBuilder {
 public:
  // Rule 0 is a placeholder, which lets 0 stand for "no rule" in capture lists and in
  // `retokenize_with`.
  GrammarBuilder(Grammar& g, GrammarLookup lookup) : g_(g), lookup_(std::move(lookup)) { g_.rules_.emplace_back(); }

  // `Grammar::resolve` holds the mutex around this call, because it can add rules, instances and
  // memo entries.
  int resolve(DeferredInclude& d) { return compile_include_now(d.include, d.repo); }

  bool build(std::string_view scope) {
    const Json* raw = lookup_.grammar(scope);
    if (!raw || !raw->is_object()) return false;
    g_.scope_ = std::string(scope);
    int root = new_instance(raw, nullptr);
    const Instance& inst = instances_[root];
    // `new_instance` has entered "$self", so the whole grammar compiles like any other
    // description. `collect_injections` needs the scope and the root instance set up above.
    g_.root_ = compile(inst.repository->entries.at("$self"), inst.repository);
    collect_injections(root);
    return true;
  }

 private:
  int new_instance(const Json* raw, const RepoPtr& base_repo) {
    int id = static_cast<int>(instances_.size());
    Instance& inst = instances_.emplace_back();
    inst.id = id;
    inst.grammar = raw;
    std::vector<JsonMember> self;
    if (const Json* name = raw->find("scopeName"); name && name->is_string()) self.push_back({"name", *name});
    // The patterns are copied into a document of the builder's own, which must live as long as the
    // instances that point into it.
    if (const Json* patterns = raw->find("patterns")) self.push_back({"patterns", own_->copy(*patterns)});
    inst.self = &own_->make_object(self);
    auto repo = std::make_shared<Repository>();
    if (const Json* entries = raw->find("repository"); entries && entries->is_object())
      for (const JsonMember* m = entries->members_begin(); m != entries->members_end(); ++m)
        repo->entries[std::string(m->key)] = {id, &m->value};
    // Entered after the grammar's own names, so a repository entry called "$self" or "$base" is
    // overwritten.
    repo->entries["$self"] = {id, inst.self};
    DescRef base = {id, inst.self};
    if (base_repo) {
      // An included grammar inherits "$base" from its includer, so through a chain of includes it
      // still means the outermost grammar. Without an includer it is the same as "$self".
      if (auto b = base_repo->entries.find("$base"); b != base_repo->entries.end()) base = b->second;
    }
    repo->entries["$base"] = base;
    inst.repository = repo;
    return id;
  }

  // The grammar of another scope as this root sees it, made on first use.
  const Instance* external(const std::string& scope, const RepoPtr& repo) {
    // There is one instance per scope, and its "$base" comes from whichever include reached it
    // first. A failed lookup is not recorded and will be tried again.
    if (auto it = external_.find(scope); it != external_.end()) return &instances_[it->second];
    const Json* raw = lookup_.grammar(scope);
    if (!raw || !raw->is_object()) return nullptr;
    int id = new_instance(raw, repo);
    external_[scope] = id;
    return &instances_[id];
  }

  // The id equals the rule's index in the store. The slot is taken at once and filled later, so
  // nested rules get higher ids.
  int new_rule() {
    int id = static_cast<int>(g_.rules_.size());
    g_.rules_.emplace_back().id = id;
    return id;
  }

  void set_names(Rule& r, const Json& desc, bool with_content) {
    r.name = text_field(desc, "name");
    r.name_has_captures = r.name && has_capture_reference(*r.name);
    if (with_content) {
      r.content_name = text_field(desc, "contentName");
      r.content_name_has_captures = r.content_name && has_capture_reference(*r.content_name);
    }
  }

  // Returns the rule's id, or -1 when the description is not an object. "match" takes precedence
  // over "begin", and a description with neither becomes a mere container for its patterns.
  int compile(DescRef d, RepoPtr repo) {
    if (!d.json || !d.json->is_object()) return -1;
    auto key = std::make_pair(d.instance, d.json);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    int id = new_rule();
    // Recorded before any child is compiled: a rule that includes itself, directly or through
    // others, finds this id instead of recursing for ever.
    memo_[key] = id;
    const Json& e = *d.json;
    Rule r;
    r.id = id;
    if (auto match = text_field(e, "match")) {
      r.kind = RuleKind::match;
      set_names(r, e, false);
      r.begin = RegexSource(*match, id);
      r.captures = compile_captures(e, "captures", d.instance, repo);
    } else if (!e.find("begin")) {
      r.kind = RuleKind::include_only;
      set_names(r, e, true);
      if (const Json* nested = e.find("repository"); nested && nested->is_object()) {
        // Merging into a copy lets nested names hide outer ones for this rule's children, without
        // showing them to its siblings.
        auto merged = std::make_shared<Repository>(*repo);
        for (const JsonMember* m = nested->members_begin(); m != nested->members_end(); ++m)
          merged->entries[std::string(m->key)] = {d.instance, &m->value};
        repo = merged;
      }
      if (const Json* p = e.find("patterns")) {
        compile_patterns(r, p, d.instance, repo);
      } else if (const Json* inc = e.find("include"); inc && inc->is_string() && !inc->str().empty()) {
        // (An empty include names nothing: the rule has no patterns, rather than itself again.)
        JsonMember member{"include", *inc};
        // These temporaries last only for this call. That suffices because an element with an
        // include goes through `compile_include`, so its address does not end up in `memo_`.
        Json object = Json::object(&member, 1);
        Json single = Json::array(&object, 1);
        compile_patterns(r, &single, d.instance, repo);
      }
    } else {
      const Json* begin_field = e.find("begin");
      std::string begin = begin_field->is_string() ? std::string(begin_field->str()) : std::string();
      set_names(r, e, true);
      r.begin = RegexSource(begin, id);
      // The specific key is used when it holds a truthy value; otherwise "captures" serves for
      // both ends.
      auto pick = [&](const char* key) { return truthy(e, key) ? key : "captures"; };
      r.begin_captures = compile_captures(e, pick("beginCaptures"), d.instance, repo);
      if (auto w = text_field(e, "while")) {
        r.kind = RuleKind::begin_while;
        // The pattern carries a marker constant instead of the rule's own id, which tells it apart
        // from a begin or match pattern.
        r.end = RegexSource(*w, kWhileRule);
        r.end_captures = compile_captures(e, pick("whileCaptures"), d.instance, repo);
      } else {
        r.kind = RuleKind::begin_end;
        // A missing or non-string "end" becomes an empty pattern; "while", when present, has
        // already taken precedence.
        const Json* end_field = e.find("end");
        std::string end = end_field && end_field->is_string() ? std::string(end_field->str()) : std::string();
        r.end = RegexSource(end, kEndRule);
        r.end_captures = compile_captures(e, pick("endCaptures"), d.instance, repo);
        r.apply_end_pattern_last = truthy(e, "applyEndPatternLast");
      }
      if (const Json* p = e.find("patterns")) compile_patterns(r, p, d.instance, repo);
    }
    // The rule is built locally and moved into its slot at the end. Until then, a child that
    // refers back to it sees only the blank rule made by `new_rule`.
    g_.rules_[id] = std::move(r);
    return id;
  }

  // The result is indexed by group number, with 0 in the gaps: keys "1" and "3" give four entries,
  // of which 0 and 2 hold 0.
  std::vector<int> compile_captures(const Json& e, const char* key, int instance, const RepoPtr& repo) {
    std::vector<int> out;
    const Json* field = e.find(key);
    if (!field || !(field->is_object() || field->is_array())) return out;
    std::vector<std::pair<size_t, const Json*>> groups;
    auto add = [&](std::string_view k, const Json* v) {
      // Only leading digits count, at most six, which keeps the list to a million entries; a key
      // without any is ignored.
      size_t n = 0, len = 0;
      while (len < k.size() && len < 6 && is_digit(k[len])) n = n * 10 + (k[len++] - '0');
      if (len > 0) groups.emplace_back(n, v);
    };
    if (field->is_object()) {
      for (const JsonMember* m = field->members_begin(); m != field->members_end(); ++m) add(m->key, &m->value);
    } else {
      size_t index = 0;  // an array's groups are its indices
      for (const Json& v : *field) add(std::to_string(index++), &v);
    }
    for (auto& [n, v] : groups)
      if (n + 1 > out.size()) out.resize(n + 1, 0);
    for (auto& [n, v] : groups) {
      int retokenize = 0;
      // A capture with patterns of its own needs two rules: this one holds the patterns, and the
      // capture rule made next holds the names and points to it.
      if (v->is_object() && truthy(*v, "patterns")) retokenize = compile({instance, v}, repo);
      int id = new_rule();
      Rule r;
      r.kind = RuleKind::capture;
      r.id = id;
      if (v->is_object()) set_names(r, *v, true);
      r.retokenize_with = retokenize > 0 ? retokenize : 0;
      g_.rules_[id] = std::move(r);
      out[n] = id;
    }
    return out;
  }

  void compile_patterns(Rule& r, const Json* patterns, int instance, const RepoPtr& repo) {
    size_t given = 0;
    std::vector<int> ids;
    if (patterns && patterns->is_array()) {
      given = patterns->size();
      for (const Json& p : *patterns) {
        int id = -1;
        const Json* inc = p.find("include");
        if (inc && inc->is_string() && !inc->str().empty()) {
          id = compile_include(std::string(inc->str()), repo);
        } else {
          id = compile({instance, &p}, repo);
        }
        if (id == -1) continue;
        const Rule& got = g_.rules_[id];
        bool container = got.kind == RuleKind::include_only || got.kind == RuleKind::begin_end ||
                         got.kind == RuleKind::begin_while;
        // A container whose patterns all failed to resolve can match nothing, so it is dropped.
        // The parent then counts as having missing patterns too, which can carry the removal
        // further up.
        if (container && got.has_missing_patterns && got.patterns.empty()) continue;
        ids.push_back(id);
      }
    }
    // Three patterns given and two kept sets the flag.
    r.has_missing_patterns = given != ids.size();
    r.patterns = std::move(ids);
  }

  // An include of another grammar becomes a deferred rule where the lookup allows: most grammars a
  // root embeds are never used by a given document, and parsing them is most of a first use.
  int compile_include(const std::string& include, const RepoPtr& repo) {
    size_t hash = include.find('#');
    // "$self", "$base" and "#name" are looked up in the current repository, so they are compiled
    // right away.
    if (!lookup_.deferrable || include == "$base" || include == "$self" || hash == 0 || !lookup_.deferrable(include))
      return compile_include_now(include, repo);
    // Another grammar's rules do not depend on the includer's repository, so one include is one rule.
    if (auto it = deferred_.find(include); it != deferred_.end()) return it->second;
    int id = new_rule();
    Rule& r = g_.rules_[id];
    r.kind = RuleKind::include_only;
    r.deferred = std::make_shared<DeferredInclude>();
    r.deferred->include = include;
    r.deferred->repo = repo;
    deferred_.emplace(include, id);
    return id;
  }

  // Handles four forms: "$self" or "$base", "#name", "scope" and "scope#name". For example,
  // "source.css#colors" splits into the scope "source.css" and the entry "colors". An unknown
  // scope or name gives -1.
  int compile_include_now(const std::string& include, const RepoPtr& repo) {
    auto lookup = [&](const std::string& name) -> int {
      auto it = repo->entries.find(name);
      return it == repo->entries.end() ? -1 : compile(it->second, repo);
    };
    if (include == "$base" || include == "$self") return lookup(include);
    size_t hash = include.find('#');
    if (hash == 0) return lookup(include.substr(1));
    std::string scope = hash == std::string::npos ? include : include.substr(0, hash);
    const Instance* ext = external(scope, repo);
    if (!ext) return -1;
    RepoPtr ext_repo = ext->repository;
    std::string name = hash == std::string::npos ? "$self" : include.substr(hash + 1);
    auto it = ext_repo->entries.find(name);
    if (it == ext_repo->entries.end()) return -1;
    // Compiled with the other grammar's repository, so that names inside the rule resolve where it
    // was written.
    return compile(it->second, ext_repo);
  }

  void collect_injections(int root) {
    const Instance& inst = instances_[root];
    std::vector<Injection> found;
    auto add = [&](std::string_view selector, DescRef desc, const RepoPtr& repo) {
      auto selectors = parse_selectors(selector);
      int id = compile(desc, repo);
      if (id < 0) return;
      // Each selector gets its own entry, though they share one compiled rule.
      for (auto& s : selectors) found.push_back({s, id});
    };
    if (const Json* list = inst.grammar->find("injections"); list && list->is_object())
      for (const JsonMember* m = list->members_begin(); m != list->members_end(); ++m)
        add(m->key, {root, &m->value}, inst.repository);
    if (lookup_.injections_into) {
      for (const std::string& scope : lookup_.injections_into(g_.scope_)) {
        const Instance* ext = external(scope, inst.repository);
        if (!ext) continue;
        const Json* sel = ext->grammar->find("injectionSelector");
        if (!sel || !sel->is_string()) continue;
        // The injected grammar is compiled as one description, together with its own repository.
        add(sel->str(), {ext->id, ext->grammar}, ext->repository);
      }
    }
    // The sort is stable: among equal priorities the grammar's own injections stay ahead of those
    // from other grammars, each group in the order found.
    std::stable_sort(found.begin(), found.end(),
                     [](const Injection& a, const Injection& b) { return a.selector.priority < b.selector.priority; });
    g_.injections_ = std::move(found);
  }

  Grammar& g_;
  GrammarLookup lookup_;
  std::unique_ptr<JsonDocument> own_ = JsonDocument::make();  // the instances' self objects
  // A deque, because `external` adds instances while references to earlier ones are still in use.
  std::deque<Instance> instances_;
  std::map<std::string, int> external_;
  // Keyed by the address of the description, so the JSON must neither move nor be freed while the
  // builder lives.
  std::map<std::pair<int, const Json*>, int> memo_;
  std::unordered_map<std::string, int> deferred_;
};

// Defined here, where `GrammarBuilder` is a complete type, because the grammar owns one.
Grammar::Grammar() = default;
Grammar::~Grammar() = default;

std::unique_ptr<Grammar> Grammar::build(std::string_view scope, const GrammarLookup& lookup) {
  auto g = std::make_unique<Grammar>();
  // The builder keeps a reference to the grammar and a copy of the lookup. Whatever the lookup's
  // callbacks refer to must outlive the grammar, as a later `resolve` may call them.
  g->builder_ = std::make_unique<GrammarBuilder>(*g, lookup);
  if (!g->builder_->build(scope)) return nullptr;
  return g;
}

// `r` must have `deferred` set. Once the target is settled, calls return without taking the lock;
// -1 is stored as well, so a failed include is not tried again.
int Grammar::resolve(const Rule& r) const {
  DeferredInclude& d = *r.deferred;
  int target = d.target.load(std::memory_order_acquire);
  if (target != kUnresolved) return target;
  std::lock_guard lock(builder_mutex_);
  // Checked again because another thread may have resolved it while this one waited; the mutex
  // already provides the ordering, so a relaxed load is enough.
  target = d.target.load(std::memory_order_relaxed);
  if (target == kUnresolved) {
    target = builder_->resolve(d);
    // The release store pairs with the acquire load above, so a thread that sees the id also sees
    // the rules compiled for it.
    d.target.store(target, std::memory_order_release);
  }
  return target;
}

}  // namespace render::textmate
