// Commands from the page (the `ipc` script-message handler with reply), their answers, and events to the page.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "shell/core.h"

namespace shell {

struct Reply::State {
  Core* core = nullptr;
  WebKitScriptMessageReply* reply = nullptr;  // touched on the main thread only
  WebKitWebView* view = nullptr;              // a reference, for a fresh script context
  // The message's own script context, usable only while the message handler runs (synchronous answers).
  JSCContext* sync_context = nullptr;
  std::atomic<bool> answered{false};

  ~State() {
    WebKitScriptMessageReply* r = reply;
    WebKitWebView* v = view;
    bool done = answered.load();
    on_main([r, v, done] {
      if (!done) webkit_script_message_reply_return_error_message(r, "the command ended without an answer");
      webkit_script_message_reply_unref(r);
      g_object_unref(v);
    });
  }
};

namespace {

struct Delivery {
  std::shared_ptr<Reply::State> state;
  std::string text;
};

void deliver(std::shared_ptr<Reply::State> state, bool ok, std::string text) {
  if (!ok) {
    webkit_script_message_reply_return_error_message(state->reply, text.c_str());
    return;
  }
  if (state->sync_context) {
    JSCValue* value = jsc_value_new_string(state->sync_context, text.c_str());
    webkit_script_message_reply_return_value(state->reply, value);
    g_object_unref(value);
    return;
  }
  // Later answers need a context that WebKit considers current: take the one of a trivial evaluation.
  auto* delivery = new Delivery{std::move(state), std::move(text)};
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
        JSCValue* value = jsc_value_new_string(jsc_value_get_context(anchor), delivery->text.c_str());
        webkit_script_message_reply_return_value(delivery->state->reply, value);
        g_object_unref(value);
        g_object_unref(anchor);
      },
      delivery);
}

void answer(const std::shared_ptr<Reply::State>& state, bool ok, std::string text) {
  if (!state || state->answered.exchange(true)) return;
  on_main([state, ok, text = std::move(text)]() mutable { deliver(state, ok, std::move(text)); });
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool on_app_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  std::string prefix = std::string(app_origin) + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// The page posts its request as a plain object; WebKit hands it over as a script value. Reading it straight
// into JSON values spares writing and re-parsing the text of a large argument. Properties holding
// `undefined` or a function are left out and numbers follow JSON's forms, as JSON.stringify would have it.
constexpr int max_depth = 256;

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

struct MessageContext {
  Core* core;
  WindowState* window;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<MessageContext*>(data);
  Core& core = *ctx->core;
  WindowState& window = *ctx->window;
  // Only the app's own page may call; a page of any other origin never reaches the program.
  if (!on_app_origin(window.webview)) {
    webkit_script_message_reply_return_error_message(reply, "origin not allowed");
    return TRUE;
  }
  Json request;
  if (!to_json(message, request, 0) || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid command message");
    return TRUE;
  }

  auto state = std::make_shared<Reply::State>();
  state->core = &core;
  state->reply = webkit_script_message_reply_ref(reply);
  state->view = WEBKIT_WEB_VIEW(g_object_ref(window.webview));
  state->sync_context = jsc_value_get_context(message);

  Invoke invoke{request["cmd"].get<std::string>(),
                request.contains("args") ? std::move(request["args"]) : Json::object(),
                Webview{&core, window.label}, Reply(state)};
  if (invoke.cmd.rfind("shell:", 0) == 0) {
    handle_shell_command(core, window, invoke);
  } else if (!core.builder.invoke_handler || !core.builder.invoke_handler(core.handle(), invoke)) {
    invoke.reply.error("Command " + invoke.cmd + " not found");
  }
  state->sync_context = nullptr;
  return TRUE;
}

}  // namespace

void Reply::ok(const Json& value) const { answer(state_, true, dump(value)); }
void Reply::ok_text(std::string json_text) const { answer(state_, true, std::move(json_text)); }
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
                        new MessageContext{&core, &window},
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
