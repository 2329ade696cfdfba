// The floor of the start-up, memory and large-message figures: the least a GTK + WebKitGTK program does to show a page and
// answer it. One window, one webview, a one-line page from a custom scheme, one script-message handler with
// reply. Like the program it is measured against, it lets WebDriver drive it when WebKit's inspector-server
// variable is set, so both are started and timed the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

WebKitWebView* g_view = nullptr;

// The page asks once and marks itself ready with the answer, as the program's page does after `startup`.
constexpr char kPage[] =
    "<!doctype html><body><script>window.webkit.messageHandlers.ipc.postMessage({cmd:'startup',args:{}})"
    ".then((t)=>{JSON.parse(t);document.body.dataset.ready='1'})</script>";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  webkit_uri_scheme_request_finish(request, stream, std::strlen(kPage), "text/html");
  g_object_unref(stream);
}

// The transport's own cost of a large message, for the large-message figures: "take" answers a text of
// `args.size` bytes made beforehand, "give" reads the text posted in `args.text` and answers its length.
std::string g_big;

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  char* name = jsc_value_to_string(cmd);
  g_object_unref(cmd);
  std::string answer = "{\"ok\":true}";
  JSCValue* args = jsc_value_object_get_property(message, "args");
  if (std::strcmp(name, "take") == 0) {
    JSCValue* size = jsc_value_object_get_property(args, "size");
    auto bytes = static_cast<std::size_t>(jsc_value_to_double(size));
    g_object_unref(size);
    if (g_big.size() != bytes + 2) g_big = "\"" + std::string(bytes, 'a') + "\"";
    answer = g_big;
  } else if (std::strcmp(name, "give") == 0) {
    JSCValue* text = jsc_value_object_get_property(args, "text");
    char* bytes = jsc_value_to_string(text);
    answer = std::to_string(std::strlen(bytes));
    g_free(bytes);
    g_object_unref(text);
  }
  g_object_unref(args);
  g_free(name);
  JSCValue* value = jsc_value_new_string(context, answer.c_str());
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
  // The same main-loop probe as the program's (loop_probe.cpp): gaps over 10 ms between 2 ms ticks.
  static gint64 last = g_get_monotonic_time();
  g_timeout_add(2, [](gpointer) -> gboolean {
    gint64 now = g_get_monotonic_time();
    if (now - last > 10000) {
      std::fprintf(stderr, "vlmt-gap %lld %lld\n", static_cast<long long>(now), static_cast<long long>(now - last));
    }
    last = now;
    return G_SOURCE_CONTINUE;
  }, nullptr);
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
