// The `mdfile` scheme: local images of the preview, each request served on a thread of its own.
#pragma once

#include <string>

#include "shell/shell.h"

void mdfile_protocol(shell::Handle handle, shell::SchemeRequest request, shell::SchemeResponder responder);
void serve_mdfile(const std::string& url_path, const shell::SchemeResponder& responder);
