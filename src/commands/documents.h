// The document commands' file work and the parts of a document path that the answers carry.
#pragma once

#include <string>
#include <string_view>

#include "commands/commands.h"
#include "storage/doc.h"
#include "commands/page_records.h"
#include "result.h"

namespace commands {

// The last component of an absolute path when it is a normal name, and its parent folder, as text; the empty
// text when there is none.
std::string name_of(std::string_view absolute);
std::string dir_of(std::string_view absolute);

// Reads the document (on a blocking-pool thread): the answer of open_file and read_file, or the error text.
Result<OpenResult, std::string> read_file_blocking(std::string_view path);

// read_file_blocking on the pool, waited for by the calling task.
Result<OpenResult, std::string> load_doc_async(std::string_view path);

// Encodes the text and writes it atomically (on a blocking-pool thread).
DocResult<void> save_file_blocking(const std::string& absolute, std::string_view text, Eol eol, bool bom);

}  // namespace commands
