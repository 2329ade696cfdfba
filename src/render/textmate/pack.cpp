#include "render/textmate/pack.h"

#include <brotli/decode.h>

namespace render::textmate::pack {

std::optional<std::string> unpack(const Blob& blob) {
  std::string out(blob.raw_size, '\0');
  size_t size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(blob.size, reinterpret_cast<const uint8_t*>(blob.data), &size,
                                                  reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != blob.raw_size) return std::nullopt;
  return out;
}

}  // namespace render::textmate::pack
