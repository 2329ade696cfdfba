#include "render/textmate/pack.h"

#include <brotli/decode.h>

#include <string_view>

namespace render::textmate::pack {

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

std::optional<std::string> unpack(const Blob& blob) {
  std::string out(blob.raw_size, '\0');
  size_t size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(blob.size, reinterpret_cast<const uint8_t*>(blob.data), &size,
                                                  reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != blob.raw_size) return std::nullopt;
  return out;
}

}  // namespace render::textmate::pack
