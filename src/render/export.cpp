// The self-contained page of the HTML export.
#include "render/render.h"
#include "render/text.h"

namespace render {

// The title is plain text and gets escaped. The body is already HTML and the CSS goes in verbatim,
// so the CSS must not contain a closing style tag.
std::string export_page(std::string_view markdown, std::string_view title, const std::optional<std::string>& base_dir,
                        std::string_view css) {
  std::string body = render(markdown, ImageMode::Export{base_dir});
  std::string page;
  // The 512 bytes cover the fixed markup and a title of ordinary length; a longer one makes the
  // string grow.
  page.reserve(css.size() + body.size() + 512);
  page += "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>";
  text::escape_html(page, title);
  page += "</title>\n<style>\n";
  page += css;
  page += "\n</style>\n</head>\n<body class=\"export\">\n<article class=\"markdown-body\">\n";
  page += body;
  page += "</article>\n</body>\n</html>\n";
  return page;
}

}  // namespace render
