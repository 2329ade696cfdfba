// UTF-8 checks shared by the document codec and the text helpers: the scalar sequence reader and validator,
// and the AVX2 validator, which counts line breaks in the same pass. Internal to storage.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "storage/cpu.h"

namespace doc::detail {

struct BreakCounts {
  std::size_t newlines = 0;  // every LF byte, those of CR LF included
  std::size_t crs = 0;       // every CR byte
  std::size_t crlf = 0;      // CR directly followed by LF

  // Breaks that count with LF: plain LF and lone CR.
  std::size_t lf() const { return (newlines - crlf) + (crs - crlf); }
};

// Length of the well-formed UTF-8 sequence at p (1 to 4), or 0 with `bad` set to the length of the
// maximal ill-formed prefix that one replacement character stands for.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, std::size_t& bad);

// Validates [p, end), except that a sequence begun before `stop` may run past it; answers where it
// ended, or null at the first ill-formed byte.
const unsigned char* validate_until(const unsigned char* p, const unsigned char* stop, const unsigned char* end);

// UTF-8 validation 32 bytes at a time (the lookup method of Keiser and Lemire): three table lookups on the
// nibbles of each byte and its predecessor classify every two-byte pair, and the bytes two and three places
// back tell where continuations must stand. The same pass counts LF and CR bytes.

class Utf8Avx2 {
 public:
  VLMT_AVX2 Utf8Avx2()
      : error_(_mm256_setzero_si256()), prev_(_mm256_setzero_si256()), prev_incomplete_(_mm256_setzero_si256()) {}

  // Checks [p, p + n) as the continuation of what came before; only the last call may have n % 32 != 0.
  VLMT_AVX2 void feed(const unsigned char* p, std::size_t n, BreakCounts& counts) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) step(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), counts);
    if (i < n) {
      alignas(32) unsigned char tail[32] = {};  // zeros are ASCII: they end any sequence cut off here
      std::memcpy(tail, p + i, n - i);
      step(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)), counts);
    }
  }

  VLMT_AVX2 bool valid() const {
    __m256i all = _mm256_or_si256(error_, prev_incomplete_);
    return _mm256_testz_si256(all, all);
  }

 private:
  static constexpr char TOO_SHORT = 1 << 0, TOO_LONG = 1 << 1, OVERLONG_3 = 1 << 2, TOO_LARGE = 1 << 3,
                        SURROGATE = 1 << 4, OVERLONG_2 = 1 << 5, TOO_LARGE_1000 = 1 << 6, OVERLONG_4 = 1 << 6,
                        TWO_CONTS = static_cast<char>(1 << 7), CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

  VLMT_AVX2 static __m256i table(char t0, char t1, char t2, char t3, char t4, char t5, char t6, char t7, char t8,
                                 char t9, char t10, char t11, char t12, char t13, char t14, char t15) {
    return _mm256_setr_epi8(t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15, t0, t1, t2, t3, t4,
                            t5, t6, t7, t8, t9, t10, t11, t12, t13, t14, t15);
  }
  VLMT_AVX2 static __m256i high_nibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  }

  VLMT_AVX2 __m256i special_cases(__m256i input, __m256i prev1) const {
    const __m256i byte_1_high = _mm256_shuffle_epi8(
        table(TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TWO_CONTS, TWO_CONTS,
              TWO_CONTS, TWO_CONTS, TOO_SHORT | OVERLONG_2, TOO_SHORT, TOO_SHORT | OVERLONG_3 | SURROGATE,
              TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4),
        high_nibbles(prev1));
    const __m256i byte_1_low = _mm256_shuffle_epi8(
        table(CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4, CARRY | OVERLONG_2, CARRY, CARRY, CARRY | TOO_LARGE,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE, CARRY | TOO_LARGE | TOO_LARGE_1000,
              CARRY | TOO_LARGE | TOO_LARGE_1000),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        table(TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
              TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT),
        high_nibbles(input));
    return _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
  }

  // The input shifted by n bytes, the previous chunk's last bytes coming in at the front.
  template <int n>
  VLMT_AVX2 __m256i prev(__m256i input) const {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev_, input, 0x21), 16 - n);
  }

  VLMT_AVX2 void step(__m256i input, BreakCounts& counts) {
    counts.newlines += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(input, _mm256_set1_epi8('\n'))))));
    counts.crs += static_cast<std::size_t>(
        __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(input, _mm256_set1_epi8('\r'))))));
    if (_mm256_movemask_epi8(input) == 0) {
      error_ = _mm256_or_si256(error_, prev_incomplete_);
      prev_incomplete_ = _mm256_setzero_si256();
    } else {
      const __m256i sc = special_cases(input, prev<1>(input));
      const __m256i third = _mm256_subs_epu8(prev<2>(input), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
      const __m256i fourth = _mm256_subs_epu8(prev<3>(input), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
      const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
      error_ = _mm256_or_si256(error_, _mm256_xor_si256(must23, sc));
      // A chunk that ends inside a sequence: its last byte a lead of 2+, or of 3+ one back, or of 4 two back.
      const __m256i max_value = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF),
                                                 static_cast<char>(0xDF), static_cast<char>(0xBF));
      prev_incomplete_ = _mm256_subs_epu8(input, max_value);
    }
    prev_ = input;
  }

  __m256i error_, prev_, prev_incomplete_;
};

}  // namespace doc::detail
