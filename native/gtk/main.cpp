// Process entry of the Linux build: normalise the process, then hand over to the start-up sequence
// on the GTK backend. The shell takes no command-line arguments.
#include "app/app.h"
#include "native/gtk/gtk_backend.h"

int main() {
  app::normalize_process();
  auto backend = native::gtk::make_backend();
  return app::run(*backend);
}
