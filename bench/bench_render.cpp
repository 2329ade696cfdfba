// Prints the renderer's figures: whole renders of 1, 5 and 20 MB documents with every code block new
// beside cmark-gfm alone on the same text; MB/s of each stage on a 5 MB and a 200 KB generated
// document, against cmark-gfm's own HTML renderer in the same run; the time of each hostile document.
//   bench_render [--large | --ours MB]   (--large: the large documents only; --ours: only our render of one
//   document of MB megabytes, for a profiler)
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <string>

#include "render/highlight.h"
#include "render/markdown.h"
#include "render/render.h"
#include "render/sanitize.h"
#include "render_corpus.h"

namespace {

double seconds(const std::function<void()>& work, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

std::string cmark_html(const std::string& text) {
  int options = CMARK_OPT_SOURCEPOS | CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;
  cmark_parser* parser = cmark_parser_new(options);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* root = cmark_parser_finish(parser);
  char* html = cmark_render_html(root, options, cmark_parser_get_syntax_extensions(parser));
  std::string out(html);
  free(html);
  cmark_node_free(root);
  cmark_parser_free(parser);
  return out;
}

// Fenced code only, so the highlighter's share can be timed alone.
std::string code_only(const std::string& doc) {
  std::string out;
  for (size_t at = doc.find("```"); at != std::string::npos;) {
    size_t end = doc.find("\n```\n", at + 3);
    if (end == std::string::npos) break;
    out += doc.substr(at, end + 5 - at) + "\n";
    at = doc.find("```", end + 5);
  }
  return out;
}

struct PlainHook final : render::HighlighterHook {  // escapes only: the writer's cost without highlighting
  render::Highlighter real;
  void highlight(std::string& out, std::optional<std::string_view>, std::string_view code) override {
    real.highlight(out, std::nullopt, code);
  }
  void open_pre(std::string& out, const render::Attributes& a) override { real.open_pre(out, a); }
  void open_code(std::string& out, const render::Attributes& a) override { real.open_code(out, a); }
};

void figures(const char* label, size_t bytes, bool raw_html) {
  std::string doc = render_corpus::generate(bytes, raw_html, 42);
  double mb = double(doc.size()) / 1e6;
  int rounds = bytes > 1'000'000 ? 3 : 30;
  render::ImageMode mode = render::ImageMode::Preview{"/home/u/docs", true};
  cmark_gfm_core_extensions_ensure_registered();
  double reference = seconds([&] { cmark_html(doc); }, rounds);
  PlainHook plain;
  double write = seconds([&] { render::write_markdown(doc, mode, plain); }, rounds);
  std::string raw = render::write_markdown(doc, mode, plain, true).html;
  double sanitize = seconds([&] { render::sanitize(raw, mode); }, rounds);
  std::string code = code_only(doc);
  render::Highlighter highlighter;
  double highlight = seconds([&] { render::write_markdown(code, mode, highlighter); }, 1);  // cold
  // Cold: a fresh variant of the text each round, so no code block is in the highlighter's cache.
  int variant = 0;
  double cold = seconds([&] { render::render(doc + "\n```c\nint v" + std::to_string(variant++) + ";\n```\n", mode); }, 1);
  {
    // A truly cold road: every fence's language changed so no cached block matches.
    std::string fresh = doc;
    for (size_t at = fresh.find("```"); at != std::string::npos; at = fresh.find("```", at + 4)) fresh.insert(at + 3, " ");
    cold = seconds([&] { render::render(fresh, mode); }, 1);
  }
  render::render(doc, mode);
  double warm = seconds([&] { render::render(doc, mode); }, rounds);
  std::printf("%s (%.2f MB%s):\n", label, mb, raw_html ? ", with raw HTML" : "");
  std::printf("  cmark-gfm html renderer   %8.1f MB/s\n", mb / reference);
  std::printf("  parse + write             %8.1f MB/s\n", mb / write);
  std::printf("  highlighting (code only)  %8.1f MB/s of code (%.2f MB)\n", double(code.size()) / 1e6 / highlight,
              double(code.size()) / 1e6);
  std::printf("  sanitising (gumbo road)   %8.1f MB/s of HTML\n", double(raw.size()) / 1e6 / sanitize);
  std::printf("  render, cold              %8.1f MB/s\n", mb / cold);
  std::printf("  render, warm              %8.1f MB/s  (%.2fx the cmark-gfm renderer)\n", mb / warm, reference / warm);
}

// Every fenced block made unique (a numbered first line, numbers from `first`), so that the highlighter's
// cache serves none.
std::string unique_code(const std::string& doc, size_t first = 0) {
  std::string out;
  out.reserve(doc.size() + doc.size() / 20);
  size_t n = first, copied = 0;
  for (size_t at = doc.find("```"); at != std::string::npos;) {
    size_t eol = doc.find('\n', at);
    if (eol == std::string::npos) break;
    out.append(doc, copied, eol + 1 - copied);
    copied = eol + 1;
    ++n;
    out += "v" + std::to_string(n) + " = " + std::to_string(n) + "\n";
    size_t close = doc.find("\n```\n", eol);
    if (close == std::string::npos) break;
    at = doc.find("```", close + 5);
  }
  out.append(doc, copied);
  return out;
}

std::string loadavg() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  char buf[128] = {0};
  if (f) {
    if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
    std::fclose(f);
  }
  std::string l = buf;
  return l.substr(0, l.find(' ', l.find(' ', l.find(' ') + 1) + 1));
}

// Whole renders of large documents whose code blocks are all new, against cmark-gfm alone parsing
// and writing HTML for the same text with the same extensions: the floor. Each figure is the best of a few
// rounds, the two taken in turn, and every round of ours has new code blocks again.
void large() {
  render::ImageMode mode = render::ImageMode::Preview{"/home/u/docs", true};
  std::printf("large documents, every code block new (load %s):\n", loadavg().c_str());
  {
    // The process's first render also compiles each language's grammar, on every thread that highlights.
    std::string doc = unique_code(render_corpus::generate(1'000'000, false, 99));
    double first = seconds([&] { render::render(doc, mode); }, 1);
    std::printf("  first render of the process, %.2f MB: %.1f ms\n", doc.size() / 1e6, first * 1e3);
  }
  std::printf("  %8s %12s %12s %8s\n", "MB", "cmark-gfm ms", "render ms", "ratio");
  uint32_t seed = 100;
  size_t numbering = 0;
  for (size_t mb : {1, 5, 20}) {
    std::string base = render_corpus::generate(mb * 1'000'000, false, seed++);
    int rounds = mb < 20 ? 5 : 3;
    double floor = 1e9, ours = 1e9;
    size_t size = 0;
    for (int r = 0; r < rounds; ++r) {
      std::string doc = unique_code(base, numbering);
      numbering += 1'000'000;
      size = doc.size();
      floor = std::min(floor, seconds([&] { cmark_html(doc); }, 1));
      ours = std::min(ours, seconds([&] { render::render(doc, mode); }, 1));
    }
    std::printf("  %8.2f %12.1f %12.1f %7.2fx  (best of %d)\n", size / 1e6, floor * 1e3, ours * 1e3, ours / floor,
                rounds);
  }
  std::printf("  (load after %s)\n", loadavg().c_str());
}

void hostile() {
  auto cases = render_corpus::hostile_documents(100);
  cases.emplace_back("20 MiB document", render_corpus::generate(20u << 20, true, 9));
  render::ImageMode mode = render::ImageMode::Preview{"/home/u/docs", false};
  std::printf("hostile documents:\n");
  for (const auto& [name, text] : cases) {
    size_t out = 0;
    double t = seconds([&] { out = render::render(text, mode).size(); }, 1);
    std::printf("  %-28s %9.1f ms  (%zu bytes in, %zu out)\n", name, t * 1e3, text.size(), out);
  }
}

}  // namespace

int main(int argc, char** argv) {
  render::warm_highlighter();
  cmark_gfm_core_extensions_ensure_registered();
  if (argc > 2 && std::string(argv[1]) == "--ours") {
    size_t mb = std::stoul(argv[2]);
    render::ImageMode mode = render::ImageMode::Preview{"/home/u/docs", true};
    for (uint32_t seed : {100, 101}) {  // the first render also pays each language's first use
      std::string doc = unique_code(render_corpus::generate(mb * 1'000'000, false, seed));
      timespec cpu0, cpu1;
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
      size_t html = 0;
      double ours = seconds([&] { html = render::render(doc, mode).size(); }, 1);
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
      double cpu = double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
      std::printf("render %.2f MB to %.2f MB: %.1f ms, the calling thread's CPU %.1f ms (load %s)\n",
                  doc.size() / 1e6, html / 1e6, ours * 1e3, cpu * 1e3, loadavg().c_str());
    }
    return 0;
  }
  large();
  if (argc > 1 && std::string(argv[1]) == "--large") return 0;
  figures("5 MB document", 5'000'000, false);
  figures("200 KB document", 200'000, false);
  figures("5 MB document", 5'000'000, true);
  hostile();
}
