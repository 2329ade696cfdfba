/*
 * Works on the packed entry table: splits its newline-separated fields, follows includes from
 * entry to entry to tell which may be deferred, and inflates Brotli blobs.
 */
#include "render/textmate/pack.h"

#include <brotli/decode.h>

#include <string_view>
#include <unordered_map>

namespace render::textmate::pack {

// An empty field gives no items and a final newline adds none, but a blank line in the middle
// gives an empty string: "a\n\nb\n" yields "a", "", "b".
std::vector<std::string> items(const char* field) {
  std::vector<std::string> out;
  std::string_view rest = field;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    out.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return out;
}

// An entry qualifies when neither it nor anything reachable through its includes has nested
// repositories; included scopes without an entry are ignored.
std::vector<bool> deferrable() {
  std::unordered_map<std::string_view, size_t> by_scope;
  for (size_t i = 0; i < entry_count; ++i) by_scope.emplace(entries[i].scope, i);  // the first of a scope wins
  std::vector<std::vector<size_t>> includes(entry_count);
  for (size_t i = 0; i < entry_count; ++i)
    for (const std::string& scope : items(entries[i].includes))
      if (auto it = by_scope.find(scope); it != by_scope.end()) includes[i].push_back(it->second);
  std::vector<bool> out(entry_count);
  for (size_t i = 0; i < entry_count; ++i) {
    std::vector<char> seen(entry_count, 0);
    std::vector<size_t> todo{i};
    bool ok = true;
    while (!todo.empty() && ok) {
      size_t e = todo.back();
      todo.pop_back();
      // Includes may form cycles, so without this check the walk might not end.
      if (seen[e]) continue;
      seen[e] = 1;
      ok = !entries[e].nested_repositories;
      for (size_t next : includes[e]) todo.push_back(next);
    }
    out[i] = ok;
  }
  return out;
}

std::optional<std::string> unpack(const Blob& blob) {
  std::string out(blob.raw_size, '\0');
  size_t size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(blob.size, reinterpret_cast<const uint8_t*>(blob.data), &size,
                                                  reinterpret_cast<uint8_t*>(out.data()));
  // Decoding can succeed with fewer bytes than `raw_size`, which would leave trailing zeros in
  // `out`.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != blob.raw_size) return std::nullopt;
  return out;
}

}  // namespace render::textmate::pack
