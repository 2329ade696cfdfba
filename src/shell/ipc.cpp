// Commands from the page (the `ipc` script-message handler with reply), their answers, and events to the page.
//
// A message is the request object itself or its JSON text. A large request (a whole document to save) is not
// posted as it is: turning it into a message would hold the main loop for as long as it takes to copy and
// convert every character. The page sends its JSON text as the body of a request to the `ipc` scheme, which
// arrives as plain bytes and is answered at once with a ticket; the text is read without holding the main
// loop and parsed on a worker meanwhile, and the page posts the ticket as its message. The page posts nothing
// else until the ticket is back, and a message that comes while an earlier one is still being parsed waits
// for it, so the commands see the requests in the order the page made them. A large answer is kept here and
// the message answered with its number; the page fetches it from the `ipc` scheme, whose response streams
// the text without a copy.
//
// A request or an answer whose bulk is one long string (a document) crosses in the split form of
// json_text.h: the string's characters go as they are, so the page neither writes nor reads a JSON-escaped
// copy of them, and this side neither unescapes nor validates them character by character as JSON.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>

#include <libsoup/soup.h>

#include "shell/core.h"
#include "shell/json_text.h"
#include "shell/runtime.h"

namespace shell {

struct Reply::State {
  Core* core = nullptr;
  WebKitScriptMessageReply* reply = nullptr;  // touched on the main thread only
  WebKitWebView* view = nullptr;              // a reference, for a fresh script context
  // The message's own script context, usable only while the message handler runs (synchronous answers).
  JSCContext* sync_context = nullptr;
  std::atomic<bool> answered{false};

  ~State();
};

namespace {

// Requests and answers of this size or more take the ways for large messages.
constexpr std::size_t large_message = 64 * 1024;
// How deep requests and answers may nest.
constexpr int max_depth = 256;
constexpr std::string_view ipc_scheme = "ipc";

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool on_app_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  std::string prefix = std::string(app_origin) + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// The type of a body in the split form; the page reads the type to tell it from plain JSON text.
constexpr std::string_view split_type = "application/x-split-json; charset=utf-8";

// The response to an `ipc` request: the answer's JSON text (or its split form), or the error text.
void finish_ipc(WebKitURISchemeRequest* request, int status, std::string text, bool split = false) {
  SchemeResponse response;
  response.status = status;
  std::string type = split ? std::string(split_type)
                     : status == 200 ? "application/json; charset=utf-8" : "text/plain; charset=utf-8";
  response.headers = {{"Content-Type", std::move(type)},
                      {"Access-Control-Allow-Origin", std::string(app_origin)},
                      {"Cache-Control", "no-store"}};
  response.body = std::move(text);
  finish_scheme_request(request, std::move(response));
}

// Large answers waiting for the page to fetch them, by number; main thread only. A page that never comes for
// one (it was reloaded in between) leaves it here, so only the latest few are kept.
constexpr std::size_t kept_answers = 16;

// An answer on its way: its JSON text, or for a large one whose bulk is one string, its split form.
struct AnswerText {
  std::string text;
  bool split = false;
};

std::map<std::uint64_t, AnswerText> g_answers;
std::uint64_t g_last_answer = 0;

struct Delivery {
  std::shared_ptr<Reply::State> state;
  AnswerText answer;
};

// The answer as the page receives it: its JSON text, or for a large one or one in the split form the number
// it is kept under, for the page to fetch.
JSCValue* answer_value(JSCContext* context, AnswerText answer) {
  if (!answer.split && answer.text.size() < large_message) return jsc_value_new_string(context, answer.text.c_str());
  std::uint64_t number = ++g_last_answer;
  g_answers.emplace(number, std::move(answer));
  while (g_answers.size() > kept_answers) g_answers.erase(g_answers.begin());
  return jsc_value_new_number(context, static_cast<double>(number));
}

void deliver(std::shared_ptr<Reply::State> state, bool ok, AnswerText answer) {
  if (!ok) {
    webkit_script_message_reply_return_error_message(state->reply, answer.text.c_str());
    return;
  }
  if (state->sync_context) {
    JSCValue* value = answer_value(state->sync_context, std::move(answer));
    webkit_script_message_reply_return_value(state->reply, value);
    g_object_unref(value);
    return;
  }
  // Later answers need a context that WebKit considers current: take the one of a trivial evaluation.
  auto* delivery = new Delivery{std::move(state), std::move(answer)};
  webkit_web_view_evaluate_javascript(
      delivery->state->view, "0", 1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
        GError* error = nullptr;
        JSCValue* anchor = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!anchor) {
          webkit_script_message_reply_return_error_message(delivery->state->reply,
                                                           error ? error->message : "page unavailable");
          if (error) g_error_free(error);
          return;
        }
        JSCValue* value = answer_value(jsc_value_get_context(anchor), std::move(delivery->answer));
        webkit_script_message_reply_return_value(delivery->state->reply, value);
        g_object_unref(value);
        g_object_unref(anchor);
      },
      delivery);
}

// A long string is lifted out of a large answer here, on the thread that answers, never on the main loop.
constexpr std::size_t split_string = 16 * 1024;

// Hands an answer to the main loop, for the page; a request is answered once only.
void send(const std::shared_ptr<Reply::State>& state, bool ok, AnswerText out) {
  if (!state || state->answered.exchange(true)) return;
  on_main([state, ok, out = std::move(out)]() mutable { deliver(state, ok, std::move(out)); });
}

void answer(const std::shared_ptr<Reply::State>& state, bool ok, std::string text) {
  if (!state || state->answered.load()) return;
  AnswerText out;
  if (ok && text.size() >= large_message) {
    if (std::optional<std::string> form = split_long_string(text, split_string, max_depth)) {
      std::string().swap(text);
      out.text = std::move(*form);
      out.split = true;
    }
  }
  if (!out.split) out.text = std::move(text);
  send(state, ok, std::move(out));
}

// The page posts its request as a plain object; WebKit hands it over as a script value. Reading it straight
// into JSON values spares writing and re-parsing the text of a large argument. Properties holding
// `undefined` or a function are left out and numbers follow JSON's forms, as JSON.stringify would have it.

bool to_json(JSCValue* value, Json& out, int depth) {
  if (depth > max_depth) return false;
  if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) {
    out = nullptr;
  } else if (jsc_value_is_boolean(value)) {
    out = jsc_value_to_boolean(value) != FALSE;
  } else if (jsc_value_is_number(value)) {
    double d = jsc_value_to_double(value);
    if (!std::isfinite(d)) {
      out = nullptr;
    } else if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
      out = static_cast<std::int64_t>(d);
    } else {
      out = d;
    }
  } else if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = std::string(text);
    g_free(text);
  } else if (jsc_value_is_array(value)) {
    out = Json::array();
    JSCValue* length_value = jsc_value_object_get_property(value, "length");
    auto length = static_cast<guint>(jsc_value_to_int32(length_value));
    g_object_unref(length_value);
    for (guint i = 0; i < length; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(value, i);
      Json element;
      bool ok = to_json(item, element, depth + 1);
      g_object_unref(item);
      if (!ok) return false;
      out.push_back(std::move(element));
    }
  } else if (jsc_value_is_object(value) && !jsc_value_is_function(value)) {
    out = Json::object();
    gchar** names = jsc_value_object_enumerate_properties(value);
    bool ok = true;
    for (gchar** name = names; ok && name && *name; ++name) {
      JSCValue* item = jsc_value_object_get_property(value, *name);
      if (!jsc_value_is_undefined(item) && !jsc_value_is_function(item)) {
        Json element;
        ok = to_json(item, element, depth + 1);
        out[*name] = std::move(element);
      }
      g_object_unref(item);
    }
    g_strfreev(names);
    return ok;
  } else {
    return false;
  }
  return true;
}

// A request's JSON text, nested no deeper than a posted object may be. Nothing when it is not JSON.
std::optional<Json> parse_request(std::string_view text) { return parse_json_text(text, max_depth); }

// One request from the page on its way to the commands: read (or refused) on arrival, or, while its text is
// parsed on a worker, not yet.
struct Incoming {
  std::shared_ptr<Reply::State> state;  // none while it waits for the message with its ticket
  bool read = false;
  std::optional<Json> request;  // nothing: not a valid request
};

// The requests of one window that wait behind one still being parsed; main thread only.
struct Inbox {
  Core* core;
  std::string label;
  std::deque<std::shared_ptr<Incoming>> waiting;
  std::map<std::uint64_t, std::shared_ptr<Incoming>> uploads;  // by ticket, until their message comes
  std::uint64_t last_ticket = 0;
};

std::map<std::string, std::shared_ptr<Inbox>> g_inboxes;  // by window label; main thread only

std::shared_ptr<Inbox> inbox_of(Core& core, const std::string& label) {
  std::shared_ptr<Inbox>& inbox = g_inboxes[label];
  if (!inbox) inbox = std::make_shared<Inbox>(Inbox{&core, label, {}, {}, 0});
  return inbox;
}

void dispatch(Core& core, WindowState& window, Incoming& incoming) {
  std::optional<Json>& request = incoming.request;
  Reply reply(incoming.state);
  if (!request || !request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
    reply.error("invalid command message");
    return;
  }
  Invoke invoke{(*request)["cmd"].get<std::string>(),
                request->contains("args") ? std::move((*request)["args"]) : Json::object(),
                Webview{&core, window.label}, std::move(reply)};
  if (invoke.cmd.rfind("shell:", 0) == 0) {
    handle_shell_command(core, window, invoke);
  } else if (!core.builder.invoke_handler || !core.builder.invoke_handler(core.handle(), invoke)) {
    invoke.reply.error("Command " + invoke.cmd + " not found");
  }
}

// Hands every read request at the head of the queue to the commands, in order.
void drain(Inbox& inbox) {
  while (!inbox.waiting.empty() && inbox.waiting.front()->read) {
    std::shared_ptr<Incoming> incoming = std::move(inbox.waiting.front());
    inbox.waiting.pop_front();
    WindowState* window = inbox.core->window(inbox.label);
    if (!window || !on_app_origin(window->webview)) {
      Reply(incoming->state).error("origin not allowed");
      continue;
    }
    dispatch(*inbox.core, *window, *incoming);
  }
}

// Parses the text of an upload (JSON text or the split form) on a worker; then the requests that wait for
// it may go on.
void parse_later(std::shared_ptr<Inbox> inbox, std::shared_ptr<Incoming> upload, std::string text, bool split) {
  Runtime::global().spawn([inbox, upload, text = std::move(text), split]() mutable {
    std::optional<Json> request = split ? join_long_string(std::move(text), max_depth) : parse_request(text);
    std::string().swap(text);
    on_main([inbox, upload, request = std::move(request)]() mutable {
      upload->request = std::move(request);
      upload->read = true;
      drain(*inbox);
    });
  });
}

// The body of an upload, read chunk by chunk with the stream's own asynchronous reads, so that the main loop
// never waits for the whole of it, into room made once.
struct BodyRead {
  std::shared_ptr<Inbox> inbox;
  std::shared_ptr<Incoming> upload;
  GInputStream* body;
  bool split;
  std::string text;
  std::size_t used = 0;
};

constexpr gsize read_chunk = 1 << 20;

void read_next(BodyRead* read) {
  read->text.resize(read->used + read_chunk);
  g_input_stream_read_async(
      read->body, read->text.data() + read->used, read_chunk, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* stream, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<BodyRead*>(data);
        gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
        if (got > 0) {
          read->used += static_cast<std::size_t>(got);
          read_next(read);
          return;
        }
        std::unique_ptr<BodyRead> done(read);
        g_object_unref(done->body);
        done->text.resize(got == 0 ? done->used : 0);  // a failed read leaves no valid request
        parse_later(std::move(done->inbox), std::move(done->upload), std::move(done->text), done->split);
      },
      read);
}

// The upload a message names by its ticket (the message's only property), taken out of the waiting ones.
std::shared_ptr<Incoming> claim_upload(Inbox& inbox, JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return nullptr;
  gchar** names = jsc_value_object_enumerate_properties(message);
  bool only_ticket = names && names[0] && std::strcmp(names[0], "ticket") == 0 && !names[1];
  g_strfreev(names);
  if (!only_ticket) return nullptr;
  JSCValue* ticket = jsc_value_object_get_property(message, "ticket");
  double number = jsc_value_is_number(ticket) ? jsc_value_to_double(ticket) : -1;
  g_object_unref(ticket);
  auto found = inbox.uploads.find(static_cast<std::uint64_t>(number < 0 ? 0 : number));
  if (found == inbox.uploads.end()) return nullptr;
  std::shared_ptr<Incoming> upload = std::move(found->second);
  inbox.uploads.erase(found);
  return upload;
}

struct MessageContext {
  Core* core;
  std::string label;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  Core& core = *ctx->core;
  WindowState* window = core.window(ctx->label);
  // Only the app's own page may call; a page of any other origin never reaches the program.
  if (!window || !on_app_origin(window->webview)) {
    webkit_script_message_reply_return_error_message(reply, "origin not allowed");
    return TRUE;
  }
  std::shared_ptr<Inbox> inbox = inbox_of(core, ctx->label);
  std::shared_ptr<Incoming> incoming = claim_upload(*inbox, message);
  if (!incoming) {
    incoming = std::make_shared<Incoming>();
    if (jsc_value_is_string(message)) {
      char* text = jsc_value_to_string(message);
      incoming->request = parse_request(text);
      g_free(text);
    } else {
      Json request;
      if (to_json(message, request, 0)) incoming->request = std::move(request);
    }
    incoming->read = true;
  }
  incoming->state = std::make_shared<Reply::State>();
  incoming->state->core = &core;
  incoming->state->reply = webkit_script_message_reply_ref(reply);
  incoming->state->view = WEBKIT_WEB_VIEW(g_object_ref(window->webview));
  if (!inbox->waiting.empty() || !incoming->read) {
    inbox->waiting.push_back(std::move(incoming));
    drain(*inbox);
    return TRUE;
  }
  // Nothing waits before it: run it now, while the message's own script context can carry a quick answer.
  incoming->state->sync_context = jsc_value_get_context(message);
  dispatch(core, *window, *incoming);
  incoming->state->sync_context = nullptr;
  return TRUE;
}

// The `ipc` scheme: POST / carries a large request as its JSON text, POST /split in the split form, each
// answered with its ticket; GET /answer/<n> takes a large answer.
void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  Core& core = *static_cast<Core*>(data);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowState* window = nullptr;
  for (auto& [label, state] : core.windows) {
    if (state->webview == view) window = state.get();
  }
  const char* origin = nullptr;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    origin = soup_message_headers_get_one(headers, "Origin");
  }
  if (!window || !on_app_origin(view) || (origin && std::string_view(origin) != app_origin)) {
    finish_ipc(request, 403, "origin not allowed");
    return;
  }
  const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method = raw_method ? raw_method : "GET";
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "";
  constexpr std::string_view answer_path = "/answer/";
  if (method == "GET" && path.substr(0, answer_path.size()) == answer_path) {
    std::uint64_t number = std::strtoull(std::string(path.substr(answer_path.size())).c_str(), nullptr, 10);
    auto kept = g_answers.find(number);
    if (kept == g_answers.end()) {
      finish_ipc(request, 404, "no such answer");
      return;
    }
    AnswerText kept_answer = std::move(kept->second);
    g_answers.erase(kept);
    finish_ipc(request, 200, std::move(kept_answer.text), kept_answer.split);
    return;
  }
  bool split = path == "/split";
  if (method != "POST" || (path != "/" && !path.empty() && !split)) {
    finish_ipc(request, 404, "not found");
    return;
  }
  std::shared_ptr<Inbox> inbox = inbox_of(core, window->label);
  auto upload = std::make_shared<Incoming>();
  std::uint64_t ticket = ++inbox->last_ticket;
  inbox->uploads.emplace(ticket, upload);
  // A page that went away before posting its ticket leaves its upload here: keep only the latest few.
  while (inbox->uploads.size() > kept_answers) inbox->uploads.erase(inbox->uploads.begin());
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    auto* read = new BodyRead{inbox, upload, body, split, {}, 0};
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      goffset length = soup_message_headers_get_content_length(headers);
      if (length > 0) read->text.reserve(static_cast<std::size_t>(length) + read_chunk);
    }
    read_next(read);
  } else {
    parse_later(inbox, upload, std::string(), split);
  }
  finish_ipc(request, 200, std::to_string(ticket));
}

}  // namespace

Reply::State::~State() {
  WebKitScriptMessageReply* r = reply;
  WebKitWebView* v = view;
  bool done = answered.load();
  on_main([r, v, done] {
    if (!done) webkit_script_message_reply_return_error_message(r, "the command ended without an answer");
    webkit_script_message_reply_unref(r);
    g_object_unref(v);
  });
}

void register_ipc_scheme(Core& core) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.context);
  std::string name(ipc_scheme);
  webkit_web_context_register_uri_scheme(core.context, name.c_str(), serve_ipc, &core, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
}

void Reply::ok(const Json& value) const { answer(state_, true, dump(value)); }
void Reply::ok_text(std::string json_text) const { answer(state_, true, std::move(json_text)); }
void Reply::ok_split(std::string form) const { send(state_, true, AnswerText{std::move(form), true}); }
void Reply::error(std::string text) const { answer(state_, false, std::move(text)); }

void install_page_interface(Core& core, WindowState& window, WebKitUserContentManager* manager) {
  std::string source = page_interface_script();
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", nullptr);
  g_signal_connect_data(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                        new MessageContext{&core, window.label},
                        [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); },
                        GConnectFlags(0));
}

bool emit(Handle handle, std::string_view event, const Json& payload) {
  return emit_text(handle, event, dump(payload));
}

bool emit_text(Handle handle, std::string_view event, std::string payload_json) {
  Core* core = handle.core();
  std::string script = "window.__shell&&window.__shell.__emit(" + dump(Json(std::string(event))) + "," +
                       payload_json + ")";
  on_main([core, script = std::move(script)] {
    for (auto& [label, window] : core->windows) {
      if (!on_app_origin(window->webview)) continue;
      webkit_web_view_evaluate_javascript(window->webview, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return true;
}

}  // namespace shell
