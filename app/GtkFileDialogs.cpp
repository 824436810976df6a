/*
 * Shows GTK native file choosers for opening and saving. Each Show call builds a chooser over the
 * window that mOwner gives and sets a single filter for the extensions. It then hands the chooser
 * to Run, which runs it modally to its end, takes the chosen file name and releases the dialog.
 * Only after that is the completion called with the path, which is empty on cancel.
 */
#include "app/GtkFileDialogs.h"

#include <gtk/gtk.h>

#include <filesystem>

namespace corvanthe::app {

namespace {

// One filter, named and patterned as every build's dialogs are.
void SetOnlyFilter(GtkNativeDialog* dialog, const char* name, const std::vector<std::string>& extensions) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  // Each extension becomes one "*.ext" pattern of the same filter; an empty list adds no pattern.
  for (const std::string& extension : extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
  // The chooser takes its own reference to the floating filter.
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
}

}  // namespace

GtkFileDialogs::GtkFileDialogs(std::function<GtkWindow*()> owner) : mOwner(std::move(owner)) {}

std::string GtkFileDialogs::Run(GtkNativeDialog* dialog) {
  gtk_native_dialog_set_modal(dialog, TRUE);
  // Called after all setup and before the dialog runs, so a test sees the finished dialog.
  if (OnShowing) OnShowing(dialog);
  std::string path;
  // Any response other than accept, closing included, leaves the path empty.
  if (gtk_native_dialog_run(dialog) == GTK_RESPONSE_ACCEPT) {
    // Linux file names are bytes; the rest of the system reads them as UTF-8 text.
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = chosen;
      g_free(chosen);
    }
  }
  // Run drops the creator's reference on every path, so callers must not use the dialog after Run.
  g_object_unref(dialog);
  return path;
}

void GtkFileDialogs::ShowOpenFileDialog(const std::string& title, const std::vector<std::string>& extensions,
                                        Completion completion) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), mOwner ? mOwner() : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser);
  // Local files only, so the chooser can return a file-system path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  SetOnlyFilter(dialog, kOpenFilterName, extensions);
  const std::string path = Run(dialog);
  if (completion) completion(path);
}

void GtkFileDialogs::ShowSaveFileDialog(const std::string& title, const std::string& defaultName,
                                        const std::string& extension, Completion completion) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), mOwner ? mOwner() : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  // The chooser asks before the user picks an existing file to replace.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  SetOnlyFilter(dialog, kSaveFilterName, {extension});
  if (!defaultName.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), defaultName.c_str());
  const std::string path = Run(dialog);
  // A cancel passes the empty path on unchanged, rather than getting an extension added.
  if (completion) completion(path.empty() ? path : WithDefaultExtension(path, extension));
}

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
  // Only the last path component is checked, and any dot in it counts: "/a.b/song" becomes
  // "/a.b/song.ext", while "song.v2" and ".hidden" stay as they are.
  if (extension.empty() || std::filesystem::path(path).filename().string().find('.') != std::string::npos) return path;
  return path + "." + extension;
}

}  // namespace corvanthe::app
