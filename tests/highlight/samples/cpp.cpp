/*
 * A highlighter sample that packs preprocessor lines, a template class, attributes, several
 * literal forms, casts and comments into a few lines.
 */
#include <iostream>
#include "local.h"
#define SQUARE(x) ((x) * (x))
#if defined(DEBUG) && DEBUG > 1
#  pragma once
#endif

namespace vlmt::render {

template <typename T, std::size_t N = 4>
class Buffer final : public Base<T> {
 public:
  explicit Buffer(const T& value) noexcept : value_{value} {}
  ~Buffer() override = default;
  [[nodiscard]] constexpr auto size() const -> std::size_t { return N; }
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  T value_;
  T data_[N];
};

}  // namespace vlmt::render

int main(int argc, char** argv) {
  // The custom delimiter lets plain quotes stand inside: only a closing parenthesis followed by
  // delim and a quote ends the literal.
  auto raw = R"delim(raw "string" with )delim";
  const char* s = "escaped \"quote\" \n";
  std::vector<int> v{1, 2, 3};
  for (auto& x : v) x = SQUARE(x) + 0x10 + 1'000'000 + 3.5f;
  if (argc > 1 && argv[1][0] == '-') return static_cast<int>(v.size());
  std::cout << s << raw << std::endl;
  /* block */ return 0;
}
