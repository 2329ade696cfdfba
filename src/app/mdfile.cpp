#include "app/mdfile.h"

#include <system_error>
#include <thread>

#if __has_include("protocol.h")
#include "protocol.h"
#define VLMT_HAVE_PROTOCOL 1
#endif

namespace {

shell::SchemeResponse response(int status, std::string content_type, std::string body) {
  shell::SchemeResponse out;
  out.status = status;
  out.headers = {{"Content-Type", std::move(content_type)},
                 {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Cache-Control", "no-cache"}};
  out.body = std::move(body);
  return out;
}

}  // namespace

void serve_mdfile(const std::string& url_path, const shell::SchemeResponder& responder) {
#ifdef VLMT_HAVE_PROTOCOL
  auto path = render::path_from_url_path(url_path);
  if (!path) {
    responder.respond(response(400, "text/plain", {}));
    return;
  }
  auto answer = protocol::serve_path(*path);
  responder.respond(response(answer.status, std::move(answer.content_type), std::move(answer.body)));
#else
  (void)url_path;  // the image server is not here yet
  responder.respond(response(404, "text/plain", {}));
#endif
}

void mdfile_protocol(shell::Handle, shell::SchemeRequest request, shell::SchemeResponder responder) {
  try {
    std::thread([path = std::move(request.path), responder] { serve_mdfile(path, responder); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: answer at once rather than leave the image waiting.
    responder.respond(response(503, "text/plain", {}));
  }
}
