// Process entry of the Linux build: normalise the process, then hand over to the start-up sequence
// on the GTK backend. The shell takes no command-line arguments.
#include <glib.h>

#include "app/app.h"
#include "build_config.h"
#include "native/gtk/gtk_backend.h"

int main() {
  app::normalize_process();
  // The program name names the webview's data folders (~/.local/share/<name>, ~/.cache/<name>),
  // where the hub's logins live: it must be ours and must never change.
  g_set_prgname(build_config::kPackageName);
  auto backend = native::gtk::make_backend();
  return app::run(*backend);
}
