// The window, the image and audio pickers, and the web addresses the page opens or probes.
#include <glib.h>

#include "command_handlers.hpp"
#include "shell.hpp"

namespace velunda_plenko_lib {

namespace {

const FileFilter kImageFilter{"Images", {"jpg", "jpeg", "png", "gif", "webp"}};
const FileFilter kAudioFilter{"Audio", {"mp3", "mp2", "wav", "flac", "ogg", "m4a", "aac"}};

bool is_web_address(const std::string& url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

std::expected<void, std::string> open_url(const std::string& url) {
  if (!is_web_address(url)) return std::unexpected("only http(s) URLs are allowed");
  // The address is one argument of the opener, never shell text. Without DO_NOT_REAP_CHILD
  // GLib starts the opener from an intermediate child that it reaps at once, so nothing is
  // left behind whatever the opener does.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(url.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    std::string text = error != nullptr ? error->message : "the browser could not be started";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  return {};
}

namespace handlers {

void show_main_window(const Args&, const CommandServices& s, const Reply& reply) {
  if (auto shown = s.shell->show_main_window(); !shown) return reply.fail(shown.error());
  reply.ok_null();
}

void pick_image_file(const Args&, const CommandServices& s, const Reply& reply) {
  s.dialogs(DialogOptions{.kind = DialogKind::OpenFile, .filters = {kImageFilter}},
            [reply](DialogResult chosen) {
              if (!chosen) return reply.fail(chosen.error());
              if (chosen->empty()) return reply.ok_null();
              reply.ok(Json(chosen->front()));
            });
}

void pick_audio_files(const Args&, const CommandServices& s, const Reply& reply) {
  s.dialogs(DialogOptions{.kind = DialogKind::OpenFiles, .filters = {kAudioFilter}},
            [reply](DialogResult chosen) {
              if (!chosen) return reply.fail(chosen.error());
              reply.ok(Json(*chosen));
            });
}

void open_url(const Args& a, const CommandServices&, const Reply& reply) {
  if (auto opened = velunda_plenko_lib::open_url(a.text("url")); !opened) {
    return reply.fail(opened.error());
  }
  reply.ok_null();
}

// The probe reaches only web pages; any other scheme is answered without a request.
void probe_url(const Args& a, const CommandServices&, const Reply& reply) {
  const std::string& url = a.text("url");
  reply.ok(Json(is_web_address(url) && update::get_text(url).has_value()));
}

}  // namespace handlers
}  // namespace velunda_plenko_lib
