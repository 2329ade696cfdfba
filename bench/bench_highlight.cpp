// Highlighting speed per language on samples of about 256 KiB (the test samples repeated):
//   cold   first block of the language: grammar unpacked, parsed and compiled, scanners built, tokenized;
//   fresh  a new block (not in the cache) once the language is loaded: tokenizing alone;
//   cached the same block again: a cache hit ("not stored" when its entry passes the 8 MiB limit).
// Also the time of warm_highlighter, the one-time construction of the syntax set.
//
//   bench_highlight <samples folder> [language...]   (default: every language)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "render/highlight.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_highlight <samples folder> [language...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto t = Clock::now();
  render::warm_highlighter();
  std::printf("warm_highlighter: %.3f ms\n\n", seconds_since(t) * 1e3);

  const char* samples[][2] = {
      {"json", "json.json"},     {"js", "javascript.js"}, {"ts", "typescript.ts"}, {"python", "python.py"},
      {"cpp", "cpp.cpp"},        {"rust", "rust.rs"},     {"go", "go.go"},         {"bash", "bash.sh"},
      {"html", "html.html"},     {"css", "css.css"},      {"yaml", "yaml.yaml"},   {"markdown", "markdown.md"},
      {"diff", "diff.diff"},
  };
  std::printf("%-10s %9s %9s %11s %11s %11s %11s\n", "language", "KiB", "HTML KiB", "cold ms", "cold MB/s", "fresh MB/s",
              "cached MB/s");
  render::Highlighter h;
  for (auto& [lang, file] : samples) {
    if (argc > 2 && std::find(argv + 2, argv + argc, std::string_view(lang)) == argv + argc) continue;
    std::string one = read(dir + "/" + file);
    if (one.empty()) continue;
    if (one.back() != '\n') one += '\n';
    std::string block;
    while (block.size() < (256u << 10)) block += one;
    const double mb = block.size() / 1e6;
    std::string out;
    t = Clock::now();
    h.highlight(out, lang, block);
    double cold = seconds_since(t);
    const size_t html_size = out.size();
    std::string fresh = block + "\n";
    out.clear();
    t = Clock::now();
    h.highlight(out, lang, fresh);
    double tokenize = seconds_since(t);
    out.clear();
    t = Clock::now();
    constexpr int kHits = 20;
    for (int i = 0; i < kHits; ++i) {
      out.clear();
      h.highlight(out, lang, fresh);
    }
    double hit = seconds_since(t) / kHits;
    bool stored;
    {
      auto& cache = render::highlight_cache();
      std::lock_guard lock(cache.mutex);
      stored = cache.entries.count(render::HighlightKeyView{lang, fresh}) == 1;
    }
    std::printf("%-10s %9zu %9zu %11.1f %11.2f %11.2f ", lang, block.size() / 1024, html_size / 1024, cold * 1e3,
                mb / cold, mb / tokenize);
    if (stored) std::printf("%11.0f\n", mb / hit);
    else std::printf("%11s\n", "not stored");
  }
  return 0;
}
