// Document files: their bytes to the in-memory text (UTF-8, LF, no byte-order mark) and back, the error
// type of every file operation with its Russian display texts, the content fingerprint, and the one atomic
// writer through which every file the program writes goes. Defined by concern: codec.cpp (decode, encode, the
// fingerprint), utf8.cpp, doc_error.cpp (errno values and display texts), atomic_file.cpp and doc.cpp (reads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "result.h"

// The line ending a document is written back with.
enum class Eol { lf, crlf };

struct Decoded {
  std::string text;  // every line break as LF, no leading byte-order mark
  Eol eol = Eol::lf;
  bool mixed = false;  // CR LF breaks occurred together with other breaks
  bool bom = false;    // a byte-order mark was removed from the front
};

// The two failures that the file layer raises itself rather than the operating system.
enum class IoFault {
  WriteZero,  // a write accepted no bytes
  NulInPath,  // a path holds a NUL byte, which the system cannot be given
};

struct DocError {
  enum Kind { NotFound, NotAFile, TooLarge, NotUtf8, ReadOnly, Other };

  Kind kind = Other;
  std::uint64_t size = 0;  // TooLarge: the file's size in bytes
  std::string text;        // Other: the message, shown unchanged

  DocError(Kind kind = Other, std::uint64_t size = 0, std::string text = {})
      : kind(kind), size(size), text(std::move(text)) {}

  static DocError too_large(std::uint64_t size) { return {TooLarge, size, {}}; }
  static DocError other(std::string text) { return {Other, 0, std::move(text)}; }

  // Maps an errno value: ENOENT to NotFound; EACCES, EPERM, EROFS to ReadOnly; every other one to Other
  // with the system's description followed by " (os error N)".
  static DocError from_io(int os_error);
  static DocError from_io(IoFault fault);

  // The display text that reaches the user.
  std::string message() const;

  bool operator==(const DocError&) const = default;
};

template <class T>
using DocResult = Result<T, DocError>;

namespace doc {

inline constexpr std::uint64_t max_size = 20 * 1024 * 1024;

// Reads the document at `path`: metadata (following links), regular file, size limit, whole read, decode.
DocResult<Decoded> read(const std::filesystem::path& path);

// File bytes to text; the only failure is NotUtf8.
DocResult<Decoded> decode(std::string_view bytes);

// In-memory text to the bytes to write, with the given line ending and an optional byte-order mark.
std::string encode(std::string_view text, Eol eol, bool bom);

// 64-bit FNV-1a of the text's bytes as 16 lower-case hexadecimal digits.
std::string text_hash(std::string_view text);

// Replaces the file's whole content through a flushed temporary file in the same folder and one rename.
// A symbolic link is written through; the replaced file keeps its permission bits.
DocResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Helpers shared by the settings and draft files.

// The whole content of a file, with no size limit or decoding; failures through DocError::from_io.
DocResult<std::string> read_bytes(const std::filesystem::path& path);

// Creates the folder and every missing folder above it with mode 0777 (less the file-creation mask);
// an existing folder is fine.
DocResult<void> make_folders(const std::filesystem::path& folder);

// The text with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

namespace detail {
// Whether the path holds a NUL byte, which the system cannot be given (IoFault::NulInPath).
inline bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

// `decode` and `encode` without vector instructions, as they run on CPUs without AVX2.
DocResult<Decoded> decode_portable(std::string_view bytes);
std::string encode_portable(std::string_view text, Eol eol, bool bom);
}  // namespace detail

}  // namespace doc
