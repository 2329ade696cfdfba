// Markdown to one sanitised HTML fragment: the preview's content and the body of an exported page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "render/hook.h"

namespace render {

// Put before every element id and every in-document link target; the page uses the same prefix.
inline constexpr std::string_view ID_PREFIX = "u-";

// How image sources are treated: the preview points local images at the mdfile scheme, an export inlines them.
struct ImageMode {
  struct Preview {
    std::optional<std::string> base_dir;  // relative image paths resolve against it; none: they resolve nowhere
    bool remote_images = false;           // whether images from other origins stay
  };
  struct Export {
    std::optional<std::string> base_dir;
  };
  std::variant<Preview, Export> value;

  ImageMode(Preview preview) : value(std::move(preview)) {}
  ImageMode(Export export_mode) : value(std::move(export_mode)) {}
  const std::optional<std::string>& base_dir() const;
};

// The whole document as a sanitised fragment; never fails, an empty text gives an empty fragment.
// Code blocks go through the process-wide `Highlighter`.
std::string render(std::string_view markdown, const ImageMode& mode);
// The same with another highlighter hook (tests use a double).
std::string render(std::string_view markdown, const ImageMode& mode, HighlighterHook& highlighter);

// The sanitiser's attribute callback, applied to every attribute that passed the allow-lists and the scheme
// check: none removes the attribute, otherwise the value to write (unchanged or replaced).
std::optional<std::string> filter_attribute(const ImageMode& mode, std::string_view element, std::string_view attribute,
                                            std::string_view value);

// The tokens of a class attribute that `is_allowed_class` accepts, in their order.
std::vector<std::string_view> filter_classes(std::string_view value);
bool is_allowed_class(std::string_view token);

// The self-contained page the HTML export writes: the document rendered for export, images inlined where they
// can be, the style sheet `css` embedded whole.
std::string export_page(std::string_view markdown, std::string_view title, const std::optional<std::string>& base_dir,
                        std::string_view css);

}  // namespace render
