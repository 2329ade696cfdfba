// URL schemes: `app`, which serves the embedded page files under their policy, and the program's own schemes,
// whose handlers may answer later from any thread.
#include <libsoup/soup.h>

#include <cstring>

#include "shell/core.h"

namespace shell {

// Shared by the copies of one responder. When the last reference goes, the destructor hands the
// request to the main thread, which fails it if nobody answered and then drops the reference taken
// in serve_custom.
struct SchemeResponder::State {
  WebKitURISchemeRequest* request = nullptr;  // touched on the main thread only
  std::atomic<bool> answered{false};

  ~State() {
    // Copied into locals because the lambda may run later on the main loop, when this object is
    // already gone.
    WebKitURISchemeRequest* r = request;
    bool done = answered.load();
    on_main([r, done] {
      if (!done) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no response");
        webkit_uri_scheme_request_finish_error(r, error);
        g_error_free(error);
      }
      g_object_unref(r);
    });
  }
};

namespace {

const char* reason_phrase(int status) {
  const char* phrase = soup_status_get_phrase(static_cast<guint>(status));
  return phrase ? phrase : "";
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The stream reads straight from this heap string without copying it, so the string must outlive
  // this function. The stream's own destroy callback is empty; the object data attached below does
  // the deleting.
  auto* body = new std::string(std::move(response.body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
  // The bytes live as long as the stream.
  g_object_set_data_full(G_OBJECT(stream), "vlmt-body", body, [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(out, static_cast<guint>(response.status), reason_phrase(response.status));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      // WebKit takes the content type through a setter of its own; the header is still appended to
      // the list with the others.
      webkit_uri_scheme_response_set_content_type(out, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out);
  g_object_unref(out);
  g_object_unref(stream);
}

namespace {

// Matches the end of the key with case: "/lib/a.mjs" gives the JavaScript type, "/A.PNG" falls
// through to the last line. serve_app also sends nosniff, so a new kind of page file needs its
// entry here.
std::string content_type(std::string_view key) {
  auto ends = [&](std::string_view suffix) {
    return key.size() >= suffix.size() && key.substr(key.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// Answers within the callback itself, so it needs no SchemeResponder and no extra reference to the
// request.
void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  Core& core = *static_cast<Core*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // Brings the path to the form of the asset keys: an empty path or "/" becomes "/index.html", and
  // "a.js" becomes "/a.js".
  std::string key = raw_path && *raw_path ? raw_path : "/";
  if (key == "/") key = "/index.html";
  if (key[0] != '/') key.insert(0, "/");
  std::string host;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    if (const char* h = g_uri_get_host(uri)) host = h;
    g_uri_unref(uri);
  }
  SchemeResponse response;
  std::optional<std::string> bytes;
  // The bytes stay empty for a foreign host, a missing provider or an unknown key, and the three
  // cases end in the same 404.
  if (host == app_host && core.config.assets.get) bytes = core.config.assets.get(key);
  if (bytes) {
    response.headers.emplace_back("Content-Type", content_type(key));
    if (core.config.assets.policy) {
      response.headers.emplace_back("Content-Security-Policy", core.config.assets.policy(key));
    }
    response.body = std::move(*bytes);
  } else {
    response.status = 404;
    response.headers.emplace_back("Content-Type", "text/plain");
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  finish_scheme_request(request, std::move(response));
}

// The callback data of one registered scheme. It is registered without a destroy function and
// stays allocated; the core pointer holds because the Core lives until the process ends.
struct CustomScheme {
  Core* core;
  SchemeHandler handler;
};

void serve_custom(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<CustomScheme*>(data);
  SchemeRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  // The path as it stands in the URI, still percent-encoded.
  if (GUri* uri = g_uri_parse(req.uri.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
    req.path = g_uri_get_path(uri);
    g_uri_unref(uri);
  } else if (const char* path = webkit_uri_scheme_request_get_path(request)) {
    req.path = path;
  }
  if (req.path.empty()) req.path = "/";
  auto state = std::make_shared<SchemeResponder::State>();
  // The extra reference keeps the request alive after this callback returns, since the handler may
  // answer much later; the destructor of State releases it.
  state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  scheme->handler(scheme->core->handle(), std::move(req), SchemeResponder(state));
}

}  // namespace

void SchemeResponder::respond(SchemeResponse response) const {
  // The atomic exchange lets one caller through: the first gets false and goes on, a later or
  // simultaneous one gets true and returns without effect.
  if (!state_ || state_->answered.exchange(true)) return;
  // The captured state keeps the request referenced until the main thread has finished it. Since
  // answered is already set, the destructor then only releases the request.
  on_main([state = state_, response = std::move(response)]() mutable {
    finish_scheme_request(state->request, std::move(response));
  });
}

// build calls this before a webview exists. The app scheme is marked both secure and CORS-enabled,
// the program's own schemes only secure.
void register_schemes(Core& core) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.context);
  webkit_web_context_register_uri_scheme(core.context, std::string(app_scheme).c_str(), serve_app, &core, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());
  for (auto& [name, handler] : core.builder.schemes) {
    webkit_web_context_register_uri_scheme(core.context, name.c_str(), serve_custom,
                                           new CustomScheme{&core, handler}, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  }
  register_ipc_scheme(core);
}

}  // namespace shell
