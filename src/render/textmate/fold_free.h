// Case-insensitive patterns with their character classes taken out of case folding where folding
// cannot change what they match. Oniguruma folds every bracket class of a case-insensitive pattern
// by walking its whole table of case pairs, about 0.06 ms per class and ten times that for one with
// \w; the case-insensitive grammars (CSS and its kin) have hundreds of classes, which made compiling
// them most of a language's first use.
//
// Two kinds of class are wrapped in (?-i:...):
//   - a class of ASCII characters that are not letters (with \d and \s), or the negation of one: no
//     case pair involves them, and a negated class never takes in many-character foldings;
//   - the whole body of a negative look-around that is such a class plus \w: \w holds both sides of
//     every case pair, so folding adds single characters it already has; it also adds the
//     many-character foldings of its letters ("ss" for "ß"), which only matter to a match's length,
//     and a look-around keeps no length: any such string begins and ends with a character of \w.
//     (Positive look-arounds do not come out the same for every letter, so they are left alone.)
// A class with letters (or a negated one with \w), or anything the scan does not read stays as it is, and so
// does any pattern with comments or free spacing.
#pragma once

#include <string>
#include <string_view>

namespace render::textmate {

// The pattern with those classes wrapped; the pattern itself when nothing applies.
std::string without_needless_folding(std::string_view pattern);

}  // namespace render::textmate
