#include "shell/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "core/files.h"
#include "core/paths.h"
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

// The window's size, position and maximised state, kept between runs in a small file
// of its own beside the configuration (~/.brishka/window.json).
struct Geometry {
  int width = 0, height = 0;
  std::optional<std::pair<int, int>> position;
  bool maximized = false;
};

std::optional<std::filesystem::path> GeometryPath() {
  auto dir = core::DataDir();
  if (!dir) return std::nullopt;
  return *dir / "window.json";
}

// A hand-edited or foreign file may say anything: sizes outside what a screen can show
// and wrong types are ignored, so the defaults apply.
Geometry LoadGeometry() {
  Geometry g;
  auto path = GeometryPath();
  if (!path) return g;
  auto text = core::ReadFile(*path);
  if (!text) return g;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return g;
  auto whole = [&](const char* key) -> std::optional<int> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    auto v = it->get<long long>();
    if (v < -100000 || v > 100000) return std::nullopt;
    return static_cast<int>(v);
  };
  auto w = whole("width"), h = whole("height"), x = whole("x"), y = whole("y");
  if (w && h && *w >= 200 && *h >= 150 && *w <= 16384 && *h <= 16384) {
    g.width = *w;
    g.height = *h;
  }
  if (x && y) g.position = std::pair{*x, *y};
  if (auto it = j.find("maximized"); it != j.end() && it->is_boolean()) g.maximized = it->get<bool>();
  return g;
}

void SaveGeometry(const Geometry& g) {
  auto path = GeometryPath();
  if (!path || g.width <= 0 || g.height <= 0) return;
  nlohmann::json j = {{"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};
  if (g.position) {
    j["x"] = g.position->first;
    j["y"] = g.position->second;
  }
  if (auto saved = core::WriteFileAtomic(*path, j.dump(2) + "\n", 0644); !saved)
    spdlog::warn("could not keep the window's size and position: {}", saved.error().Text());
}

// A position is used only when a good part of the window lands on a monitor that is
// there now (monitors come and go between runs).
bool OnSomeMonitor(int x, int y, int width, int height) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkRectangle want{x, y, width, height};
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area, common;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (gdk_rectangle_intersect(&want, &area, &common) && common.width >= 100 && common.height >= 50) return true;
  }
  return false;
}

std::string TitleWithJobs(const std::string& title, int running) {
  if (running <= 0) return title;
  return title + " \u2014 " + std::to_string(running) + (running == 1 ? " job running" : " jobs running");
}

// The page is a document of text, thumbnails and forms: it needs neither GPU compositing
// nor media, and it should hand back memory it no longer uses. Measured with the window
// memory benchmark under Xvfb (empty library / after browsing 10,000 entries, all
// processes): 558 / 687 MB resident with the defaults, 453 / 498 MB with these settings.
// Drawing without GPU compositing is the largest part (the web process alone drops by
// ~90 MB); the cache model and memory limit keep the growth after browsing small.
constexpr guint kWebProcessMemoryLimitMB = 200;

GtkWidget* NewLeanWebView() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMB);
  // Strict first: a conservative threshold is refused unless it is below the strict one
  // (whose default, 0.5, would turn 0.5 away).
  webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 5);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  return view;
}

class Window : public WindowHost {
 public:
  Window(const Options& options, EmitFn emit) : options(options), emit(std::move(emit)) {}
  // A title refresh queued after the loop ended must not run on a window that is gone.
  ~Window() override { g_idle_remove_by_data(this); }

  void Run(const std::string& url) override;
  void Emit(const std::string& name, const nlohmann::json& data) override {
    emit(name, data);
    // One title refresh queued at a time; it reads the count when it runs.
    if (name == "queue_update" && options.running_jobs && !title_queued.exchange(true))
      g_idle_add(+[](gpointer self) -> gboolean {
        auto* w = static_cast<Window*>(self);
        w->title_queued = false;
        w->RefreshTitle();
        return G_SOURCE_REMOVE;
      }, this);
  }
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
  std::atomic<bool> title_queued{false};
  Geometry geometry;  // as last seen, saved when the window closes

  void RefreshTitle() {
    if (!window) return;
    gtk_window_set_title(GTK_WINDOW(window), TitleWithJobs(options.title, options.running_jobs()).c_str());
  }

  // Sizes and positions are taken while the window is neither maximised nor full
  // screen, so the next run opens with the size the user gave it.
  static gboolean OnConfigure(GtkWidget* widget, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (!w->geometry.maximized) {
      gtk_window_get_size(GTK_WINDOW(widget), &w->geometry.width, &w->geometry.height);
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
      w->geometry.position = std::pair{x, y};
    }
    return FALSE;
  }

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->geometry.maximized =
        (event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
    return FALSE;
  }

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
  geometry = LoadGeometry();
  if (geometry.width <= 0) {
    geometry.width = options.width;
    geometry.height = options.height;
  }
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
  if (geometry.position && OnSomeMonitor(geometry.position->first, geometry.position->second, geometry.width,
                                         geometry.height))
    gtk_window_move(GTK_WINDOW(window), geometry.position->first, geometry.position->second);
  else
    geometry.position.reset();
  if (geometry.maximized) gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(OnWindowState), this);

  view = WEBKIT_WEB_VIEW(NewLeanWebView());
  const Rgba& c = options.background;
  GdkRGBA bg{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(OnPermission), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* w = static_cast<Window*>(self);
                     SaveGeometry(w->geometry);
                     w->window = nullptr;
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
  // A second start asks us to come to the front instead of opening another window.
  g_unix_signal_add(SIGUSR1, +[](gpointer self) -> gboolean {
    auto* w = static_cast<Window*>(self);
    if (w->window) gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
    return G_SOURCE_CONTINUE;
  }, this);
  // The shell blocks these signals before its threads start, so that only this thread
  // sees them; from here GLib's handlers take them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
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
  // The application id ties the window to its .desktop file and icon (WM_CLASS on X11,
  // app_id on Wayland).
  g_set_prgname(brishka::shell::kAppId);
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  gtk_window_set_default_icon_name(brishka::shell::kAppId);
  return new brishka::shell::Window(*options, *emit);
}
