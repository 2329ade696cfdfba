// The whole renderer, Markdown to the sanitised fragment, in every image mode. The fragment must hold nothing a
// script could run from (judged by a deny-list of its own on a parse of the output), must be exactly what the
// sanitiser makes of the writer's unfiltered form, and must hold the same text when parsed and cleaned again.
//
// Input: one byte choosing the image mode, then the document.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "render/highlight.h"
#include "render/markdown.h"
#include "render/render.h"
#include "render/sanitize.h"
#include "judge.h"

namespace {

// A document folder with images for the relative references of the seeds: an export inlines them. It is made once,
// whole, under a fixed name (the fuzzing processes share it).
const std::string& image_folder() {
  static const std::string folder = [] {
    const std::string name = "/tmp/vlmt-fuzz-render";
    namespace fs = std::filesystem;
    if (fs::exists(fs::path(name) / "complete")) return name;
    char temp[] = "/tmp/vlmt-fuzz-render-new-XXXXXX";
    if (!::mkdtemp(temp)) fuzz::fault("no scratch folder");
    fs::path made = temp;
    auto put = [&](const char* file, std::string_view bytes) {
      std::ofstream(made / file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    put("a.png", std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    put("b c.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\"><script>alert(2)</script></svg>");
    put("note.txt", "not an image");
    fs::create_directory(made / "sub");
    put("sub/d.gif", "GIF89a");
    put("complete", "");
    ::chmod(temp, 0755);
    std::error_code ignored;
    if (::rename(temp, name.c_str()) != 0) fs::remove_all(made, ignored);  // another process made it first
    return name;
  }();
  return folder;
}

render::ImageMode mode_of(unsigned choice) {
  switch (choice % 5) {
    case 0: return render::ImageMode::Preview{image_folder(), false};
    case 1: return render::ImageMode::Preview{image_folder(), true};
    case 2: return render::ImageMode::Preview{std::nullopt, false};
    case 3: return render::ImageMode::Export{image_folder()};
    default: return render::ImageMode::Export{std::nullopt};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const render::ImageMode mode = mode_of(data[0]);
  std::string_view markdown(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string html = render::render(markdown, mode);
  std::string surface = fuzz::script_surface(html);
  fuzz::check(surface.empty(), "the rendered fragment holds a script surface", surface + "\n" + html);

  if (!markdown.empty()) {
    render::Highlighter highlighter;
    render::Written raw = render::write_markdown(markdown, mode, highlighter, true);
    render::replace_alert_titles(raw.html);
    std::string whole = render::sanitize(raw.html, mode);
    fuzz::check(whole == html, "the fragment is not what the sanitiser makes of the unfiltered form",
                "fragment:\n" + html + "\nsanitised whole:\n" + whole);
  }

  // Nothing that was written as text turns into markup when the fragment is parsed again.
  std::string again = render::sanitize(html, mode);
  fuzz::check(fuzz::text_of(again) == fuzz::text_of(html), "the fragment's text changes when it is parsed again",
              html);
  return 0;
}
