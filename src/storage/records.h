// The JSON forms of the records that live in files, the draft and the settings (their methods are declared
// with the records themselves, in recovery.h and settings.h), and of the line ending inside them. They are
// built from the writer of json_write.h and the reader of json_read.h; the records that only travel between
// the page and the program are commands/page_records.h.
#pragma once

#include <string>
#include <string_view>

#include "json.h"
#include "storage/doc.h"
#include "storage/json_read.h"
#include "storage/json_write.h"
#include "storage/recovery.h"
#include "result.h"
#include "storage/settings.h"

namespace records {

std::string_view eol_to_json(Eol eol);  // the bare name, "lf" or "crlf", as the string's content
Result<Eol, std::string> eol_from_json(const Json& value);
Result<Eol, std::string> eol_from_json_text(std::string_view text);
Status read_eol(const Json& v, Eol& out);

// The records' objects, written where an answer holds them.
void write_draft(Writer& w, const Draft& d);
void write_settings(Writer& w, const Settings& s);

}  // namespace records
