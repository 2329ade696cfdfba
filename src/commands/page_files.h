// The page files embedded in the program: compressed with Brotli when the program is built, looked up through
// a perfect hash, decompressed on every request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

struct PageFileEntry {
  std::string_view key;   // "/index.html"
  std::string_view data;  // Brotli-compressed bytes
};

struct PageHashes {
  std::string_view page;  // an HTML page's key
  const std::string_view* hashes;  // its inline scripts' hash sources
  std::size_t count;
};

// The generated table (written at build time).
struct PageTable {
  const PageFileEntry* entries;  // in slot order
  std::size_t count;
  const std::uint32_t (*displacements)[2];
  std::size_t buckets;
  const std::string_view* script_hashes;  // "'sha256-…'", ascending bytes
  std::size_t script_hash_count;
  const PageHashes* page_hashes;
  std::size_t page_count;
  std::string_view markdown_css;     // uncompressed, for the export page
  const unsigned char* icon_rgba;    // the default window icon, icon_size² RGBA pixels
  int icon_size;
  const std::string_view* policy;    // the content security policy, as (directive, sources) pairs
  std::size_t policy_count;
};

extern const PageTable page_table;

struct PageFiles {
  const PageTable* table = &page_table;

  // The decompressed bytes of the file with exactly this key, or none.
  std::optional<std::string> get(std::string_view key) const;
  // Every key with its stored (compressed) bytes, in table order.
  std::vector<std::pair<std::string_view, std::string_view>> iter() const;
  // The script hashes with the inline-script hashes of the given HTML page.
  std::vector<std::string> csp_hashes(std::string_view page) const;

 private:
  const PageFileEntry* find(std::string_view key) const;
};

std::optional<std::string> brotli_decompress(std::string_view data);

}  // namespace app
