/*
 * Builds GTK's native file choosers from DialogOptions and passes the outcome to a callback.
 * open_file_dialog posts to the main queue, where show_file_dialog sets the dialog up, shows it
 * and returns at once. The answer comes later as a response signal, and on_response gathers the
 * paths and calls done. A heap-allocated Pending carries the callback from one to the other.
 */
#include "file_dialogs.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cctype>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "main_queue.hpp"

namespace velunda_plenko_lib {
namespace {

// Atomic because dialogs may be requested from other threads. It holds no reference, so the window
// must be replaced here, by null if need be, before it is destroyed.
std::atomic<GtkWindow*> dialog_parent{nullptr};

// Created when the dialog is shown and owned by on_response from the moment the signal arrives.
struct Pending {
  GtkFileChooserNative* dialog = nullptr;
  std::function<void(DialogResult)> done;
};

// The list and its files are ours to release, so after an error the loop goes on just to unref the
// rest. One file that is not local fails the whole choice, even if others gave good paths.
DialogResult chosen(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  std::optional<std::string> error;
  for (GSList* f = files; f != nullptr; f = f->next) {
    auto* file = static_cast<GFile*>(f->data);
    if (!error) {
      auto text = path_text(file);
      if (text) {
        paths.push_back(std::move(*text));
      } else {
        error = text.error();
      }
    }
    g_object_unref(file);
  }
  g_slist_free(files);
  if (error) return std::unexpected(*error);
  return paths;
}

// Any response but accept leaves the empty list that means cancelled. The paths are read before
// the dialog is released, and done runs last, when the dialog is no longer needed.
void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  DialogResult result = std::vector<std::string>{};
  if (response == GTK_RESPONSE_ACCEPT) result = chosen(GTK_FILE_CHOOSER(dialog));
  g_object_unref(dialog);
  pending->done(std::move(result));
}

}  // namespace

std::string extension_pattern(const std::string& extension) {
  std::string out = "*.";
  // Read as unsigned char because std::isalpha is undefined for negative values. "tar.gz" becomes
  // "*.[tT][aA][rR].[gG][zZ]": digits and dots stay as they are.
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Taken as the character itself, never as a wildcard.
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::expected<std::string, std::string> path_text(GFile* file) {
  char* path = g_file_get_path(file);
  // A file on a remote or virtual location has no path, so its address names it in the error.
  if (path == nullptr) {
    char* uri = g_file_get_uri(file);
    std::string message = fmt::format("{}: not a local file", uri ? uri : "?");
    g_free(uri);
    return std::unexpected(message);
  }
  char* valid = g_utf8_make_valid(path, -1);
  std::string text(valid);
  g_free(valid);
  g_free(path);
  return text;
}

void show_file_dialog(GtkWindow* parent, const DialogOptions& options,
                      std::function<void(DialogResult)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (options.kind == DialogKind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (options.kind == DialogKind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.kind == DialogKind::OpenFiles);
  if (options.kind == DialogKind::Save)
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      gtk_file_filter_add_pattern(f, extension_pattern(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
  if (options.start_folder)
    gtk_file_chooser_set_current_folder(chooser, options.start_folder->c_str());
  if (options.kind == DialogKind::Save && options.file_name) {
    gtk_file_chooser_set_current_name(chooser, options.file_name->c_str());
  }
  auto* pending = new Pending{dialog, std::move(done)};
  // Connected before the dialog is shown, so the response always finds its Pending.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_file_dialog(const DialogOptions& options, std::function<void(DialogResult)> done) {
  // options is captured by copy, since the caller's object may be gone when the task runs.
  main_queue().post([options, done = std::move(done)]() mutable {
    try {
      // done is copied into the call, not moved, so that the handler below can still report a
      // failure through it.
      show_file_dialog(dialog_parent.load(), options, done);
    } catch (const std::exception& e) {
      done(std::unexpected(fmt::format("the file dialog could not be shown: {}", e.what())));
    }
  });
}

void set_dialog_parent(GtkWindow* parent) {
  dialog_parent.store(parent);
}

}  // namespace velunda_plenko_lib
