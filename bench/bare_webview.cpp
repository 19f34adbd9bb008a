// A hello-world WebKitGTK window with WebKit's defaults: the floor that the window
// memory benchmark sets the program's own window beside. It shows one line of text
// and runs until it is ended (SIGTERM or the window closed).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The size the benchmark gives the program's window.
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>Hello</title><p>Hello, world.</p>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
