// Document bytes to text and back: the vector decoder and encoder against the portable ones and against a
// plain reading of the bytes, and the round trip of every file that decodes.
//
// Input: one flag byte, then the file's bytes. Flag bit 0 puts the bytes just before the decoder's 64 KiB block
// boundary (behind ASCII filler, bits 2 to 7 telling how far before it), so sequences and CR LF pairs are cut there;
// bit 1 puts a byte-order mark in front.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "storage/doc.h"
#include "judge.h"
#include "utf8.h"

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

bool same(const DocResult<Decoded>& a, const DocResult<Decoded>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return a.error() == b.error();
  return a->text == b->text && a->eol == b->eol && a->mixed == b->mixed && a->bom == b->bom;
}

std::string fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(h));
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  std::string bytes;
  if (flags & 2) bytes += bom;
  if (flags & 1) bytes.append(64 * 1024 - (flags >> 2), 'x');
  bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto decoded = doc::decode(bytes);
  fuzz::check(same(decoded, doc::detail::decode_portable(bytes)), "decode and decode_portable disagree");

  std::string_view body = bytes;
  const bool marked = body.starts_with(bom);
  if (marked) body.remove_prefix(bom.size());
  fuzz::check(decoded.ok() == fuzz::valid_utf8(body), "decode accepts other bytes than UTF-8");
  if (!decoded.ok()) {
    fuzz::check(decoded.error().kind == DocError::NotUtf8, "decode fails with other than NotUtf8");
  } else {
    const Decoded& d = *decoded;
    fuzz::check(d.bom == marked, "decode reports the byte-order mark wrongly");
    std::size_t lf = 0, crlf = 0, cr = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] == '\n') ++lf;
      else if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++crlf, ++i;
      else if (body[i] == '\r') ++cr;
    }
    std::string expected;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (body[i] != '\r') expected += body[i];
      else if (i + 1 == body.size() || body[i + 1] != '\n') expected += '\n';
    }
    fuzz::check(d.text == expected, "decode does not make every line break an LF");
    fuzz::check(d.eol == (crlf > lf + cr ? Eol::crlf : Eol::lf), "decode picks the wrong line ending");
    fuzz::check(d.mixed == (crlf > 0 && lf + cr > 0), "decode reports mixed line endings wrongly");

    // What was read is written back as it was when its breaks were all of one kind.
    std::string written = doc::encode(d.text, d.eol, d.bom);
    if (cr == 0 && !d.mixed) fuzz::check(written == bytes, "encode(decode(bytes)) is not the bytes");
    auto again = doc::decode(written);
    fuzz::check(again.ok() && again->text == d.text && again->bom == d.bom, "a written document reads back changed");
    fuzz::check(doc::text_hash(d.text) == fnv1a(d.text), "text_hash is not FNV-1a");
  }

  for (Eol eol : {Eol::lf, Eol::crlf}) {
    for (bool mark : {false, true}) {
      fuzz::check(doc::encode(bytes, eol, mark) == doc::detail::encode_portable(bytes, eol, mark),
                  "encode and encode_portable disagree");
    }
  }
  fuzz::check(doc::lossy_utf8(bytes) == fuzz::lossy_utf8(bytes), "lossy_utf8 replaces other sequences");
  return 0;
}
