// The rendering and export work of the render and export_html commands, run on a blocking-pool thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/page_records.h"
#include "result.h"

namespace commands {

// The preview's HTML: local images through the mdfile scheme, remote ones only when the request allows them.
// An empty folder counts as none.
std::string render_blocking(const RenderRequest& request);

// Builds the standalone page with the document style sheet inline and writes it atomically to the path (made
// absolute against the current folder). The error is the write's display text.
Result<void, std::string> export_html_blocking(std::string_view text, std::string_view title,
                                               const std::optional<std::string>& dir, std::string_view path);

// The text of the page file "markdown.css", which the preview uses too.
std::string_view document_style_sheet();

}  // namespace commands
