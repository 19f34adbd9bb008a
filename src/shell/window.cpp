#include "shell/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <signal.h>

#include "shell/ui_thread.h"

namespace brishka::shell {
namespace {

gboolean RunQueued(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

std::string OriginOf(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find('/', scheme_end + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

class Window : public WindowHost {
 public:
  Window(const Options& options, EmitFn emit) : options(options), emit(std::move(emit)) {}

  void Run(const std::string& url) override;
  void Emit(const std::string& name, const nlohmann::json& data) override { emit(name, data); }
  void Quit() override;
  Result<std::string> SaveFileDialog(const DialogOptions& o) override {
    return Dialog(GTK_FILE_CHOOSER_ACTION_SAVE, o);
  }
  Result<std::string> OpenFileDialog(const DialogOptions& o) override {
    return Dialog(GTK_FILE_CHOOSER_ACTION_OPEN, o);
  }
  Result<std::string> DirectoryDialog(const DialogOptions& o) override {
    return Dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, o);
  }

 private:
  const Options& options;
  EmitFn emit;

  UiThread ui;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string origin;
  int signals = 0;

  // The view shows our own page only: other navigations, new windows and permission
  // requests (camera, location, notifications) are refused.
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || OriginOf(uri) != w->origin) {
        spdlog::warn("refused navigation away from the application");
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static gboolean OnPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    return w->options.before_close && w->options.before_close() ? TRUE : FALSE;
  }

  // Asks to close as the window's close button does; the hook may keep it open.
  void RequestClose() {
    if (!window) return;
    if (options.before_close && options.before_close()) return;
    gtk_widget_destroy(window);
  }

  Result<std::string> Dialog(GtkFileChooserAction action, const DialogOptions& o) {
    std::string chosen;
    bool ran = ui.Run([&] {
      const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Save" : "_Open";
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          o.title.c_str(), GTK_WINDOW(window), action, accept, "_Cancel");
      auto* chooser = GTK_FILE_CHOOSER(dialog);
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!o.default_filename.empty()) gtk_file_chooser_set_current_name(chooser, o.default_filename.c_str());
      }
      if (!o.default_directory.empty())
        gtk_file_chooser_set_current_folder(chooser, o.default_directory.c_str());
      for (const auto& f : o.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        std::string patterns = f.pattern;
        for (std::size_t start = 0; start <= patterns.size();) {
          std::size_t end = patterns.find(';', start);
          if (end == std::string::npos) end = patterns.size();
          std::string one = patterns.substr(start, end - start);
          if (!one.empty()) gtk_file_filter_add_pattern(filter, one.c_str());
          start = end + 1;
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
      if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(chooser)) {
          chosen = name;
          g_free(name);
        }
      }
      g_object_unref(dialog);
    });
    if (!ran) return Fail("the window is closed");
    return chosen;
  }
};

void Window::Run(const std::string& url) {
  ui.Enter();
  origin = OriginOf(url);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);

  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  const Rgba& c = options.background;
  GdkRGBA bg{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(OnPermission), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Window*>(self)->window = nullptr;
                     gtk_main_quit();
                   }),
                   this);
  // SIGINT and SIGTERM close the window the way its close button does; a second one
  // closes it regardless.
  auto on_signal = +[](gpointer self) -> gboolean {
    auto* w = static_cast<Window*>(self);
    if (++w->signals >= 2 && w->window) gtk_widget_destroy(w->window);
    else w->RequestClose();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, on_signal, this);
  g_unix_signal_add(SIGTERM, on_signal, this);
  // The shell blocks both signals before its threads start, so that only this thread
  // sees them; from here GLib's handlers take them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  ui.End();
}

void Window::Quit() {
  g_idle_add(RunQueued, new std::function<void()>([this] { RequestClose(); }));
}

}  // namespace

}  // namespace brishka::shell

extern "C" brishka::shell::WindowHost* brishka_create_window(const brishka::shell::Options* options,
                                                             brishka::shell::EmitFn* emit) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return new brishka::shell::Window(*options, *emit);
}
