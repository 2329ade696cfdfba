// Highlighting speed per language on blocks of about 256 KiB (the test samples repeated), beside the
// reference TextMate tokenizer (vscode-textmate over vscode-oniguruma, same grammars) and highlight.js
// on the same blocks, both run in node by bench/highlight_reference.mjs:
//   first use  the sample itself as the first block of its language: for us the grammar unpacked,
//              parsed and compiled (with what it embeds) and the scanners built;
//   new block  the 256 KiB block once the language is loaded and the block is not in the cache;
//   cached     the same block again: a cache hit ("not stored" past the cache's 8 MiB entry limit).
// Also the time of warm_highlighter and the machine's load before and after.
//
//   bench_highlight <samples folder> [language...]   (default: every language)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/highlight.h"
#include "render/textmate/pack.h"

namespace {

using Clock = std::chrono::steady_clock;

// A mark on the printed table, with no effect on the exit status: 30.0 ms passes, 30.1 ms gets
// "over target".
constexpr double kFirstUseTargetMs = 30;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The temporary stream closes at the end of the statement, so the text is flushed before node is
// started to read it.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string load() {
  std::string l = read("/proc/loadavg");
  // The nested finds locate the third space, so "0.52 0.41 0.30 1/234 5678" gives "0.52 0.41
  // 0.30". If the file can't be read, npos + 1 wraps to 0 and the result is an empty string.
  return l.substr(0, l.find(' ', l.find(' ', l.find(' ') + 1) + 1));
}

// The figures of the node side start at -1 and keep it when node prints no line for the language;
// the ratios then come out negative.
struct Row {
  std::string lang;
  double first_ms = 0, mbps = 0, cached_mbps = 0;
  bool stored = false;
  double ref_first_ms = -1, ref_mbps = -1, hl_first_ms = -1, hl_mbps = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_highlight <samples folder> [language...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::printf("load before: %s\n", load().c_str());
  auto t = Clock::now();
  // Timed before the first highlight call, so that its work is not charged to the first language's
  // first use.
  render::warm_highlighter();
  std::printf("warm_highlighter: %.3f ms\n\n", seconds_since(t) * 1e3);

  // Language, sample, highlight.js's name for it.
  const char* samples[][3] = {
      {"json", "json.json", "json"},   {"js", "javascript.js", "javascript"}, {"ts", "typescript.ts", "typescript"},
      {"python", "python.py", "python"}, {"cpp", "cpp.cpp", "cpp"},          {"rust", "rust.rs", "rust"},
      {"go", "go.go", "go"},           {"bash", "bash.sh", "bash"},           {"html", "html.html", "xml"},
      {"css", "css.css", "css"},       {"yaml", "yaml.yaml", "yaml"},         {"markdown", "markdown.md", "markdown"},
      {"diff", "diff.diff", "diff"},
  };
  // The process id in the name keeps two runs at the same time out of each other's files.
  std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("bench_highlight." + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  nlohmann::json manifest = {{"packed", nlohmann::json::array()}, {"blocks", nlohmann::json::array()}};
  // Lists the whole pack even when languages are named on the command line, since a grammar can
  // embed others. Each item is an array: scope, path of the grammar's JSON, then the scopes it is
  // injected into.
  for (size_t i = 0; i < render::textmate::pack::entry_count; ++i) {
    const auto& e = render::textmate::pack::entries[i];
    nlohmann::json item = {e.scope, std::string(VLMT_NODE_MODULES "/tm-grammars/grammars/") + e.name + ".json"};
    for (const std::string& target : render::textmate::pack::items(e.inject_to)) item.push_back(target);
    manifest["packed"].push_back(item);
  }

  std::vector<Row> rows;
  render::Highlighter h;
  for (auto& [lang, file, hljs] : samples) {
    // The string_view makes find compare text, not pointers. The table sets the order, not the
    // command line: "css go" still runs go first.
    if (argc > 2 && std::find(argv + 2, argv + argc, std::string_view(lang)) == argv + argc) continue;
    std::string one = read(dir + "/" + file);
    // A sample that is missing or empty reads as "" and its language is left out of the tables;
    // back() below also needs at least one byte.
    if (one.empty()) continue;
    // Without the newline, the last line of one copy would run into the first line of the next and
    // change what is tokenized.
    if (one.back() != '\n') one += '\n';
    // Whole copies are added until the block reaches 262144 bytes, so it can run over: a sample of
    // 100000 bytes gives three copies, 300000 bytes.
    std::string block;
    while (block.size() < (256u << 10)) block += one;
    const double mb = block.size() / 1e6;
    Row row{lang};
    std::string out;
    t = Clock::now();
    // The sample has to go first: this call bears the cost of loading the language, which the
    // figure for the new block must not include.
    h.highlight(out, lang, one);
    row.first_ms = seconds_since(t) * 1e3;
    out.clear();
    t = Clock::now();
    h.highlight(out, lang, block);
    row.mbps = mb / seconds_since(t);
    constexpr int kHits = 20;
    t = Clock::now();
    for (int i = 0; i < kHits; ++i) {
      out.clear();
      h.highlight(out, lang, block);
    }
    // The mean of the hits: a block of 0.3 MB taken 20 times in 2 ms is 0.1 ms each, so 3000 MB/s.
    row.cached_mbps = mb / (seconds_since(t) / kHits);
    {
      // The entries are read under the cache's own mutex. If the block was not stored, the loop
      // above timed repeated highlighting, so the table prints "not stored" in place of that
      // speed.
      auto& cache = render::highlight_cache();
      std::lock_guard lock(cache.mutex);
      row.stored = cache.entries.count(render::HighlightKeyView{lang, block}) == 1;
    }
    rows.push_back(row);
    std::string small_file = (tmp / (std::string(lang) + ".small")).string();
    std::string block_file = (tmp / (std::string(lang) + ".block")).string();
    write(small_file, one);
    write(block_file, block);
    // The language must be one syntax_set knows, because the result of find is dereferenced
    // directly.
    manifest["blocks"].push_back({{"lang", lang}, {"scope", render::syntax_set().find(lang)->scope}, {"hljs", hljs},
                                  {"small", small_file}, {"block", block_file}});
  }

  std::string manifest_file = (tmp / "manifest.json").string();
  write(manifest_file, manifest.dump());
  // The single quotes keep a path with spaces as one argument in the shell that popen starts.
  std::string command = std::string("'" VLMT_NODE "' '" VLMT_SOURCE_DIR "/bench/highlight_reference.mjs' '" VLMT_NODE_MODULES
                                    "' '") + manifest_file + "'";
  std::map<std::string, Row*> by_lang;
  // These pointers stay valid because rows does not grow after this point.
  for (Row& r : rows) by_lang[r.lang] = &r;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
      std::istringstream in(line);
      std::string lang;
      Row tmp_row;
      // Parsed into a spare Row, so a line that lacks the name or one of the four numbers is
      // skipped without half changing a real row.
      if (!(in >> lang >> tmp_row.ref_first_ms >> tmp_row.ref_mbps >> tmp_row.hl_first_ms >> tmp_row.hl_mbps)) continue;
      if (auto it = by_lang.find(lang); it != by_lang.end()) {
        it->second->ref_first_ms = tmp_row.ref_first_ms;
        it->second->ref_mbps = tmp_row.ref_mbps;
        it->second->hl_first_ms = tmp_row.hl_first_ms;
        it->second->hl_mbps = tmp_row.hl_mbps;
      }
    }
    if (pclose(pipe) != 0) std::printf("(the node side failed; its figures are missing)\n");
  }
  // Has to follow pclose, which waits for node to exit; until then node may still be reading these
  // files.
  std::filesystem::remove_all(tmp);

  std::printf("new blocks of 256 KiB, MB/s; ratio = ours / theirs\n");
  std::printf("%-9s %8s %8s %8s %8s %8s %11s\n", "language", "ours", "ref", "ratio", "hljs", "ratio", "cached");
  for (const Row& r : rows) {
    // Speeds, so above 1 means ours is faster: 40 against 10 MB/s prints 4.00x. The first-use
    // table divides times, where it is the other way round.
    std::printf("%-9s %8.2f %8.2f %7.2fx %8.2f %7.2fx ", r.lang.c_str(), r.mbps, r.ref_mbps, r.mbps / r.ref_mbps,
                r.hl_mbps, r.mbps / r.hl_mbps);
    if (r.stored) std::printf("%11.0f\n", r.cached_mbps);
    else std::printf("%11s\n", "not stored");
  }
  std::printf("\nfirst use (the sample as the language's first block), ms; in this order, so a language\n"
              "embedded by an earlier one is partly loaded already\n");
  std::printf("(ratio = ours / theirs: below 1 is faster; target %.0f ms)\n", kFirstUseTargetMs);
  std::printf("%-9s %8s %8s %8s %8s %8s\n", "language", "ours", "ref", "ratio", "hljs", "ratio");
  for (const Row& r : rows)
    std::printf("%-9s %8.1f %8.1f %7.2fx %8.1f %7.2fx%s\n", r.lang.c_str(), r.first_ms, r.ref_first_ms,
                r.first_ms / r.ref_first_ms, r.hl_first_ms, r.first_ms / r.hl_first_ms,
                r.first_ms > kFirstUseTargetMs ? "  over target" : "");
  std::printf("\nload after: %s\n", load().c_str());
  return 0;
}
