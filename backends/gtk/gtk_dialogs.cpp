#include "gtk_dialogs.h"

#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "gtk_ref.h"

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

    // The chooser's answer: the files picked, or none (the page's input then stays as it was).
    void
    on_file_chooser_response(GtkNativeDialog* dialog, int response, gpointer request) {
  // The chooser is the shell's own until it has answered.
  const Ref<GtkNativeDialog> chooser = Ref<GtkNativeDialog>::adopt(dialog);
  auto* asked = static_cast<WebKitFileChooserRequest*>(request);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autoptr(GListModel) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (guint i = 0, n = g_list_model_get_n_items(files); i < n; ++i) {
      g_autoptr(GFile) file = static_cast<GFile*>(g_list_model_get_item(files, i));
      if (g_autofree gchar* path = g_file_get_path(file)) paths.emplace_back(path);
    }
  }
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(asked);
  } else {
    std::vector<const gchar*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(asked, list.data());
  }
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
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
  // The request is held until the chooser goes, which it does once answered.
  g_signal_connect_data(chooser, "response", G_CALLBACK(on_file_chooser_response),
                        g_object_ref(request), release_reference, G_CONNECT_DEFAULT);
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

void on_prompt_response(GtkDialog* dialog, int response, gpointer request) {
  auto* view = WEBKIT_WEB_VIEW(g_object_get_data(G_OBJECT(dialog), "tarnwick-view"));
  ViewContext* context = view_context(view);
  if (context && context->delegate->capture_granted(answer_of(response)))
    webkit_permission_request_allow(WEBKIT_PERMISSION_REQUEST(request));
  else
    webkit_permission_request_deny(WEBKIT_PERMISSION_REQUEST(request));
  gtk_window_destroy(GTK_WINDOW(dialog));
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
  // The view holds its context; the dialog keeps the view alive only as long as it is open.
  g_object_set_data_full(G_OBJECT(dialog), "tarnwick-view", g_object_ref(view), g_object_unref);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_prompt_response), g_object_ref(request),
                        release_reference, G_CONNECT_DEFAULT);
  gtk_window_present(GTK_WINDOW(dialog));
}

// ---- Page dialogs ------------------------------------------------------------------------------

int response_of(PageDialogAnswer answer) {
  switch (answer) {
    case PageDialogAnswer::Accept:
      return GTK_RESPONSE_ACCEPT;
    case PageDialogAnswer::Cancel:
      return GTK_RESPONSE_REJECT;
  }
  return GTK_RESPONSE_NONE;
}

std::optional<PageDialogAnswer> page_answer_of(int response) {
  if (response == GTK_RESPONSE_ACCEPT) return PageDialogAnswer::Accept;
  if (response == GTK_RESPONSE_REJECT) return PageDialogAnswer::Cancel;
  return std::nullopt;  // closed without a button
}

std::optional<PageDialogKind> page_dialog_kind(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return PageDialogKind::Alert;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return PageDialogKind::Confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return PageDialogKind::Prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      return PageDialogKind::LeavePage;
  }
  return std::nullopt;
}

// What stays with an open page dialog until the user answers it. Freed with the dialog, however it
// goes (a window that closes takes its dialogs along): the engine's request, answered or not, is
// let go of then; unanswered, the engine closes it.
struct OpenPageDialog {
  OpenPageDialog(WebKitScriptDialog* asked, PageDialog shown)
      : request(webkit_script_dialog_ref(asked)), dialog(std::move(shown)) {}
  OpenPageDialog(const OpenPageDialog&) = delete;
  OpenPageDialog& operator=(const OpenPageDialog&) = delete;
  ~OpenPageDialog() { webkit_script_dialog_unref(request); }

  WebKitScriptDialog* request;  // a reference of our own
  PageDialog dialog;
  GtkWidget* entry = nullptr;  // Prompt only
};

void delete_page_dialog(gpointer state) {
  delete static_cast<OpenPageDialog*>(state);
}

void on_page_dialog_response(GtkDialog* dialog, int response, gpointer data) {
  auto* state = static_cast<OpenPageDialog*>(data);
  const std::string text = state->entry ? gtk_editable_get_text(GTK_EDITABLE(state->entry)) : "";
  const PageDialogResult result = page_dialog_result(state->dialog, page_answer_of(response), text);
  switch (state->dialog.kind) {
    case PageDialogKind::Alert:
      break;
    case PageDialogKind::Confirm:
    case PageDialogKind::LeavePage:
      webkit_script_dialog_confirm_set_confirmed(state->request, result.accepted);
      break;
    case PageDialogKind::Prompt:
      // Not set, the page's prompt() returns null.
      if (result.text) webkit_script_dialog_prompt_set_text(state->request, result.text->c_str());
      break;
  }
  webkit_script_dialog_close(state->request);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

// A page's alert, confirm, prompt or leave-page question, shown as the core's dialog. The engine's
// request is kept (and the page waits) until the user answers; the answer goes back to the page.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer) {
  ViewContext* context = view_context(view);
  const auto kind = page_dialog_kind(webkit_script_dialog_get_dialog_type(request));
  if (!context || !kind) return FALSE;
  PageDialogRequest asked;
  asked.kind = *kind;
  const char* message = webkit_script_dialog_get_message(request);
  asked.message = message ? message : "";
  if (*kind == PageDialogKind::Prompt) {
    const char* text = webkit_script_dialog_prompt_get_default_text(request);
    asked.default_text = text ? text : "";
  }
  // WebKitGTK does not say which frame asks: the top-level document's origin is shown.
  asked.top_origin = origin_of(webkit_web_view_get_uri(view));

  auto* pending = new OpenPageDialog(request, context->delegate->page_dialog(asked));
  const PageDialog& dialog = pending->dialog;
  GtkWidget* widget = gtk_message_dialog_new(
      window_of(view),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      dialog.kind == PageDialogKind::Alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  if (dialog.text_field) {
    pending->entry = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(pending->entry), dialog.default_text.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))),
                   pending->entry);
  }
  for (const PageDialogButton& button : dialog.buttons)
    gtk_dialog_add_button(GTK_DIALOG(widget), with_mnemonic(button.label).c_str(),
                          response_of(button.answer));
  gtk_dialog_set_default_response(GTK_DIALOG(widget), response_of(dialog.default_answer));
  g_signal_connect(widget, "response", G_CALLBACK(on_page_dialog_response), pending);
  g_object_set_data_full(G_OBJECT(widget), "tarnwick-page-dialog", pending, delete_page_dialog);
  gtk_window_present(GTK_WINDOW(widget));
  if (pending->entry) gtk_widget_grab_focus(pending->entry);
  return TRUE;
}

// ---- HTTP authentication -----------------------------------------------------------------------

bool is_password_scheme(WebKitAuthenticationScheme scheme) {
  switch (scheme) {
    case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    case WEBKIT_AUTHENTICATION_SCHEME_HTML_FORM:
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE:
      return true;
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_PIN_REQUESTED:
    case WEBKIT_AUTHENTICATION_SCHEME_UNKNOWN:
      return false;
  }
  return false;
}

// Freed with the dialog: a dialog that goes without an answer (its window closed) cancels the
// challenge.
struct OpenAuthPrompt {
  OpenAuthPrompt(WebKitAuthenticationRequest* asked, GtkWidget* user_entry,
                 GtkWidget* password_entry)
      : request(Ref<WebKitAuthenticationRequest>::share(asked)),
        user(user_entry),
        password(password_entry) {}
  OpenAuthPrompt(const OpenAuthPrompt&) = delete;
  OpenAuthPrompt& operator=(const OpenAuthPrompt&) = delete;
  ~OpenAuthPrompt() {
    if (request) webkit_authentication_request_cancel(request.get());
  }

  Ref<WebKitAuthenticationRequest> request;  // until answered
  GtkWidget* user;
  GtkWidget* password;
};

void delete_auth_prompt(gpointer state) {
  delete static_cast<OpenAuthPrompt*>(state);
}

void on_auth_prompt_response(GtkDialog* dialog, int response, gpointer data) {
  auto* state = static_cast<OpenAuthPrompt*>(data);
  const Ref<WebKitAuthenticationRequest> request = std::move(state->request);
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autoptr(WebKitCredential) credential =
        webkit_credential_new(gtk_editable_get_text(GTK_EDITABLE(state->user)),
                              gtk_editable_get_text(GTK_EDITABLE(state->password)),
                              WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request.get(), credential);
  } else {
    webkit_authentication_request_cancel(request.get());
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
}

GtkWidget* labelled_entry(GtkWidget* box, const std::string& label, bool secret) {
  gtk_box_append(GTK_BOX(box), gtk_label_new(label.c_str()));
  GtkWidget* entry = secret ? gtk_password_entry_new() : gtk_entry_new();
  // Return in either field signs in (the dialog's default).
  g_object_set(entry, "activates-default", TRUE, nullptr);
  if (secret) gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(entry), TRUE);
  gtk_box_append(GTK_BOX(box), entry);
  return entry;
}

// A server or proxy asks for a password: the core decides, and its prompt is shown; Sign In
// answers with the credential (kept for the session), Cancel or closing cancels.
gboolean on_authenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer) {
  ViewContext* context = view_context(view);
  if (!context) return FALSE;
  AuthChallenge challenge;
  challenge.password = is_password_scheme(webkit_authentication_request_get_scheme(request));
  // The asking server as its origin gives it: the port only where it is not the scheme's default.
  if (g_autoptr(WebKitSecurityOrigin) origin =
          webkit_authentication_request_get_security_origin(request)) {
    const char* host = webkit_security_origin_get_host(origin);
    challenge.host = host ? host : "";
    if (const guint16 port = webkit_security_origin_get_port(origin)) challenge.port = port;
  } else {
    const char* host = webkit_authentication_request_get_host(request);
    challenge.host = host ? host : "";
    challenge.port = static_cast<std::uint16_t>(webkit_authentication_request_get_port(request));
  }
  const char* realm = webkit_authentication_request_get_realm(request);
  challenge.realm = realm ? realm : "";
  challenge.proxy = webkit_authentication_request_is_for_proxy(request);
  challenge.retry = webkit_authentication_request_is_retry(request);
  const AuthDecision decision = context->delegate->decide_authentication(challenge);
  if (decision.action == AuthDecision::Action::Default) return FALSE;

  const AuthPrompt& prompt = decision.prompt;
  GtkWidget* dialog = gtk_message_dialog_new(
      window_of(view),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", prompt.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  auto* pending = new OpenAuthPrompt(request, labelled_entry(area, prompt.user_label, false),
                                     labelled_entry(area, prompt.password_label, true));
  gtk_dialog_add_button(GTK_DIALOG(dialog), with_mnemonic(prompt.cancel_label).c_str(),
                        GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), with_mnemonic(prompt.accept_label).c_str(),
                        GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(on_auth_prompt_response), pending);
  g_object_set_data_full(G_OBJECT(dialog), "tarnwick-auth-prompt", pending, delete_auth_prompt);
  gtk_window_present(GTK_WINDOW(dialog));
  gtk_widget_grab_focus(pending->user);
  return TRUE;
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

void attach_dialogs(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(on_authenticate), nullptr);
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
