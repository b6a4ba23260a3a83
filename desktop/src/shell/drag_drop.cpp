/*
 * Turns GTK's drag signals on the web view into drag-enter, drag-over, drag-drop and drag-leave
 * events for the page. The first motion of an outside drag asks for its URI list, and its arrival
 * sends drag-enter with the paths; later motions send only the position. A drop uses the paths
 * already received or waits for them. The handlers share one DragState, which returns to its
 * defaults after a drop or a real leave.
 */
#include "drag_drop.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "shell.hpp"

namespace velunda_plenko_lib {
namespace {

using OrderedJson = nlohmann::ordered_json;

OrderedJson position_json(double x, double y) {
  OrderedJson p;
  p["x"] = std::lround(x);
  p["y"] = std::lround(y);
  return p;
}

// One drag from outside at a time: GTK delivers them one after another.
struct DragState {
  bool active = false;    // an outside drag is over the view
  bool entered = false;   // drag-enter has gone out
  bool dropping = false;  // the drop waits for its data
  // Set by a leave and cleared by a following motion or drop; leave_later acts only if it is still
  // set.
  bool leave_pending = false;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
};

DragState& drag() {
  static DragState* state = new DragState();
  return *state;
}

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// GTK knows the source widget only for a drag begun in this process, so null means another
// program.
bool from_outside(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr;
}

bool offers_files(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

// GTK counts in logical pixels: at scale factor 2 the point 100, 50 is kept as 200, 100.
void remember_position(GtkWidget* widget, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  drag().x = static_cast<double>(x) * scale;
  drag().y = static_cast<double>(y) * scale;
}

void reset() {
  drag() = DragState{};
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer) {
  if (!from_outside(context)) return FALSE;
  auto& d = drag();
  d.leave_pending = false;
  // A drag without a URI list is refused with action 0 but still claimed with TRUE, so the web
  // view does not get to accept it.
  if (!offers_files(context)) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  remember_position(widget, x, y);
  // The data is asked for once per drag. active is set before the request because on_data ignores
  // data that arrives while it is false.
  if (!d.active) {
    d.active = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else if (d.entered) {
    Shell::instance().emit("drag-over", drag_position_payload(d.x, d.y));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void finish_drop(GdkDragContext* context, guint time) {
  auto& d = drag();
  Shell::instance().emit("drag-drop", drag_paths_payload(d.paths, d.x, d.y));
  gtk_drag_finish(context, TRUE, FALSE, time);
  reset();
}

void on_data(GtkWidget* widget, GdkDragContext* context, int, int, GtkSelectionData* data, guint,
             guint time, gpointer) {
  if (!from_outside(context)) return;
  // Handlers connected here run before the view's own, which would otherwise process the same
  // data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto& d = drag();
  if (!d.active) return;
  const guchar* raw = gtk_selection_data_get_data(data);
  const int length = gtk_selection_data_get_length(data);
  // Failed or empty data gives an empty list, and the event still goes out.
  d.paths = raw != nullptr && length > 0
                ? paths_of_uri_list(std::string(reinterpret_cast<const char*>(raw), length))
                : std::vector<std::string>{};
  // If the drop came before the data, the page gets drag-drop with no drag-enter before it.
  if (d.dropping) {
    finish_drop(context, time);
  } else if (!d.entered) {
    d.entered = true;
    Shell::instance().emit("drag-enter", drag_paths_payload(d.paths, d.x, d.y));
  }
}

// Runs once the loop is idle, when a drop that belongs to the leave has already cleared the mark.
// The page hears drag-leave only if it was told of drag-enter.
gboolean leave_later(gpointer) {
  auto& d = drag();
  if (d.leave_pending && !d.dropping) {
    if (d.entered) Shell::instance().emit("drag-leave", "null");
    reset();
  }
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (!from_outside(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave just before every drop: only a leave that no drop follows is one.
  drag().leave_pending = true;
  g_idle_add(leave_later, nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time, gpointer) {
  if (!from_outside(context)) return FALSE;
  auto& d = drag();
  d.leave_pending = false;
  // Finishing with failure tells the source that nothing was taken.
  if (!offers_files(context) || !d.active) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    reset();
    return TRUE;
  }
  remember_position(widget, x, y);
  if (d.entered) {
    finish_drop(context, time);
  } else {
    // dropping makes on_data finish the drag and keeps leave_later from resetting the state
    // meanwhile.
    d.dropping = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  }
  return TRUE;
}

}  // namespace

std::vector<std::string> paths_of_uri_list(const std::string& uri_list) {
  std::vector<std::string> out;
  gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path == nullptr) continue;
    gchar* valid = g_utf8_make_valid(path, -1);
    out.emplace_back(valid);
    g_free(valid);
    g_free(path);
  }
  g_strfreev(uris);
  return out;
}

std::string drag_paths_payload(const std::vector<std::string>& paths, double x, double y) {
  OrderedJson j;
  j["paths"] = paths;
  j["position"] = position_json(x, y);
  return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string drag_position_payload(double x, double y) {
  OrderedJson j;
  j["position"] = position_json(x, y);
  return j.dump();
}

void watch_file_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
}

}  // namespace velunda_plenko_lib
