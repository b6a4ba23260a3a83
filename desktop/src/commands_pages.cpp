// The image and audio pickers, and opening a web page in the operator's browser.
#include <glib.h>

#include "command_args.hpp"
#include "command_groups.hpp"
#include "command_kinds.hpp"

namespace velunda_plenko_lib {

namespace {

const FileFilter kImageFilter{"Images", {"jpg", "jpeg", "png", "gif", "webp"}};
const FileFilter kAudioFilter{"Audio", {"mp3", "mp2", "wav", "flac", "ogg", "m4a", "aac"}};

}  // namespace

std::expected<void, std::string> open_url(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return std::unexpected("only http(s) URLs are allowed");
  }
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

void register_page_commands(CommandTable& table, TaskPool& pool, DialogRunner dialogs) {
  add_task_command(table, pool, "pick_image_file", task_failure("pick_image_file"),
                   [dialogs](const Json&, const Reply& reply) {
                     auto chosen = dialogs(
                         DialogOptions{.kind = DialogKind::OpenFile, .filters = {kImageFilter}});
                     if (!chosen) return reply.fail(chosen.error());
                     if (chosen->empty()) return reply.ok_null();
                     reply.ok(Json(chosen->front()));
                   });

  add_task_command(table, pool, "pick_audio_files", task_failure("pick_audio_files"),
                   [dialogs](const Json&, const Reply& reply) {
                     auto chosen = dialogs(
                         DialogOptions{.kind = DialogKind::OpenFiles, .filters = {kAudioFilter}});
                     if (!chosen) return reply.fail(chosen.error());
                     reply.ok(Json(*chosen));
                   });

  add_main_command(table, "open_url", [](const Json& args, const Reply& reply) {
    ArgReader in("open_url", args);
    auto url = in.text("url");
    if (!in.ok()) return reply.fail(in.error());
    if (auto opened = open_url(url); !opened) return reply.fail(opened.error());
    reply.ok_null();
  });
}

}  // namespace velunda_plenko_lib
