// Prints the tokens of a file as the check against the reference tokenizer reads them: one line per
// token, "<line>\t<text as JSON>\t<scopes separated by spaces>", lines counted from 1.
//
//   dump_tokens [--grammar <file.json>]... <scope> <file>
//   dump_tokens --list      the packed grammars: "<id>\t<scope>\t<root scopes it injects into, comma-separated>"
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "render/textmate/pack.h"
#include "render/textmate/registry.h"

namespace {
std::string read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--list") {
    for (size_t i = 0; i < render::textmate::pack::entry_count; ++i) {
      const auto& e = render::textmate::pack::entries[i];
      std::string inject = e.inject_to;
      for (char& c : inject)
        if (c == '\n') c = ',';
      std::printf("%s\t%s\t%s\n", e.name, e.scope, inject.c_str());
    }
    return 0;
  }
  // Extra grammars (test grammars of our own) come first, beside every packed one.
  std::vector<render::textmate::GrammarSource> sources;
  int arg = 1;
  for (; arg + 1 < argc && std::string_view(argv[arg]) == "--grammar"; arg += 2) {
    std::string text = read(argv[arg + 1]);
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("scopeName")) {
      std::cerr << "not a grammar: " << argv[arg + 1] << "\n";
      return 2;
    }
    sources.push_back({json["scopeName"].get<std::string>(), [text] { return std::optional<std::string>(text); }, {}, false, {}});
  }
  if (argc - arg != 2) {
    std::cerr << "usage: dump_tokens [--grammar <file.json>]... <scope> <file>\n";
    return 2;
  }
  // Packed grammars as the program loads them: embedded ones compiled when first searched.
  std::vector<bool> deferrable = render::textmate::pack::deferrable();
  for (size_t i = 0; i < render::textmate::pack::entry_count; ++i) {
    const auto& e = render::textmate::pack::entries[i];
    sources.push_back({e.scope, [&e] { return render::textmate::pack::unpack(e.grammar); },
                       render::textmate::pack::items(e.inject_to), deferrable[i],
                       render::textmate::pack::items(e.missing)});
  }
  render::textmate::Registry registry(std::move(sources));
  std::string text = read(argv[arg + 1]);
  const render::textmate::Language* lang = registry.language(argv[arg]);
  if (!lang) {
    std::cerr << "unknown scope " << argv[arg] << "\n";
    return 1;
  }
  render::textmate::Tokenizer tokenizer(*lang->grammar, *lang->scanners);
  std::vector<render::textmate::Token> tokens;
  size_t pos = 0, number = 0;
  std::string out;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++number;
    if (Status status = tokenizer.tokenize_line(line, tokens); !status) {
      std::cerr << "line " << number << ": " << status.error() << "\n";
      return 1;
    }
    // As the reference reports a line: without a last token that holds only the newline.
    if (!tokens.empty() && tokens.back().start == line.size()) tokens.pop_back();
    if (tokens.empty()) tokens.push_back({0, line.size() + 1, tokenizer.current_scopes()});
    for (const auto& t : tokens) {
      size_t end = std::min(t.end, line.size());
      std::string piece = t.start < end ? line.substr(t.start, end - t.start) : std::string();
      out += std::to_string(number) + '\t' + nlohmann::json(piece).dump() + '\t';
      bool first = true;
      for (auto s : tokenizer.scopes().names(t.scopes)) {
        if (!first) out += ' ';
        out += s;
        first = false;
      }
      out += '\n';
    }
    pos = nl + 1;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
