// Bounding the element nesting of HTML before it reaches the HTML5 parser, whose work grows with the square of
// the depth. The result goes through the sanitiser like any other HTML, so these edits only need to keep
// ordinary documents as they are, not to be exact.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace render {

inline constexpr size_t max_html_depth = 512;

bool is_void_element(std::string_view name);

// The HTML with every start tag dropped that would open an element deeper than `max_html_depth`, and every
// formatting element's start tag dropped when a block closes around it before its own end tag: the parser
// would otherwise re-open it again and again in each following block, which a hostile document can grow
// without bound.
std::string bound_nesting(std::string_view html);

struct Bounder;

// The scan of `bound_nesting` over a text that grows at its end: tells where everything written so far is
// closed again, so that what follows can be parsed on its own.
class NestingScan {
 public:
  NestingScan();
  ~NestingScan();
  NestingScan(const NestingScan&) = delete;
  NestingScan& operator=(const NestingScan&) = delete;

  // Starts again on a new text.
  void reset();
  // Scans what `html` holds beyond the previous call's text, which it must begin with.
  void scan(std::string_view html);
  // No element is open and no tag, comment or raw text runs on.
  bool closed() const;
  // A tag, comment or raw text runs on to the end of the text: the scan can tell nothing more.
  bool stopped() const;
  // The text scanned last, bounded as `bound_nesting` bounds it.
  std::string bounded() const;

 private:
  std::unique_ptr<Bounder> bounder_;
};

}  // namespace render
