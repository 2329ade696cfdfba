// The Markdown writer: one iterative walk over cmark-gfm's tree.
#include "render/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm_version.h>
// The footnote details (label, n-th reference, number of references) are only in the private node layout.
#include <cmark-gfm/node.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "render/anchor.h"
#include "render/nesting.h"
#include "render/node_arena.h"
#include "render/sanitize.h"
#include "render/text.h"
#include "texts.h"

static_assert(CMARK_GFM_VERSION == ((0 << 24) | (29 << 16) | (0 << 8) | 6),
              "the writer reads cmark-gfm's private node layout of 0.29.0.gfm.6");

extern "C" {
// Exported by the extensions library without a header.
extern cmark_node_type CMARK_NODE_TABLE, CMARK_NODE_TABLE_ROW, CMARK_NODE_TABLE_CELL, CMARK_NODE_STRIKETHROUGH;
}

namespace render {
namespace {

// The extensions change a process-wide table while they parse, so parses take turns.
std::mutex parse_mutex;
std::once_flag extensions_registered;

// The tree lives in the render's `NodeArena` and is dropped with it.
cmark_node* parse(std::string_view text) {
  std::call_once(extensions_registered, cmark_gfm_core_extensions_ensure_registered);
  std::lock_guard lock(parse_mutex);
  int options = CMARK_OPT_SOURCEPOS | CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8;
  cmark_parser* parser = cmark_parser_new_with_mem(options, NodeArena::memory());
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* root = cmark_parser_finish(parser);
  cmark_parser_free(parser);
  return root;
}

// A block that opens the text with a line of three hyphens and closes with the same line: its length in
// bytes and in lines, or zero.
std::pair<size_t, int> front_matter(std::string_view text) {
  auto line_end = [&](size_t at) {
    size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl;
  };
  auto is_fence = [&](size_t start, size_t end) {
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line == "---";
  };
  size_t first_end = line_end(0);
  if (first_end == text.size() || !is_fence(0, first_end)) return {0, 0};
  int lines = 1;
  for (size_t start = first_end + 1; start < text.size();) {
    size_t end = line_end(start);
    ++lines;
    if (is_fence(start, end)) return {end == text.size() ? end : end + 1, lines};
    start = end + 1;
  }
  return {0, 0};
}

// A node's text as cmark holds it; `cmark_node_get_literal` would copy most of them to end them with a NUL
// (cmark has replaced every NUL of the input already).
std::string_view literal_of(cmark_node* n) {
  const cmark_chunk& c = n->type == CMARK_NODE_CODE_BLOCK ? n->as.code.literal : n->as.literal;
  return {reinterpret_cast<const char*>(c.data), size_t(c.len)};
}

// The language a code block hands the highlighter: the first word of its info string.
std::string_view code_language(cmark_node* n) {
  const cmark_chunk& chunk = n->as.code.info;
  std::string_view info(reinterpret_cast<const char*>(chunk.data), size_t(chunk.len));
  return info.substr(0, info.find_first_of(" \t\n\v\f\r"));
}

// The code blocks of a large document highlighted ahead of the writer by helper threads, when the hook allows
// concurrent calls: highlighting is most of a render's time, and each block is independent of the others.
// The writer takes a block's finished text when it reaches it, or highlights the block itself when no helper
// has started on it yet; equal blocks (same language and code) are highlighted once.
class CodeJobs {
 public:
  // Below this much code the helpers' start costs more than they save.
  static constexpr size_t min_code_bytes = 32 * 1024;
  static constexpr unsigned max_helpers = 7;

  CodeJobs(HighlighterHook& hook) : hook_(hook) {}
  CodeJobs(const CodeJobs&) = delete;
  CodeJobs& operator=(const CodeJobs&) = delete;
  ~CodeJobs() { stop(); }

  // Called in document order, before `start`.
  void add(cmark_node* n) {
    std::string_view language = code_language(n);
    if (language.empty() || language == "math") return;
    std::string_view code = literal_of(n);
    auto [first, added] = index_.try_emplace(Key{language, code}, jobs_.size());
    cmark_node_set_user_data(n, reinterpret_cast<void*>(jobs_.size() + 1));
    Job& job = jobs_.emplace_back();
    job.language = language;
    job.code = code;
    job.same_as = first->second;
    if (added) code_bytes_ += code.size();
    else ++jobs_[first->second].copies;
  }

  // Starts the helpers when there is enough code; without them `take` highlights every block in turn.
  void start() {
    index_ = {};
    unsigned cores = std::thread::hardware_concurrency();
    if (code_bytes_ < min_code_bytes || cores < 2) return;
    size_t helpers = std::min<size_t>({size_t(cores - 1), size_t(max_helpers), jobs_.size() - 1});
    for (size_t i = 0; i < helpers; ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (...) {  // no thread to be had: fewer helpers, the writer does the rest
        break;
      }
    }
  }

  // Writes the highlighted content of the code block `n` to `out`.
  void take(cmark_node* n, std::string& out) {
    auto number = reinterpret_cast<size_t>(cmark_node_get_user_data(n));
    if (number == 0 || number > jobs_.size()) return highlight(out, code_language(n), literal_of(n));
    Job& job = jobs_[jobs_[number - 1].same_as];
    int free = state_free;
    if (job.state.compare_exchange_strong(free, state_taken, std::memory_order_acquire)) {
      if (job.copies == 0) {  // nobody else needs the text: straight into the output
        highlight(out, job.language, job.code);
        job.state.store(state_done, std::memory_order_release);
        return;
      }
      highlight(job.html, job.language, job.code);
      job.state.store(state_done, std::memory_order_release);
    } else {
      int state;
      while ((state = job.state.load(std::memory_order_acquire)) == state_taken) job.state.wait(state_taken);
      // A helper that failed (out of memory) leaves the block to the writer, which reports what goes wrong.
      if (state == state_failed) return highlight(out, job.language, job.code);
    }
    out += job.html;
    if (job.copies-- == 0) std::string().swap(job.html);
  }

  void stop() {
    stopping_.store(true, std::memory_order_relaxed);
    for (std::thread& t : helpers_) t.join();
    helpers_.clear();
  }

 private:
  enum : int { state_free, state_taken, state_done, state_failed };

  struct Job {
    std::string_view language;
    std::string_view code;
    size_t same_as = 0;  // the first job with the same language and code
    size_t copies = 0;   // on the first of equal jobs: how many more there are
    std::string html;
    std::atomic<int> state = state_free;
  };

  struct Key {
    std::string_view language, code;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      size_t h = std::hash<std::string_view>()(k.language);
      return h ^ (std::hash<std::string_view>()(k.code) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };

  void highlight(std::string& out, std::string_view language, std::string_view code) {
    hook_.highlight(out, language.empty() ? std::nullopt : std::optional(language), code);
  }

  void help() {
    while (!stopping_.load(std::memory_order_relaxed)) {
      size_t i = claim_.fetch_add(1, std::memory_order_relaxed);
      if (i >= jobs_.size()) return;
      Job& job = jobs_[i];
      int free = state_free;
      if (job.same_as != i || !job.state.compare_exchange_strong(free, state_taken, std::memory_order_acquire))
        continue;
      int state = state_done;
      try {
        highlight(job.html, job.language, job.code);
      } catch (...) {
        job.html.clear();
        state = state_failed;
      }
      job.state.store(state, std::memory_order_release);
      job.state.notify_all();
    }
  }

  HighlighterHook& hook_;
  std::deque<Job> jobs_;  // never moved once the helpers run
  std::unordered_map<Key, size_t, KeyHash> index_;
  size_t code_bytes_ = 0;
  std::atomic<size_t> claim_ = 0;
  std::atomic<bool> stopping_ = false;
  std::vector<std::thread> helpers_;
};

// The opening of the title paragraph, exactly as the writer writes it.
constexpr std::string_view alert_title_open = "<p class=\"markdown-alert-title\">";

struct Alert {
  std::string_view kind;  // "note", "tip", ...
  std::string title;
};

constexpr std::pair<std::string_view, std::string_view> alert_kinds[] = {
    {"note", "Note"}, {"tip", "Tip"}, {"important", "Important"}, {"warning", "Warning"}, {"caution", "Caution"},
};

bool is_break(cmark_node* n) {
  auto type = cmark_node_get_type(n);
  return type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK;
}

// The text of a node's descendants (headings, image descriptions): text and code as written, line breaks
// as spaces, markup dropped.
std::string plain_text(cmark_node* node) {
  std::string out;
  cmark_iter* iter = cmark_iter_new(node);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(iter);
    auto type = cmark_node_get_type(n);
    if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) out += literal_of(n);
    else if (is_break(n)) out += ' ';
  }
  cmark_iter_free(iter);
  return out;
}

// cmark's escaping of link destinations: bytes outside the URL-safe set are percent-encoded.
void escape_href(std::string& out, std::string_view url) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : url) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::strchr("-_.+!*'(),%#@?=;:/$~&", c) != nullptr;
    if (safe && c != 0) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

struct Writer {
  const ImageMode& mode;
  HighlighterHook& hook;
  bool concurrent_hook;     // the hook may be called from several threads at once
  bool raw;                 // the sanitiser follows: write values unfiltered
  std::string_view source;  // the text after the front matter
  int line_offset;          // lines of the front matter
  std::vector<size_t> line_starts{};
  std::string out{};   // the unit being written, or the raw stretch waiting for the sanitiser
  std::string done{};  // the finished fragment so far
  char tail = 0;     // the last byte written before `out`, as the unfiltered form has it; 0 at the start
  bool stretch_raw = false;  // `out` holds raw units
  bool to_end = false;       // the raw stretch does not close: it runs to the end of the document
  NestingScan scan{};          // over the raw stretch
  std::unordered_set<cmark_node*> html_blocks{};  // the units that hold raw HTML
  Anchors anchors{};
  std::unordered_map<cmark_node*, Alert> alerts{};
  std::vector<bool> open_tags{};  // per entered container: whether its tags are written
  int depth = 0;
  int leaf_line = 0;           // first line of the leaf block whose inlines are written
  bool footnotes_open = false;
  int footnote_count = 0;
  cmark_node* table = nullptr;
  bool table_body_open = false;
  int cell_index = 0;
  int links_open = 0;  // links entered and written, the nested ones (tags left out) included
  size_t code_bytes = 0;  // in all code blocks
  CodeJobs code_jobs{hook};  // last: its helpers stop before the rest goes

  void cr() {
    char last = out.empty() ? tail : out.back();
    if (last != 0 && last != '\n') out += '\n';
  }

  void put_number(long n) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, end);
  }

  std::string_view line_text(int line) const {
    if (line < 1 || size_t(line) > line_starts.size()) return {};
    size_t start = line_starts[size_t(line) - 1];
    size_t end = size_t(line) < line_starts.size() ? line_starts[size_t(line)] : source.size();
    std::string_view text = source.substr(start, end - start);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
  }

  // List ends come as column 0 of the following line: take the end of the last block inside instead.
  std::pair<int, int> block_end(cmark_node* n) const {
    cmark_node* at = n;
    while (at->end_column == 0 && at->last_child && CMARK_NODE_BLOCK_P(at->last_child)) at = at->last_child;
    if (at->end_column != 0) return {at->end_line, at->end_column};
    int line = n->end_line > n->start_line ? n->end_line - 1 : n->start_line;
    return {line, std::max<int>(1, int(line_text(line).size()))};
  }

  // "start line:column-end line:column", written without temporaries: it is on nearly every element.
  void put_position(std::string& to, int sl, int sc, int el, int ec) const {
    char buf[64];
    char* at = buf;
    const int values[] = {sl + line_offset, sc, el + line_offset, ec};
    const char separators[] = {':', '-', ':'};
    for (int i = 0; i < 4; ++i) {
      at = std::to_chars(at, buf + sizeof buf, values[i]).ptr;
      if (i < 3) *at++ = separators[i];
    }
    to.append(buf, size_t(at - buf));
  }

  std::string position(int sl, int sc, int el, int ec) const {
    std::string to;
    put_position(to, sl, sc, el, ec);
    return to;
  }

  void sourcepos(int sl, int sc, int el, int ec) {
    out += " data-sourcepos=\"";
    put_position(out, sl, sc, el, ec);
    out += '"';
  }

  std::string block_position(cmark_node* n) const {
    auto [el, ec] = block_end(n);
    return position(n->start_line, n->start_column, el, ec);
  }

  void block_pos(cmark_node* n) {
    auto [el, ec] = block_end(n);
    sourcepos(n->start_line, n->start_column, el, ec);
  }

  // cmark's inline positions are right only on the first line of their leaf block.
  void inline_pos(cmark_node* n) {
    if (n->start_line == leaf_line && n->end_line == leaf_line && n->start_column > 0)
      sourcepos(n->start_line, n->start_column, n->end_line, n->end_column);
  }

  // cmark places a code span at its content: widen it to the backtick runs around it.
  void code_pos(cmark_node* n) {
    if (n->start_line != leaf_line || n->end_line != leaf_line || n->start_column < 1) return;
    std::string_view line = line_text(n->start_line);
    size_t start = size_t(n->start_column - 1), end = size_t(n->end_column);
    if (end > line.size() || start > end) return;
    if (start > 0 && line[start - 1] == ' ' && (start < 2 || line[start - 2] == '`')) --start;
    if (end < line.size() && line[end] == ' ' && (end + 1 >= line.size() || line[end + 1] == '`')) ++end;
    size_t open = 0, close = 0;
    while (start > open && line[start - open - 1] == '`') ++open;
    while (end + close < line.size() && line[end + close] == '`') ++close;
    if (open == 0 || open != close) return;
    sourcepos(n->start_line, int(start - open + 1), n->end_line, int(end + close));
  }

  // Text of cmark's making. cmark-gfm copies a footnote reference's label by columns, which cuts it short when it
  // runs over a line break and can cut a character in two; the bytes that remain are then made well-formed here.
  void cmark_text(std::string_view literal) {
    if (text::valid_utf8(literal)) text::escape_markup(out, literal);
    else text::escape_markup(out, text::lossy_utf8(literal));
  }

  void attr(std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    text::escape_markup(out, value);
    out += '"';
  }

  // An attribute whose value the sanitiser may change: applied here when no sanitiser follows.
  void checked_attr(std::string_view element, std::string_view name, std::string_view value) {
    if (raw) return attr(name, value);
    if (auto kept = clean_attribute(mode, element, name, value)) attr(name, *kept);
  }

  void end_link_tag() {
    if (!raw) out += " rel=\"noopener noreferrer\"";
    out += '>';
  }

  // Opens a container's tag unless the nesting is already at its limit; returns whether it did.
  bool enter_container() {
    bool written = depth < max_markdown_depth;
    open_tags.push_back(written);
    if (written) ++depth;
    return written;
  }
  bool exit_container() {
    bool written = open_tags.back();
    open_tags.pop_back();
    if (written) --depth;
    return written;
  }

  static bool tight_paragraph(cmark_node* n) {
    cmark_node* parent = n->parent;
    cmark_node* grandparent = parent ? parent->parent : nullptr;
    return grandparent && grandparent->type == CMARK_NODE_LIST && grandparent->as.list.tight;
  }

  static bool task_item(cmark_node* n) {
    const char* type = cmark_node_get_type_string(n);
    return type && std::strcmp(type, "tasklist") == 0;
  }

  std::string_view footnote_name(cmark_node* def) const {
    return {reinterpret_cast<const char*>(def->as.literal.data), size_t(def->as.literal.len)};
  }

  void footnote_backrefs(cmark_node* def) {
    std::string name;
    escape_href(name, footnote_name(def));
    for (int k = 1; k <= std::max(1, def->footnote.def_count); ++k) {
      std::string idx = std::to_string(footnote_count);
      std::string target = "#fnref-" + name;
      if (k > 1) {
        idx += "-" + std::to_string(k);
        target += "-" + std::to_string(k);
      }
      out += " <a";
      checked_attr("a", "href", target);
      out += " class=\"footnote-backref\" data-footnote-backref=\"\"";
      attr("data-footnote-backref-idx", idx);
      attr("aria-label", "Back to reference " + idx);
      end_link_tag();
      out += "\xE2\x86\xA9";
      if (k > 1) {
        out += "<sup class=\"footnote-ref\">";
        put_number(k);
        out += "</sup>";
      }
      out += "</a>";
    }
  }

  void code_block(cmark_node* n) {
    cr();
    std::string_view language = code_language(n);
    std::string_view code = literal_of(n);
    size_t start = out.size();
    if (language == "math") {
      out += "<pre";
      block_pos(n);
      out += " lang=\"math\"><code>";
      text::escape_markup(out, code);
    } else {
      Attributes attributes;
      attributes["data-sourcepos"] = block_position(n);
      if (!language.empty()) attributes["lang"] = std::string(language);
      hook.open_pre(out, attributes);
      hook.open_code(out, {});
      if (concurrent_hook) code_jobs.take(n, out);
      else hook.highlight(out, language.empty() ? std::nullopt : std::optional(language), code);
    }
    out += "</code></pre>\n";
    // The highlighter is trusted only with the markup it is meant to write; anything else is cleaned here.
    if (!raw && !highlighted_form(std::string_view(out).substr(start))) {
      std::string block = out.substr(start);
      out.resize(start);
      std::string clean = sanitize(block, mode);
      if (clean.find(alert_title_open) != std::string::npos) replace_alert_titles(clean);
      out += clean;
    }
  }

  // Whether a written code block is exactly what the sanitiser would write for it: a pre tag with
  // data-sourcepos and lang, a bare code tag, then only balanced spans of "hl-" classes and escaped text.
  static bool highlighted_form(std::string_view html) {
    auto skip = [&](std::string_view prefix) {
      if (!html.starts_with(prefix)) return false;
      html.remove_prefix(prefix.size());
      return true;
    };
    auto quoted = [&]() {  // an attribute value: escaped text up to the closing quote
      size_t end = html.find('"');
      if (end == std::string_view::npos) return false;
      if (!escaped_text(html.substr(0, end))) return false;
      html.remove_prefix(end + 1);
      return true;
    };
    if (!skip("<pre data-sourcepos=\"") || !quoted()) return false;
    if (skip(" lang=\"") && !quoted()) return false;
    if (!skip("><code>")) return false;
    if (!html.ends_with("</code></pre>\n")) return false;
    html.remove_suffix(14);
    // The content in one pass: escaped text (as `escaped_text` checks it) between span tags.
    int open = 0;
    for (size_t i = 0; i < html.size();) {
      unsigned char c = static_cast<unsigned char>(html[i]);
      switch (text_kinds[c]) {
        case plain: ++i; continue;
        case refused: return false;
        case entity:
          if (!entity_at(html, i)) return false;
          ++i;
          continue;
        case maybe_replaced:
          if (text::replaced_by_parser(html, i)) return false;
          ++i;
          continue;
        case multibyte:
          if (!(i = multibyte_end(html, i))) return false;
          continue;
        default: break;  // a tag
      }
      std::string_view rest = html.substr(i);
      if (rest.starts_with("</span>")) {
        if (--open < 0) return false;
        i += 7;
      } else if (rest.starts_with("<span class=\"")) {
        rest.remove_prefix(13);
        size_t end = rest.find("\">");
        if (end == std::string_view::npos || end == 0) return false;
        std::string_view classes = rest.substr(0, end);
        for (size_t k = 0; k <= classes.size();) {
          size_t space = classes.find(' ', k);
          if (space == std::string_view::npos) space = classes.size();
          if (!classes.substr(k, space - k).starts_with("hl-")) return false;
          for (size_t at = k; at < space; ++at)
            if (class_refused[static_cast<unsigned char>(classes[at])]) return false;
          k = space + 1;
        }
        i += 13 + end + 2;
        ++open;
      } else {
        return false;
      }
    }
    return open == 0;
  }

  // What a byte of text is to `escaped_text`: "<" is refused in text and begins a tag in `highlighted_form`.
  enum TextKind : unsigned char { plain, refused, entity, maybe_replaced, multibyte, tag };
  static constexpr std::array<unsigned char, 256> text_kinds = [] {
    std::array<unsigned char, 256> k{};
    for (int c = 0; c < 0x20; ++c) k[size_t(c)] = maybe_replaced;
    for (unsigned char c : {'>', '"', '\r', '\0'}) k[c] = refused;
    k['<'] = tag;
    k['&'] = entity;
    k[0x7F] = maybe_replaced;
    for (int c = 0x80; c < 0x100; ++c) k[size_t(c)] = multibyte;
    return k;
  }();

  // The bytes a class name of the highlighter's may not hold.
  static constexpr std::array<bool, 256> class_refused = [] {
    std::array<bool, 256> r{};
    for (unsigned char c : {'<', '>', '&', '"', '\t', '\n', '\f', '\r'}) r[c] = true;
    return r;
  }();

  // The end of the well-formed UTF-8 sequence at `i` that the HTML parser keeps as it is, or 0: bytes that
  // are no UTF-8 the parser replaces as well.
  static size_t multibyte_end(std::string_view s, size_t i) {
    size_t n = text::utf8_sequence(s, i);
    if (n == 0 || text::replaced_by_parser(s, i)) return 0;
    return i + n;
  }

  static bool entity_at(std::string_view s, size_t i) {
    std::string_view rest = s.substr(i);
    return rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
           rest.starts_with("&quot;");
  }

  // Escaped text as the escaping writes it: no "<", ">", double quote, CR or NUL, only the entities it writes,
  // well-formed UTF-8, nothing else the HTML parser would replace. One pass, a table lookup a byte: the highlighted code of a
  // large document is checked whole.
  static bool escaped_text(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
      switch (text_kinds[static_cast<unsigned char>(s[i])]) {
        case plain: break;
        case entity:
          if (!entity_at(s, i)) return false;
          break;
        case maybe_replaced:
          if (text::replaced_by_parser(s, i)) return false;
          break;
        case multibyte: {
          size_t end = multibyte_end(s, i);
          if (!end) return false;
          i = end - 1;
          break;
        }
        default: return false;  // refused, or "<"
      }
    }
    return true;
  }

  // The finished form has the Russian title where the unfiltered one has an English title alone: the
  // replacement of the titles done as they are written, instead of over the whole fragment afterwards.
  void write_alert_title(std::string_view title) {
    if (!raw)
      for (auto [english, russian] : texts::alert_titles)
        if (title == english) {
          out += russian;
          return;
        }
    text::escape_markup(out, title);
  }

  void heading(cmark_node* n) {
    cr();
    int level = cmark_node_get_heading_level(n);
    std::string text = plain_text(n);
    std::string anchor = anchors.unique(text);
    out += "<h";
    put_number(level);
    block_pos(n);
    checked_attr("h1", "id", anchor);
    out += "><a";
    checked_attr("a", "href", "#" + anchor);
    out += " class=\"anchor\"";
    attr("aria-label", "Link to heading '" + text + "'");
    attr("data-heading-content", text);
    end_link_tag();
    out += "</a>";
  }

  // Skips a node's children (an image's description is written as its alt text). The reset hands out the
  // node's exit event itself, so that exit is taken here.
  void skip_to_exit(cmark_node* n, cmark_iter* iter) {
    cmark_iter_reset(iter, n, CMARK_EVENT_EXIT);
    exit(n);
  }

  void enter(cmark_node* n, cmark_iter* iter) {
    auto type = cmark_node_type(n->type);
    switch (type) {
      case CMARK_NODE_TEXT: cmark_text(literal_of(n)); return;
      case CMARK_NODE_SOFTBREAK: out += '\n'; return;
      case CMARK_NODE_LINEBREAK: out += "<br>\n"; return;
      case CMARK_NODE_HTML_INLINE: out += literal_of(n); return;
      case CMARK_NODE_HTML_BLOCK:
        cr();
        out += literal_of(n);
        cr();
        return;
      case CMARK_NODE_CODE:
        out += "<code";
        code_pos(n);
        out += '>';
        text::escape_markup(out, literal_of(n));
        out += "</code>";
        return;
      case CMARK_NODE_THEMATIC_BREAK:
        cr();
        out += "<hr";
        block_pos(n);
        out += ">\n";
        return;
      case CMARK_NODE_CODE_BLOCK: code_block(n); return;
      default: break;
    }
    // Containers: an exit event follows.
    if (!enter_container()) {
      if (type == CMARK_NODE_IMAGE) {  // its description still shows as text
        text::escape_markup(out, plain_text(n));
        skip_to_exit(n, iter);
      }
      return;
    }
    switch (type) {
      case CMARK_NODE_DOCUMENT: break;
      case CMARK_NODE_BLOCK_QUOTE:
        cr();
        if (auto alert = alerts.find(n); alert != alerts.end()) {
          out += "<div class=\"markdown-alert markdown-alert-";
          out += alert->second.kind;
          out += '"';
          block_pos(n);
          out += ">\n<p class=\"markdown-alert-title\">";
          write_alert_title(alert->second.title);
          out += "</p>\n";
        } else {
          out += "<blockquote";
          block_pos(n);
          out += ">\n";
        }
        break;
      case CMARK_NODE_LIST: {
        cr();
        bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        out += ordered ? "<ol" : "<ul";
        for (cmark_node* item = n->first_child; item; item = item->next) {
          if (task_item(item)) {
            out += " class=\"contains-task-list\"";
            break;
          }
        }
        block_pos(n);
        if (ordered && cmark_node_get_list_start(n) != 1) {
          out += " start=\"";
          put_number(cmark_node_get_list_start(n));
          out += '"';
        }
        out += ">\n";
        break;
      }
      case CMARK_NODE_ITEM:
        cr();
        if (task_item(n)) {
          out += "<li class=\"task-list-item\"";
          block_pos(n);
          out += "><input type=\"checkbox\" class=\"task-list-item-checkbox\" disabled=\"\"";
          if (cmark_gfm_extensions_get_tasklist_item_checked(n)) out += " checked=\"\"";
          out += "> ";
        } else {
          out += "<li";
          block_pos(n);
          out += '>';
        }
        break;
      case CMARK_NODE_PARAGRAPH:
        leaf_line = n->start_line;
        if (tight_paragraph(n)) break;
        cr();
        out += "<p";
        block_pos(n);
        out += '>';
        break;
      case CMARK_NODE_HEADING:
        leaf_line = n->start_line;
        heading(n);
        break;
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        if (!footnotes_open) {
          cr();
          out += "<section class=\"footnotes\" data-footnotes=\"\">\n<ol>\n";
          footnotes_open = true;
        }
        ++footnote_count;
        {
          std::string id = "fn-";
          escape_href(id, footnote_name(n));
          out += "<li";
          checked_attr("li", "id", id);
          out += ">\n";
        }
        break;
      case CMARK_NODE_FOOTNOTE_REFERENCE: {
        std::string name;
        escape_href(name, footnote_name(n->parent_footnote_def));
        std::string id = "fnref-" + name;
        if (n->footnote.ref_ix > 1) id += "-" + std::to_string(n->footnote.ref_ix);
        out += "<sup class=\"footnote-ref\">";
        if (!links_open) {  // inside a link's text it is no link of its own (see CMARK_NODE_LINK)
          out += "<a";
          checked_attr("a", "href", "#fn-" + name);
          checked_attr("a", "id", id);
          out += " data-footnote-ref=\"\"";
          end_link_tag();
        }
        cmark_text({reinterpret_cast<const char*>(n->as.literal.data), size_t(n->as.literal.len)});
        out += links_open ? "</sup>" : "</a></sup>";
        break;
      }
      case CMARK_NODE_EMPH:
      case CMARK_NODE_STRONG:
        out += type == CMARK_NODE_EMPH ? "<em" : "<strong";
        inline_pos(n);
        out += '>';
        break;
      case CMARK_NODE_LINK: {
        // cmark lets an autolink stand in a link's text; an HTML parser would end the outer link at the inner one,
        // so the inner one is written as its text alone.
        if (links_open++ > 0) break;
        out += "<a";
        inline_pos(n);
        std::string href;
        escape_href(href, cmark_node_get_url(n));
        checked_attr("a", "href", href);
        if (std::string_view title = cmark_node_get_title(n); !title.empty()) attr("title", title);
        end_link_tag();
        break;
      }
      case CMARK_NODE_IMAGE: {
        out += "<img";
        inline_pos(n);
        std::string src;
        escape_href(src, cmark_node_get_url(n));
        checked_attr("img", "src", src);
        attr("alt", plain_text(n));
        if (std::string_view title = cmark_node_get_title(n); !title.empty()) attr("title", title);
        out += '>';
        skip_to_exit(n, iter);
        return;
      }
      default:
        if (type == CMARK_NODE_STRIKETHROUGH) {
          out += "<del";
          inline_pos(n);
          out += '>';
        } else if (type == CMARK_NODE_TABLE) {
          cr();
          out += "<table";
          block_pos(n);
          out += ">\n";
          table = n;
          table_body_open = false;
        } else if (type == CMARK_NODE_TABLE_ROW) {
          bool header = cmark_gfm_extensions_get_table_row_is_header(n);
          if (header) out += "<thead>\n";
          else if (!table_body_open) {
            out += "<tbody>\n";
            table_body_open = true;
          }
          out += "<tr";
          block_pos(n);
          out += ">\n";
          cell_index = 0;
        } else if (type == CMARK_NODE_TABLE_CELL) {
          bool header = n->parent && cmark_gfm_extensions_get_table_row_is_header(n->parent);
          out += header ? "<th" : "<td";
          uint8_t* alignments = table ? cmark_gfm_extensions_get_table_alignments(table) : nullptr;
          uint16_t columns = table ? cmark_gfm_extensions_get_table_columns(table) : 0;
          if (alignments && cell_index < columns) {
            switch (alignments[cell_index]) {
              case 'l': out += " align=\"left\""; break;
              case 'c': out += " align=\"center\""; break;
              case 'r': out += " align=\"right\""; break;
              default: break;
            }
          }
          ++cell_index;
          if (n->start_line > 0 && n->start_column > 0) block_pos(n);
          else if (n->parent) sourcepos(n->parent->end_line, n->parent->end_column, n->parent->end_line,
                                        n->parent->end_column);
          out += '>';
          leaf_line = n->start_line;
        }
        break;
    }
  }

  void exit(cmark_node* n) {
    if (!exit_container()) return;
    auto type = cmark_node_type(n->type);
    switch (type) {
      case CMARK_NODE_DOCUMENT:
        if (footnotes_open) out += "</ol>\n</section>\n";
        break;
      case CMARK_NODE_BLOCK_QUOTE: out += alerts.contains(n) ? "</div>\n" : "</blockquote>\n"; break;
      case CMARK_NODE_LIST: out += cmark_node_get_list_type(n) == CMARK_ORDERED_LIST ? "</ol>\n" : "</ul>\n"; break;
      case CMARK_NODE_ITEM: out += "</li>\n"; break;
      case CMARK_NODE_PARAGRAPH: {
        cmark_node* parent = n->parent;
        bool last_in_footnote = parent && parent->type == CMARK_NODE_FOOTNOTE_DEFINITION && !n->next;
        if (last_in_footnote) footnote_backrefs(parent);
        if (!tight_paragraph(n)) out += "</p>\n";
        break;
      }
      case CMARK_NODE_HEADING:
        out += "</h";
        put_number(cmark_node_get_heading_level(n));
        out += ">\n";
        break;
      case CMARK_NODE_FOOTNOTE_DEFINITION:
        if (!n->last_child || n->last_child->type != CMARK_NODE_PARAGRAPH) footnote_backrefs(n);
        cr();
        out += "</li>\n";
        break;
      case CMARK_NODE_FOOTNOTE_REFERENCE: break;
      case CMARK_NODE_EMPH: out += "</em>"; break;
      case CMARK_NODE_STRONG: out += "</strong>"; break;
      case CMARK_NODE_LINK:
        if (--links_open == 0) out += "</a>";
        break;
      case CMARK_NODE_IMAGE: break;
      default:
        if (type == CMARK_NODE_STRIKETHROUGH) out += "</del>";
        else if (type == CMARK_NODE_TABLE) {
          if (table_body_open) out += "</tbody>\n";
          out += "</table>\n";
          table = nullptr;
        } else if (type == CMARK_NODE_TABLE_ROW) {
          out += "</tr>\n";
          if (cmark_gfm_extensions_get_table_row_is_header(n)) out += "</thead>\n";
        } else if (type == CMARK_NODE_TABLE_CELL) {
          out += cmark_gfm_extensions_get_table_row_is_header(n->parent) ? "</th>\n" : "</td>\n";
        }
        break;
    }
  }

  // A block quote whose first line is [!NOTE], [!TIP], [!IMPORTANT], [!WARNING] or [!CAUTION] (any case),
  // optionally followed by a title of its own, becomes an alert; the marker line leaves the content.
  void detect_alert(cmark_node* quote) {
    cmark_node* p = quote->first_child;
    if (!p || p->type != CMARK_NODE_PARAGRAPH) return;
    std::string_view line = line_text(p->start_line);
    if (p->start_column < 1 || size_t(p->start_column - 1) > line.size()) return;
    line.remove_prefix(size_t(p->start_column - 1));
    if (!line.starts_with("[!")) return;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return;
    std::string kind(line.substr(2, close - 2));
    text::lower_ascii(kind);
    const std::pair<std::string_view, std::string_view>* found = nullptr;
    for (const auto& entry : alert_kinds)
      if (entry.first == kind) found = &entry;
    if (!found) return;
    // The marker line must be whole inlines: nothing on it may run on to the next line.
    cmark_node* child = p->first_child;
    while (child && !is_break(child)) {
      if (child->end_line != p->start_line) return;
      child = child->next;
    }
    std::string_view title = line.substr(close + 1);
    while (!title.empty() && (title.front() == ' ' || title.front() == '\t')) title.remove_prefix(1);
    while (!title.empty() && (title.back() == ' ' || title.back() == '\t')) title.remove_suffix(1);
    // The title is the source line's bytes, which cmark has not checked: ill-formed UTF-8 becomes U+FFFD here,
    // as it does in the rest of the document.
    alerts[quote] = {found->first, title.empty() ? std::string(found->second) : text::lossy_utf8(title)};
    while (p->first_child) {
      cmark_node* first = p->first_child;
      bool was_break = is_break(first);
      cmark_node_free(first);  // unlinks it as well
      if (was_break) break;
    }
    if (!p->first_child) cmark_node_free(p);
    else p->start_line = p->first_child->start_line;  // the content now begins on the line after the marker
  }

  // The task-list extension looks for an item's marker at the start of the source line, so an item whose
  // line begins with a block quote's ">" never becomes a task. Such an item is made one here by the same
  // rule: its first paragraph begins on the item's own line with "[ ]", "[x]" or "[X]" and a space or tab.
  // The marker leaves the text, as the extension's own parsing leaves it out, and so does the white space
  // after it.
  void mark_quoted_task(cmark_node* item) {
    cmark_node* p = item->first_child;
    if (!p || p->type != CMARK_NODE_PARAGRAPH || p->start_line != item->start_line) return;
    std::string_view line = line_text(p->start_line);
    if (p->start_column < 1 || size_t(p->start_column - 1) + 4 > line.size()) return;
    line.remove_prefix(size_t(p->start_column - 1));
    char state = line[1];
    if (line[0] != '[' || line[2] != ']' || (state != ' ' && state != 'x' && state != 'X') ||
        (line[3] != ' ' && line[3] != '\t'))
      return;
    // The marker is text, or a link when a reference of its name ("x") is defined.
    size_t skip = 3;
    cmark_node* first = p->first_child;
    if (first && first->type == CMARK_NODE_LINK && first->start_line == p->start_line &&
        first->start_column == p->start_column && first->end_column == p->start_column + 2) {
      cmark_node_free(first);  // unlinks it and its text
      skip = 0;
    } else {
      size_t seen = 0;
      for (cmark_node* t = first; seen < 3; t = t->next) {
        if (!t || t->type != CMARK_NODE_TEXT) return;
        seen += size_t(t->as.literal.len);
      }
    }
    while (p->first_child && p->first_child->type == CMARK_NODE_TEXT) {
      cmark_node* t = p->first_child;
      std::string_view literal(reinterpret_cast<const char*>(t->as.literal.data), size_t(t->as.literal.len));
      size_t cut = std::min(skip, literal.size());
      skip -= cut;
      while (skip == 0 && cut < literal.size() && (literal[cut] == ' ' || literal[cut] == '\t')) ++cut;
      if (cut < literal.size()) {
        cmark_node_set_literal(t, std::string(literal.substr(cut)).c_str());
        break;
      }
      cmark_node_free(t);  // unlinks it as well
    }
    size_t content = 3;
    while (content < line.size() && (line[content] == ' ' || line[content] == '\t')) ++content;
    p->start_column += int(content);
    cmark_node_set_syntax_extension(item, cmark_find_syntax_extension("tasklist"));
    cmark_gfm_extensions_set_tasklist_item_checked(item, state != ' ');
  }

  // Finds the alerts, the quoted task items, the code blocks and the top-level blocks that hold raw HTML,
  // before anything is written. Only block nodes are visited, except in the top-level blocks whose source holds
  // a "<", which raw HTML cannot do without: walking a large tree costs a cache miss a node, and the writer's
  // walk is the one that has to visit every node.
  void prepare(cmark_node* root) {
    // Lines as the parser counts them: a lone CR ends one too, and a CR LF ends one line, not two.
    line_starts.push_back(0);
    for (size_t i = source.find_first_of("\r\n"); i != std::string_view::npos; i = source.find_first_of("\r\n", i)) {
      i += source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n' ? 2 : 1;
      line_starts.push_back(i);
    }
    std::vector<cmark_node*> quoted_items;
    for (cmark_node* block = root->first_child; block; block = block->next) {
      if (may_hold_html(block) && holds_html(block)) html_blocks.insert(unit_of(block));
      prepare_blocks(block, quoted_items);
    }
    for (cmark_node* item : quoted_items) mark_quoted_task(item);
    code_jobs.start();
  }

  // Whether the source of a top-level block, up to the line where the next one begins, holds a "<". The
  // footnote definitions stand at the end of the tree but anywhere in the text, so they always may.
  bool may_hold_html(cmark_node* block) const {
    if (block->type == CMARK_NODE_FOOTNOTE_DEFINITION) return true;
    cmark_node* next = block->next;
    while (next && next->type == CMARK_NODE_FOOTNOTE_DEFINITION) next = next->next;
    if (block->start_line < 1 || size_t(block->start_line) > line_starts.size()) return true;
    size_t from = line_starts[size_t(block->start_line) - 1], to = source.size();
    if (next) {
      if (next->start_line < block->start_line) return true;
      if (size_t(next->start_line) < line_starts.size()) to = line_starts[size_t(next->start_line)];
    }
    return source.substr(from, to - from).find('<') != std::string_view::npos;
  }

  static bool holds_html(cmark_node* block) {
    bool found = false;
    cmark_iter* iter = cmark_iter_new(block);
    for (cmark_event_type ev; !found && (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
      auto type = cmark_iter_get_node(iter)->type;
      found = ev == CMARK_EVENT_ENTER && (type == CMARK_NODE_HTML_BLOCK || type == CMARK_NODE_HTML_INLINE);
    }
    cmark_iter_free(iter);
    return found;
  }

  // The block nodes of one top-level block, in document order, without recursion (a quote may nest thousands
  // deep): alerts are found as their quote is reached, before its content is visited.
  void prepare_blocks(cmark_node* top, std::vector<cmark_node*>& quoted_items) {
    auto descends = [](cmark_node* n) {
      auto type = n->type;
      return type == CMARK_NODE_BLOCK_QUOTE || type == CMARK_NODE_LIST || type == CMARK_NODE_ITEM ||
             type == CMARK_NODE_FOOTNOTE_DEFINITION;
    };
    int quotes = 0;  // quotes around `n`
    for (cmark_node* n = top;;) {
      if (n->type == CMARK_NODE_CODE_BLOCK) {
        code_bytes += size_t(n->as.code.literal.len);
        if (concurrent_hook) code_jobs.add(n);
      } else if (n->type == CMARK_NODE_BLOCK_QUOTE) {
        detect_alert(n);
      } else if (n->type == CMARK_NODE_ITEM && quotes > 0 && !task_item(n)) {
        quoted_items.push_back(n);
      }
      if (descends(n) && n->first_child) {
        if (n->type == CMARK_NODE_BLOCK_QUOTE) ++quotes;
        n = n->first_child;
        continue;
      }
      while (n != top && !n->next) {
        n = n->parent;
        if (n->type == CMARK_NODE_BLOCK_QUOTE) --quotes;
      }
      if (n == top) return;
      n = n->next;
    }
  }

  // The footnote definitions come last and share one section: they are one unit of writing, named by the
  // document node.
  static cmark_node* unit_of(cmark_node* block) {
    return block->type == CMARK_NODE_FOOTNOTE_DEFINITION ? block->parent : block;
  }

  void write_node(cmark_node* node) {
    cmark_iter* iter = cmark_iter_new(node);
    for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
      cmark_node* n = cmark_iter_get_node(iter);
      if (ev == CMARK_EVENT_ENTER) enter(n, iter);
      else exit(n);
    }
    cmark_iter_free(iter);
  }

  // The whole unfiltered form, for the sanitiser to take in one piece.
  void write_raw(cmark_node* root) {
    raw = true;
    out.reserve(expected_size());
    write_node(root);
  }

  // The finished fragment, a unit (a top-level block, or all footnotes) at a time. Units without raw HTML
  // are written final; raw HTML goes to the sanitiser in stretches of whole units that the HTML parser
  // leaves as it found them, so the sanitiser parses only those instead of the whole document. A stretch
  // that opens something it does not close takes the units after it along, up to the end if need be.
  // Enough for the whole fragment in most documents, so that it is not copied as it grows: the markup around
  // text about doubles it, highlighting makes code some ten to thirty times as long. What is reserved and
  // never written costs address space only.
  size_t expected_size() const { return source.size() * 2 + code_bytes * 32 + 64; }

  void write(cmark_node* root) {
    out.reserve(expected_size());
    enter(root, nullptr);
    for (cmark_node* block = root->first_child; block;) {
      cmark_node* unit = unit_of(block);
      bool has_html = html_blocks.contains(unit);
      raw = stretch_raw || has_html;
      if (has_html && !stretch_raw) {
        flush_final();
        stretch_raw = true;
      }
      do {
        cmark_node* next = block->next;
        write_node(block);
        block = next;
      } while (block && unit_of(block) == unit);
      if (!block) exit(root);
      if (stretch_raw) close_stretch();
    }
    if (!root->first_child) exit(root);
    if (stretch_raw) {
      replace_alert_titles(out);
      keep(sanitize(out, mode));
    } else {
      flush_final();
    }
  }

  // Moves `out` to `done` as it stands; `tail` keeps the last byte the unfiltered form had there.
  void keep(std::string clean) {
    tail = out.back();
    if (done.empty()) done = std::move(clean);
    else done += clean;
    out.clear();
  }

  void flush_final() {
    if (out.empty()) return;
    tail = out.back();
    if (done.empty()) {
      done = std::move(out);
      out = std::string();
      out.reserve(source.size() / 4 + 64);
    } else {
      done += out;  // not through `keep`, which reads the tail from `out`
      out.clear();
    }
  }

  // After a unit of the raw stretch: cleans the stretch when it closes.
  void close_stretch() {
    if (to_end) return;
    scan.scan(out);
    if (scan.stopped()) {
      to_end = true;
      return;
    }
    if (!scan.closed()) return;
    std::optional<std::string> clean;
    if (out.find(alert_title_open) == std::string::npos) {
      clean = sanitize_closed(out, mode, &scan);
    } else {
      std::string stretch = out;
      replace_alert_titles(stretch);
      clean = sanitize_closed(stretch, mode);
    }
    if (!clean) {
      to_end = true;
      return;
    }
    keep(std::move(*clean));
    stretch_raw = false;
    scan.reset();
  }
};

}  // namespace

void replace_alert_titles(std::string& html) {
  constexpr std::string_view open = alert_title_open, close = "</p>";
  if (html.find(open) == std::string::npos) return;
  for (auto [english, russian] : texts::alert_titles) {
    std::string from = std::string(open) + std::string(english) + std::string(close);
    size_t at = html.find(from);
    if (at == std::string::npos) continue;
    std::string to = std::string(open) + std::string(russian) + std::string(close);
    std::string replaced;
    replaced.reserve(html.size());
    size_t done = 0;
    for (; at != std::string::npos; at = html.find(from, done)) {
      replaced.append(html, done, at - done);
      replaced += to;
      done = at + from.size();
    }
    replaced.append(html, done);
    html = std::move(replaced);
  }
}

Written write_markdown(std::string_view markdown, const ImageMode& mode, HighlighterHook& highlighter, bool force_raw,
                       HookCalls calls) {
  auto [skip, lines] = front_matter(markdown);
  std::string_view source = markdown.substr(skip);
  NodeArena arena;
  NodeArena::Scope scope(arena);
  cmark_node* root = parse(source);
  Writer w{.mode = mode,
           .hook = highlighter,
           .concurrent_hook = calls == HookCalls::concurrent,
           .raw = false,
           .source = source,
           .line_offset = lines};
  w.prepare(root);
  if (force_raw) {
    w.write_raw(root);
    return {std::move(w.out), true};
  }
  w.write(root);
  return {std::move(w.done), false};
}

}  // namespace render
