/*
 * Serves files out of a constant compressed table. `get` finds the entry through the perfect hash
 * and unpacks a fresh copy on each call, while `iter` hands out views of the stored bytes. Nothing
 * here changes the table, so no call depends on an earlier one.
 */
#include "commands/page_files.h"

#include <brotli/decode.h>

#include <algorithm>

#include "commands/page_hash.h"

namespace app {

const PageFileEntry* PageFiles::find(std::string_view key) const {
  // An empty table has no slot to look at, and zero buckets would make the remainder below divide
  // by zero.
  if (table->count == 0 || table->buckets == 0) return nullptr;
  page_hash::Parts parts = page_hash::parts(key);
  const auto& d = table->displacements[parts.bucket_word % table->buckets];
  const PageFileEntry& entry = table->entries[page_hash::slot(parts, d[0], d[1], static_cast<std::uint32_t>(table->count))];
  // The hash sends an unknown key to some slot too, so only this comparison tells a hit from a
  // miss.
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> brotli_decompress(std::string_view data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(data.size());
  constexpr std::size_t chunk_size = 4096;
  std::uint8_t buffer[chunk_size];
  std::size_t offset = 0;
  // Starting in this state makes the first turn feed input. 10000 bytes go in as 4096, 4096 and
  // 1808.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = nullptr;
  for (;;) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (available_in == 0) {
        if (offset >= data.size()) break;  // input ended before the stream did
        available_in = std::min(chunk_size, data.size() - offset);
        next_in = reinterpret_cast<const std::uint8_t*>(data.data()) + offset;
        offset += available_in;
      }
    }
    // The buffer is offered afresh each turn. When the decoder stops for lack of output room, the
    // next turn adds no input and continues from `next_in`.
    std::size_t available_out = chunk_size;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), chunk_size - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  // A damaged or truncated stream yields none, and what was unpacked so far is dropped.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// None means either an unknown key or data that failed to unpack.
std::optional<std::string> PageFiles::get(std::string_view key) const {
  const PageFileEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->data);
}

std::vector<std::pair<std::string_view, std::string_view>> PageFiles::iter() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(table->count);
  for (std::size_t i = 0; i < table->count; ++i) out.emplace_back(table->entries[i].key, table->entries[i].data);
  return out;
}

std::vector<std::string> PageFiles::csp_hashes(std::string_view page) const {
  // The shared script hashes come first for any page; one without inline scripts in the table gets
  // just these.
  std::vector<std::string> out(table->script_hashes, table->script_hashes + table->script_hash_count);
  for (std::size_t i = 0; i < table->page_count; ++i) {
    const PageHashes& p = table->page_hashes[i];
    if (p.page == page) out.insert(out.end(), p.hashes, p.hashes + p.count);
  }
  return out;
}

}  // namespace app
