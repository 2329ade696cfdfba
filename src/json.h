// The one name of the JSON value type across the program: the records' forms, the command arguments and
// answers, the shell's messages. Only the declaration: a file that builds or reads values includes
// <nlohmann/json.hpp> as well.
#pragma once

#include <nlohmann/json_fwd.hpp>

using Json = nlohmann::json;
