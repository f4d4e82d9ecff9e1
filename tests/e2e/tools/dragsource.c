/* A window that offers one file for dragging, as a file manager would: `dragsource FILE`.
 *
 * The tests drive it with real pointer input (press on it, move onto the shell, release), so the
 * shell receives an ordinary XDND drag from another program. It prints what happens to its drag on
 * standard output, one line each: "ready <x11 window id>", "begin", "action <name>" whenever the
 * target under the pointer answers, "cancel <reason>" and "end". */
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>

static GFile* file;

static void say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

static void on_selected_action(GdkDrag* drag, GParamSpec* pspec, gpointer data) {
  (void)pspec;
  (void)data;
  GdkDragAction action = gdk_drag_get_selected_action(drag);
  say(action & GDK_ACTION_COPY   ? "action copy"
      : action & GDK_ACTION_MOVE ? "action move"
      : action & GDK_ACTION_LINK ? "action link"
                                 : "action none");
}

static GdkContentProvider* on_prepare(GtkDragSource* source, double x, double y, gpointer data) {
  (void)source;
  (void)x;
  (void)y;
  (void)data;
  GSList* list = g_slist_prepend(NULL, file);
  GdkFileList* files = gdk_file_list_new_from_list(list);
  g_slist_free(list);
  GdkContentProvider* provider = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files);
  g_boxed_free(GDK_TYPE_FILE_LIST, files);
  return provider;
}

static void on_begin(GtkDragSource* source, GdkDrag* drag, gpointer data) {
  (void)source;
  (void)data;
  g_signal_connect(drag, "notify::selected-action", G_CALLBACK(on_selected_action), NULL);
  say("begin");
}

static gboolean on_cancel(GtkDragSource* source, GdkDrag* drag, GdkDragCancelReason reason,
                          gpointer data) {
  (void)source;
  (void)drag;
  (void)data;
  say(reason == GDK_DRAG_CANCEL_NO_TARGET        ? "cancel no-target"
      : reason == GDK_DRAG_CANCEL_USER_CANCELLED ? "cancel user"
                                                 : "cancel error");
  return FALSE;
}

static void on_end(GtkDragSource* source, GdkDrag* drag, gboolean delete_data, gpointer data) {
  (void)source;
  (void)drag;
  (void)data;
  say(delete_data ? "end delete" : "end");
}

static void on_map(GtkWidget* window, gpointer data) {
  (void)data;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  char line[64];
  snprintf(line, sizeof line, "ready %lu", (unsigned long)gdk_x11_surface_get_xid(surface));
  say(line);
}

static void on_activate(GtkApplication* app, gpointer data) {
  (void)data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "shell-e2e-drag-source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  GtkWidget* label = gtk_label_new("drag me");
  gtk_widget_set_hexpand(label, TRUE);
  gtk_widget_set_vexpand(label, TRUE);
  GtkDragSource* source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
  g_signal_connect(source, "prepare", G_CALLBACK(on_prepare), NULL);
  g_signal_connect(source, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(source, "drag-cancel", G_CALLBACK(on_cancel), NULL);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_end), NULL);
  gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
  gtk_window_set_child(GTK_WINDOW(window), label);
  g_signal_connect(window, "map", G_CALLBACK(on_map), NULL);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dragsource FILE\n");
    return 2;
  }
  file = g_file_new_for_path(argv[1]);
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), NULL);
  char* args[] = {argv[0], NULL};
  int status = g_application_run(G_APPLICATION(app), 1, args);
  g_object_unref(app);
  g_object_unref(file);
  return status;
}
