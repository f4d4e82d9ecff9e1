// Process entry: normalise the process, then hand over to the start-up sequence on the platform's
// backend. The shell takes no command-line arguments.
#include "app/app.h"
#include "base/startup_trace.h"
#include "native/backend.h"

int main() {
  SHELL_TRACE_STEP("entry");
  app::normalize_process();
  auto backend = native::make_backend();
  return app::run(*backend);
}
