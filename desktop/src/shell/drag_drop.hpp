#pragma once
// Files dragged onto the window from outside, reported to the page instead of being opened by
// the web view. Drags that start inside the page are left to the page.
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace velunda_plenko_lib {

// The local files of a text/uri-list, in its order, as path text; other addresses are left
// out.
std::vector<std::string> paths_of_uri_list(const std::string& uri_list);

// The payloads of the four drag events; the position is in physical pixels.
std::string drag_paths_payload(const std::vector<std::string>& paths, double x, double y);
std::string drag_position_payload(double x, double y);

// Takes over the drags from outside on the view; events go out through the shell's emitter.
void watch_file_drops(WebKitWebView* view);

}  // namespace velunda_plenko_lib
