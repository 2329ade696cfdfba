// The sanitiser alone, over arbitrary HTML in every image mode: nothing a script could run from survives, the
// text stays text when the result is parsed again, and a stretch that `sanitize_closed` accepts is cleaned as
// the whole is and lets what follows it be cleaned on its own.
//
// Input: one byte choosing the image mode, two bytes placing a cut, then the HTML.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/render.h"
#include "render/sanitize.h"
#include "judge.h"

namespace {

render::ImageMode mode_of(unsigned choice) {
  switch (choice % 4) {
    case 0: return render::ImageMode::Preview{"/doc", false};
    case 1: return render::ImageMode::Preview{"/doc", true};
    case 2: return render::ImageMode::Preview{std::nullopt, false};
    default: return render::ImageMode::Export{std::nullopt};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const render::ImageMode mode = mode_of(data[0]);
  std::string_view html(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t cut = (std::size_t(data[1]) << 8 | data[2]) % (html.size() + 1);

  std::string clean = render::sanitize(html, mode);
  std::string surface = fuzz::script_surface(clean);
  fuzz::check(surface.empty(), "the sanitised HTML holds a script surface", surface + "\n" + clean);
  fuzz::check(fuzz::text_of(render::sanitize(clean, mode)) == fuzz::text_of(clean),
              "the sanitised HTML's text changes when it is parsed again", clean);

  if (auto closed = render::sanitize_closed(html, mode)) {
    fuzz::check(*closed == clean, "sanitize_closed differs from sanitize", *closed + "\n" + clean);
  }
  std::string_view head = html.substr(0, cut), rest = html.substr(cut);
  if (auto closed = render::sanitize_closed(head, mode)) {
    std::string apart = *closed + render::sanitize(rest, mode);
    fuzz::check(apart == clean, "what follows a closed stretch is cleaned differently on its own",
                "apart:\n" + apart + "\nwhole:\n" + clean);
  }
  return 0;
}
