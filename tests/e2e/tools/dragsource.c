/* A window that offers one file for dragging, as a file manager would: `dragsource FILE`.
 *
 * The tests drive it with real pointer input (press on it, move onto the shell, release), so the
 * shell receives an ordinary XDND drag from another program. It prints what happens to its drag on
 * standard output, one line each: "ready <x11 window id>", "begin", "action <name>" whenever the
 * target under the pointer answers, "request ..." whenever a target reads what is dragged,
 * "cancel <reason>" and "end". */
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

/* What the drag offers: the file, through a provider that reports every read of it before it
 * answers ("request <mime type>", or "request value" for a read of the file list itself, which is
 * how the toolkit serves a target's conversion of a typed offer). The drag has an icon of its own,
 * so that nothing but a drop target reads the offer. */
typedef struct {
  GdkContentProvider parent;
  GdkContentProvider* inner;
} ReportingProvider;
typedef GdkContentProviderClass ReportingProviderClass;
G_DEFINE_TYPE(ReportingProvider, reporting_provider, GDK_TYPE_CONTENT_PROVIDER)

static GdkContentProvider* inner_of(GdkContentProvider* provider) {
  return ((ReportingProvider*)provider)->inner;
}

static GdkContentFormats* reporting_ref_formats(GdkContentProvider* provider) {
  return gdk_content_provider_ref_formats(inner_of(provider));
}

static GdkContentFormats* reporting_ref_storable_formats(GdkContentProvider* provider) {
  return gdk_content_provider_ref_storable_formats(inner_of(provider));
}

static void on_written(GObject* inner, GAsyncResult* result, gpointer data) {
  GTask* task = data;
  GError* error = NULL;
  if (gdk_content_provider_write_mime_type_finish(GDK_CONTENT_PROVIDER(inner), result, &error))
    g_task_return_boolean(task, TRUE);
  else
    g_task_return_error(task, error);
  g_object_unref(task);
}

static void reporting_write_mime_type_async(GdkContentProvider* provider, const char* mime_type,
                                            GOutputStream* stream, int io_priority,
                                            GCancellable* cancellable, GAsyncReadyCallback callback,
                                            gpointer data) {
  char line[256];
  snprintf(line, sizeof line, "request %s", mime_type);
  say(line);
  GTask* task = g_task_new(provider, cancellable, callback, data);
  gdk_content_provider_write_mime_type_async(inner_of(provider), mime_type, stream, io_priority,
                                             cancellable, on_written, task);
}

static gboolean reporting_write_mime_type_finish(GdkContentProvider* provider, GAsyncResult* result,
                                                 GError** error) {
  (void)provider;
  return g_task_propagate_boolean(G_TASK(result), error);
}

static gboolean reporting_get_value(GdkContentProvider* provider, GValue* value, GError** error) {
  say("request value");
  return gdk_content_provider_get_value(inner_of(provider), value, error);
}

static void reporting_finalize(GObject* object) {
  g_object_unref(((ReportingProvider*)object)->inner);
  G_OBJECT_CLASS(reporting_provider_parent_class)->finalize(object);
}

static void reporting_provider_class_init(ReportingProviderClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = reporting_finalize;
  klass->ref_formats = reporting_ref_formats;
  klass->ref_storable_formats = reporting_ref_storable_formats;
  klass->write_mime_type_async = reporting_write_mime_type_async;
  klass->write_mime_type_finish = reporting_write_mime_type_finish;
  klass->get_value = reporting_get_value;
}

static void reporting_provider_init(ReportingProvider* provider) {
  (void)provider;
}

static GdkContentProvider* on_prepare(GtkDragSource* source, double x, double y, gpointer data) {
  (void)x;
  (void)y;
  (void)data;
  GSList* list = g_slist_prepend(NULL, file);
  GdkFileList* files = gdk_file_list_new_from_list(list);
  g_slist_free(list);
  ReportingProvider* provider = g_object_new(reporting_provider_get_type(), NULL);
  provider->inner = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files);
  g_boxed_free(GDK_TYPE_FILE_LIST, files);
  GdkPaintable* icon = gdk_paintable_new_empty(16, 16);
  gtk_drag_source_set_icon(source, icon, 0, 0);
  g_object_unref(icon);
  return GDK_CONTENT_PROVIDER(provider);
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
