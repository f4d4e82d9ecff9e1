#include "gtk_dialogs.h"

#include <optional>
#include <string>
#include <vector>

#include "base/url.h"

namespace native::gtk {
namespace {

GtkWindow* window_of(WebKitWebView* view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// A label with its first letter as the mnemonic, so that Alt and that letter choose it.
std::string with_mnemonic(const std::string& label) {
  std::string out;
  out.reserve(label.size() + 1);
  out.push_back('_');
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');  // any other "_" is shown as it is
  }
  return out;
}

std::string origin_of(const char* uri) {
  auto url = base::Url::parse(uri ? uri : "");
  return url ? std::string(url->origin()) : "null";
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the native chooser and message dialog of GTK 4.8

    // ---- File pickers
    // ----------------------------------------------------------------------------

    gboolean
    on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  ViewContext* context = view_context(view);
  if (!context) return FALSE;
  // WebKitGTK does not say whether an input asks for a folder, so the picker always picks files.
  FilePickerRequest asked;
  asked.multiple = webkit_file_chooser_request_get_select_multiple(request);
  const FilePicker picker = context->delegate->file_picker(asked);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      picker.title.c_str(), window_of(view),
      picker.directories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      with_mnemonic(picker.accept_label).c_str(), with_mnemonic(picker.cancel_label).c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), picker.multiple);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  g_object_ref(request);
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     auto* req = static_cast<WebKitFileChooserRequest*>(data);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                       for (guint i = 0, n = g_list_model_get_n_items(files); i < n; ++i) {
                         auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
                         if (gchar* path = g_file_get_path(file)) {
                           paths.emplace_back(path);
                           g_free(path);
                         }
                         g_object_unref(file);
                       }
                       g_object_unref(files);
                     }
                     if (paths.empty()) {
                       webkit_file_chooser_request_cancel(req);
                     } else {
                       std::vector<const gchar*> list;
                       for (const auto& path : paths) list.push_back(path.c_str());
                       list.push_back(nullptr);
                       webkit_file_chooser_request_select_files(req, list.data());
                     }
                     g_object_unref(req);
                     g_object_unref(dialog);
                   }),
                   request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

// ---- Camera and microphone -------------------------------------------------------------------

// Dialog responses stand for the prompt's answers; closing the dialog gives neither.
int response_of(PromptAnswer answer) {
  switch (answer) {
    case PromptAnswer::Allow:
      return GTK_RESPONSE_ACCEPT;
    case PromptAnswer::Deny:
      return GTK_RESPONSE_REJECT;
  }
  return GTK_RESPONSE_NONE;
}

std::optional<PromptAnswer> answer_of(int response) {
  if (response == GTK_RESPONSE_ACCEPT) return PromptAnswer::Allow;
  if (response == GTK_RESPONSE_REJECT) return PromptAnswer::Deny;
  return std::nullopt;
}

void show_prompt(WebKitWebView* view, WebKitPermissionRequest* request,
                 const CapturePrompt& prompt) {
  GtkWidget* dialog = gtk_message_dialog_new(
      window_of(view),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", prompt.question.c_str());
  if (!prompt.detail.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             prompt.detail.c_str());
  for (const PromptButton& button : prompt.buttons)
    gtk_dialog_add_button(GTK_DIALOG(dialog), with_mnemonic(button.label).c_str(),
                          response_of(button.answer));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), response_of(prompt.default_answer));
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  g_object_ref(request);
  // The view holds its context; the dialog keeps the view alive only as long as it is open.
  g_object_set_data_full(G_OBJECT(dialog), "tarnwick-view", g_object_ref(view), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* req = WEBKIT_PERMISSION_REQUEST(data);
                     auto* v = WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(d), "tarnwick-view"));
                     ViewContext* context = view_context(v);
                     if (context && context->delegate->capture_granted(answer_of(response)))
                       webkit_permission_request_allow(req);
                     else
                       webkit_permission_request_deny(req);
                     g_object_unref(req);
                     gtk_window_destroy(GTK_WINDOW(d));
                   }),
                   request);
  gtk_window_present(GTK_WINDOW(dialog));
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

void attach_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

void ask_for_capture(WebKitWebView* view, WebKitUserMediaPermissionRequest* request) {
  ViewContext* context = view_context(view);
  if (!context) return webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(request));
  CaptureRequest asked;
  asked.audio = webkit_user_media_permission_is_for_audio_device(request);
  asked.video = webkit_user_media_permission_is_for_video_device(request);
  asked.display = webkit_user_media_permission_is_for_display_device(request);
  // WebKitGTK does not say which frame asks; the web-process extension lets only frames of the
  // top-level document's origin ask at all, so the top-level origin is the one asking.
  asked.top_origin = origin_of(webkit_web_view_get_uri(view));
  const CaptureDecision decision = context->delegate->decide_capture(asked);
  switch (decision.action) {
    case CaptureDecision::Action::Deny:
      webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(request));
      return;
    case CaptureDecision::Action::Prompt:
      show_prompt(view, WEBKIT_PERMISSION_REQUEST(request), decision.prompt);
      return;
  }
}

}  // namespace native::gtk
