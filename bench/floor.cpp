// The floor of the start-up, memory and large-message figures: the least a GTK + WebKitGTK program does to show a page and
// answer it. One window, one webview, a one-line page from a custom scheme, one script-message handler with
// reply. Like the program it is measured against, it lets WebDriver drive it when WebKit's inspector-server
// variable is set, so both are started and timed the same way.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "loop_gap.h"

namespace {

WebKitWebView* g_view = nullptr;

// The page shows one line, asks once and marks itself ready with the answer, as the program's page does after
// `startup`.
constexpr char page_html[] =
    "<!doctype html><body><p>Vellumetra</p><script>window.webkit.messageHandlers.ipc.postMessage({cmd:'startup',args:{}})"
    ".then((t)=>{JSON.parse(t);document.body.dataset.ready='1'})</script>";

// The transport's own cost of a large message, for the large-message figures, sent the way the program sends
// one: "take" reads the file `args.path` and answers a number, and the page then fetches
// floor://localhost/answer, the file's bytes as they are; a POST to floor://localhost/ carries a large text,
// read whole without holding the main loop, and is answered with its size.
std::string g_big;

void respond(WebKitURISchemeRequest* request, const char* data, std::size_t size, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (path == "/answer") {
    respond(request, g_big.data(), g_big.size(), "application/json");
  } else if (method && std::strcmp(method, "POST") == 0) {
    // Read with the stream's own asynchronous reads, as the program reads an upload, then answered.
    struct Upload {
      WebKitURISchemeRequest* request;
      GInputStream* body;
      std::string text;
      std::size_t used = 0;
    };
    auto* upload = new Upload{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                              webkit_uri_scheme_request_get_http_body(request), {}, 0};
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      goffset length = soup_message_headers_get_content_length(headers);
      if (length > 0) upload->text.reserve(static_cast<std::size_t>(length) + (1 << 20));
    }
    static void (*next)(Upload*) = [](Upload* u) {
      u->text.resize(u->used + (1 << 20));
      g_input_stream_read_async(u->body, u->text.data() + u->used, 1 << 20, G_PRIORITY_DEFAULT, nullptr,
          [](GObject* stream, GAsyncResult* result, gpointer data) {
            auto* u = static_cast<Upload*>(data);
            gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
            if (got > 0) {
              u->used += static_cast<std::size_t>(got);
              next(u);
              return;
            }
            std::string answer = std::to_string(u->used);
            GInputStream* out = g_memory_input_stream_new_from_data(g_strdup(answer.c_str()),
                                                                    static_cast<gssize>(answer.size()), g_free);
            webkit_uri_scheme_request_finish(u->request, out, static_cast<gint64>(answer.size()), "application/json");
            g_object_unref(out);
            g_object_unref(u->body);
            g_object_unref(u->request);
            delete u;
          }, u);
    };
    if (upload->body) {
      next(upload);
    } else {
      respond(request, "0", 1, "application/json");
      g_object_unref(upload->request);
      delete upload;
    }
  } else {
    respond(request, page_html, std::strlen(page_html), "text/html");
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* args = jsc_value_object_get_property(message, "args");
  JSCValue* path = jsc_value_object_get_property(args, "path");
  JSCValue* value = nullptr;
  if (jsc_value_is_string(path)) {
    char* name = jsc_value_to_string(path);
    gchar* bytes = nullptr;
    gsize length = 0;
    g_big = g_file_get_contents(name, &bytes, &length, nullptr) ? std::string(bytes, length) : std::string();
    g_free(bytes);
    g_free(name);
    value = jsc_value_new_number(context, 1);
  } else {
    value = jsc_value_new_string(context, "{\"ok\":true}");
  }
  g_object_unref(path);
  g_object_unref(args);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  watch_main_loop_gaps();  // the same probe as the program's (loop_probe.cpp)
  WebKitWebContext* context = webkit_web_context_get_default();
  bool automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), nullptr);
  }
  webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "ipc", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), nullptr);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        manager, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(g_view, "floor://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
