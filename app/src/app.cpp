#include "app/app.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/application.h"
#include "base/fatal.h"
#include "base/startup_trace.h"
#include "bridge/invoke_key.h"

namespace app {

void CommandGroupRegistry::add(CommandGroup group) {
  for (auto& existing : groups_) {
    if (existing.name == group.name) {
      existing = std::move(group);
      return;
    }
  }
  groups_.push_back(std::move(group));
}

AppBuilder AppBuilder::with_defaults(std::string invoke_key, std::string invoke_script) {
  AppBuilder b;
  b.invoke_key = std::move(invoke_key);
  b.invoke_script = std::move(invoke_script);
  return b;
}

StartupHooks StartupHooks::defaults() {
  StartupHooks h;
  h.entropy = [](std::span<uint8_t> out) { return bridge::fill_entropy(out); };
  h.build_settings = [] { return app::build_settings(); };
  h.create_thread = [](pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
    return pthread_create(t, a, f, arg);
  };
  return h;
}

void normalize_process() {
  // A program started with a standard descriptor closed would hand that number to the next file it
  // opens, and a later write to "stdout" would land in that file. Park them on /dev/null instead.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == -1) std::abort();
    if (opened != fd) {
      if (dup2(opened, fd) == -1) std::abort();
      close(opened);
    }
  }
  // Writes to a closed pipe must fail with EPIPE rather than end the process.
  signal(SIGPIPE, SIG_IGN);
  // Named for the fatal report only: renaming the main thread would rename the process.
  base::set_current_thread_report_name("main");
}

namespace {

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string make_key(const StartupHooks& hooks) {
  auto key = bridge::make_invoke_key(hooks.entropy);
  if (!key)
    base::fatal_with("called `Result::unwrap()` on an `Err` value", os_error_text(key.error()));
  return std::move(key).value();
}

struct StartupJob {
  const StartupHooks* hooks;
  std::optional<Settings> result;
};

}  // namespace

Settings build_settings_on_startup_thread(const StartupHooks& hooks) {
  StartupJob job{&hooks, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupThreadStack);
  pthread_t thread;
  int rc = hooks.create_thread(
      &thread, &attr,
      +[](void* arg) -> void* {
        auto* j = static_cast<StartupJob*>(arg);
        base::set_current_thread_name(kStartupThreadName);
        // A failure in here is fatal on this thread (its report names it), so the waiting main
        // thread only ever sees a complete record.
        j->result.emplace(j->hooks->build_settings());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) base::fatal_with("unable to create thread with 8MiB stack", os_error_text(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

int run(native::Backend& backend, StartupHooks hooks) {
  std::string key = make_key(hooks);
  App shell(backend, std::move(key));
  Settings settings = build_settings_on_startup_thread(hooks);
  SHELL_TRACE_STEP("settings");
  auto built = shell.build(std::move(settings));
  if (!built) base::fatal_with("failed to run Quillmere native shell", built.error());
  return shell.run();
}

}  // namespace app
