/*
 * Turns heading text into anchors and keeps them unique within a document. ASCII text is handled
 * byte by byte; the first byte from 0x80 up sends the whole text through ICU instead. Anchors
 * remembers what it has handed out, so one object serves one document and the order of calls
 * decides who gets the plain anchor.
 */
#include "render/anchor.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace render {
namespace {

bool kept(UChar32 c) {
  if (c == ' ' || c == '-') return true;
  int mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_PC_MASK)) != 0;
}

std::string anchorize_unicode(std::string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  // This call only measures. With no buffer it reports an overflow, so the error is reset before
  // the real conversion, which ICU would otherwise skip.
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr, &error);
  error = U_ZERO_ERROR;
  std::vector<UChar> wide(size_t(length) + 1);
  u_strFromUTF8WithSub(wide.data(), length + 1, &length, text.data(), int32_t(text.size()), 0xFFFD, nullptr, &error);
  // Lower-casing can lengthen text: U+0130 becomes two units. The empty locale below keeps the
  // result independent of the user's language.
  std::vector<UChar> lower(size_t(length) * 3 + 8);
  error = U_ZERO_ERROR;
  int32_t lower_length = u_strToLower(lower.data(), int32_t(lower.size()), wide.data(), length, "", &error);
  if (U_FAILURE(error)) return {};
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < lower_length;) {
    UChar32 c;
    U16_NEXT(lower.data(), i, lower_length, c);
    if (!kept(c)) continue;
    if (c == ' ') c = '-';
    char bytes[4];
    int32_t n = 0;
    UBool failed = false;
    U8_APPEND(bytes, n, 4, c, failed);
    if (!failed) out.append(bytes, size_t(n));
  }
  return out;
}

}  // namespace

std::string anchorize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return anchorize_unicode(text);
    if (c >= 'A' && c <= 'Z') out += char(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
    else if (c == ' ') out += '-';
  }
  return out;
}

std::string Anchors::unique(std::string_view heading_text) {
  std::string base = anchorize(heading_text);
  std::string anchor = base;
  // The headings "Intro", "Intro 1", "Intro" give "intro", "intro-1" and "intro-2": the third
  // tries "intro-1", finds it used and counts on.
  if (used.contains(anchor)) {
    unsigned& repeat = next_repeat[base];
    do anchor = base + "-" + std::to_string(++repeat);
    while (used.contains(anchor));
  }
  used.insert(anchor);
  return anchor;
}

}  // namespace render
