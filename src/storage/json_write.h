// Writing JSON: tokens appended straight into one growing buffer, keys in the order given, strings raw UTF-8
// with only the quote, the backslash and characters below U+0020 escaped (32 bytes at a time where the CPU
// has AVX2), numbers in their shortest form that reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace records {

// Appends JSON tokens to a buffer, compact or indented by two spaces per level.
class Writer {
 public:
  explicit Writer(std::string& out, bool indented = false) : out_(out), indented_(indented) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);  // inside an object, before each value
  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void number(double value);  // shortest form that reads back; null when not finite
  void null();
  void raw(std::string_view json);  // an already written value

 private:
  void before_value();
  void newline();
  void open(char bracket);   // an object or array begins
  void close(char bracket);  // the innermost one ends

  std::string& out_;
  bool indented_;
  int depth_ = 0;
  bool first_ = true;       // nothing written yet in the innermost object or array
  bool after_key_ = false;  // the next value completes an entry
};

// A JSON string with the escapes above, appended to `out`.
void append_string(std::string& out, std::string_view text);
// The same without vector instructions, as it runs on CPUs without AVX2.
void append_string_portable(std::string& out, std::string_view text);
// The shortest decimal that reads back to the same double, in plain notation (no exponent), with ".0" on a
// whole number; "null" when not finite.
std::string format_double(double value);

// A buffer with room for a record's long texts (`text_bytes` of them), so a whole document is copied in once.
std::string buffer_for(std::size_t text_bytes);

}  // namespace records
