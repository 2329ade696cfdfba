// Where a pattern can start matching, worked out from its source: the bytes its first three
// characters can be and what the character before the start may not be. The search skips every
// position the filter rules out and runs Oniguruma only on the rest, which matters for the huge
// alternations of keyword lists that Oniguruma itself tries at every position of a line.
//
// The filter is conservative: it may let through a position where the pattern fails, never rule out
// one where it could match. Whatever of the syntax it does not understand makes it give up, and a
// pattern that can match the empty text gets no filter at all.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace render::textmate {

class StartFilter {
 public:
  // The filter of a pattern; `usable()` is false when nothing can be ruled out.
  static StartFilter of(std::string_view pattern);

  bool usable() const { return usable_; }

  // Whether a match may begin at byte `p` of `text` (p < size).
  bool may_start(const unsigned char* text, size_t size, size_t p) const {
    unsigned b0 = text[p];
    if (p > 0) {
      unsigned prev = text[p - 1];
      if (prev < 0x80) {
        if (not_after_[prev]) return false;
        if (boundary_ && b0 < 0x80 && word_[prev] == word_[b0]) return false;
      }
    } else if (boundary_ && b0 < 0x80 && !word_[b0]) {
      return false;
    }
    const Table& t = p == 0 || text[p - 1] == '\n' ? line_start_ : anywhere_;
    if (b0 >= 0x80) return caseless_ || t.first[b0];
    b0 = fold(b0);
    if (!t.first[b0]) return false;
    if (t.end1[b0]) return true;
    if (p + 1 >= size) return false;
    unsigned b1 = text[p + 1];
    if (b1 >= 0x80) return true;
    size_t two = b0 * 128 + fold(b1);
    if (!t.deep->pair[two]) return false;
    if (t.deep->end2[two]) return true;
    if (p + 2 >= size) return false;
    unsigned b2 = text[p + 2];
    if (b2 >= 0x80) return true;
    return t.deep->triple[hash3(two, fold(b2))];
  }

 private:
  friend struct FilterBuilder;
  static constexpr size_t kTripleBits = 1 << 13;
  static size_t hash3(size_t two, unsigned b2) { return (two * 131 + b2 * 2654435761u) % kTripleBits; }
  unsigned fold(unsigned b) const { return caseless_ && b >= 'A' && b <= 'Z' ? b + 32 : b; }

  // The first bytes of the matches that may start at a position, and for those not known by their
  // first byte alone (no `end1`), the second and third.
  struct Table {
    std::bitset<256> first;
    std::bitset<256> end1;  // a match may be known by its first byte alone
    struct Deep {
      std::bitset<128 * 128> pair;
      std::bitset<128 * 128> end2;      // a match may be known by its first two bytes
      std::bitset<kTripleBits> triple;  // hashed: a collision only lets a position through
    };
    std::unique_ptr<Deep> deep;
  };

  bool usable_ = false;
  bool caseless_ = false;  // letters compared in lower case, any non-ASCII byte let through
  bool boundary_ = false;  // the pattern begins with \b
  std::bitset<128> not_after_;
  std::bitset<128> word_;
  Table anywhere_;
  Table line_start_;  // at the start of a line, where matches beginning with ^ or \A come in too
};

}  // namespace render::textmate
