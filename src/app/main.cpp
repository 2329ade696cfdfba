// Vellumetra: start-up up to the running event loop.
#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/context.h"
#include "app/dispatcher.h"
#include "app/mdfile.h"
#include "app/menu.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "commands/app_state.h"
#include "texts.h"

namespace {

struct ContextJob {
  std::function<app::AppContext()> build;
  std::optional<app::AppContext> context;
  bool failed = false;
};

void* run_context_job(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = job->build();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// Builds the host configuration on a thread of its own with an 8 MiB stack and waits for it. The size is fixed
// rather than inherited: the C library sizes a new thread's stack (and the main thread's) from the launcher's
// stack limit (ulimit -s), which may be small or unlimited; 8 MiB, the usual default, is ample for assembling
// the context (the policy text, the page table's hashes, the icon) however the program was started. The main
// thread only waits, and a failure there ends the process with the start-up status.
app::AppContext build_context_on_thread(app::PageFiles files) {
  ContextJob job{[files] { return app::build_context(files); }, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, run_context_job, &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
    std::exit(shell::exit_cannot_start);
  }
  error = pthread_join(thread, nullptr);
  if (error != 0) {
    std::fprintf(stderr, "failed to join thread: %s\n", std::strerror(error));
    std::exit(shell::exit_cannot_start);
  }
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the application context failed during creation\n");
    std::exit(shell::exit_cannot_start);
  }
  return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
  // A document's text, its rendering and their JSON forms are blocks of megabytes that live only while one
  // command runs. The allocator would raise its threshold for mapping blocks of their own after the first
  // of them is freed, and keep every later one in its heaps once freed; a fixed threshold hands them back.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  shell::Builder builder;
  builder.menu_builder = build_menu;
  builder.menu_handler = on_menu_event;
  // The dialog and opener services are part of the shell itself (shell/services.h): nothing to register.
  builder.manage(std::make_shared<App>());
  builder.schemes.emplace_back("mdfile", mdfile_protocol);
  builder.setup = setup_app;
  builder.window_handler = [](const shell::Window& window, shell::WindowEvent& event) {
    on_window_event(shell::Handle(window.core()), window, event);
  };
  builder.invoke_handler = handle_invoke;

  auto context = std::make_shared<app::AppContext>(build_context_on_thread(app::PageFiles{}));

  shell::Config config;
  config.product_name = context->config.product_name;
  config.identifier = context->config.identifier;
  config.version = context->config.version;
  config.icon_rgba = context->icon_rgba;
  config.icon_size = context->icon_size;
  config.shell_commands = context->shell_commands;
  config.assets.get = [context](std::string_view key) { return context->files.get(key); };
  config.assets.policy = [context](std::string_view key) { return context->policy_for(key); };

  auto handle = shell::build(std::move(builder), std::move(config), argc, argv);
  if (!handle) {
    std::fprintf(stderr, "%s: %s\n", std::string(texts::window_failed).c_str(), handle.error().c_str());
    return shell::exit_cannot_start;
  }
  return shell::run(handle.value(), on_run_event, launch_paths(shell::arguments(handle.value())));
}
