#pragma once
// The file dialogs of the desktop: open one file, open several, choose a folder, save, each
// with named extension filters, an optional start folder and, for saving, a suggested name.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GFile GFile;

namespace velunda_plenko_lib {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot, matched without regard to case
};

enum class DialogKind { OpenFile, OpenFiles, Folder, Save };

struct DialogOptions {
  DialogKind kind = DialogKind::OpenFile;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> start_folder;
  std::optional<std::string> file_name;  // suggested name of a save dialog
};

// The chosen paths in the dialog's order; empty when cancelled. A choice that is not a local
// file is the error "{address}: not a local file".
using DialogResult = std::expected<std::vector<std::string>, std::string>;

// The glob that matches one extension in any case: "mp3" gives "*.[mM][pP]3".
std::string extension_pattern(const std::string& extension);
// A chosen file as path text: its bytes read as UTF-8, each invalid sequence replaced by
// U+FFFD.
std::expected<std::string, std::string> path_text(GFile* file);

// Shows the dialog over `parent` (may be null) and calls `done` on the main loop with the
// choice. Call on the main thread.
void show_file_dialog(GtkWindow* parent, const DialogOptions& options,
                      std::function<void(DialogResult)> done);

// The same from any thread, over the window set by the shell: the dialog opens on the main loop
// and `done` runs there from the dialog's response, so no thread waits while it is open.
void open_file_dialog(const DialogOptions& options, std::function<void(DialogResult)> done);

// The window `open_file_dialog` shows its dialogs over; set by the shell.
void set_dialog_parent(GtkWindow* parent);

}  // namespace velunda_plenko_lib
