/*
 * Each request gets a detached thread, which asks protocol::serve_url_path for the answer and
 * passes its status, headers and body on through the responder.
 */
#include "app/mdfile.h"

#include <system_error>
#include <thread>

#include "protocol.h"

void serve_mdfile(const std::string& url_path, const shell::SchemeResponder& responder) {
  protocol::Response answer = protocol::serve_url_path(url_path);
  shell::SchemeResponse response;
  response.status = answer.status;
  response.headers = std::move(answer.headers);
  response.body = std::move(answer.body);
  responder.respond(std::move(response));
}

void mdfile_protocol(shell::Handle, shell::SchemeRequest request, shell::SchemeResponder responder) {
  try {
    // The path is moved in, but the responder is copied, because the catch below still needs it
    // when the thread cannot start.
    std::thread([path = std::move(request.path), responder] { serve_mdfile(path, responder); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: answer at once rather than leave the image waiting.
    shell::SchemeResponse busy;
    busy.status = 503;
    busy.headers = {{"Content-Type", "text/plain"}};
    responder.respond(std::move(busy));
  }
}
