/*
 * Builds a GTK file chooser for a request, reads back the accepted path, and runs both steps
 * around gtk_dialog_run before destroying the dialog.
 */
#include "platform/gtk/FileChooser.h"

#include <algorithm>
#include <cctype>

#include <gtk/gtk.h>

namespace corvanthe::platform {

namespace {

// The comparison walks from the end of both strings and ignores case, so "Take.WAV" matches
// {"wav"}; an empty list matches nothing.
bool EndsWithExtension(const std::string& name, const std::vector<std::string>& extensions) {
  for (const std::string& extension : extensions) {
    const std::string suffix = "." + extension;
    if (name.size() < suffix.size()) continue;
    if (std::equal(suffix.rbegin(), suffix.rend(), name.rbegin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return true;
  }
  return false;
}

}  // namespace

GtkWidget* NewFileChooser(GtkWindow* parent, const FileChooserRequest& request) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      request.Title.c_str(), parent, request.Save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, request.Save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Only local files are offered, so the chooser has a filename that gtk_file_chooser_get_filename
  // can return.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.Save) {
    // GTK asks before the save replaces a file that already exists.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.DefaultName.empty()) gtk_file_chooser_set_current_name(chooser, request.DefaultName.c_str());
  }
  if (!request.Extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.FilterName.c_str());
    for (const std::string& extension : request.Extensions) {
      // Both cases: file systems here tell "WAV" from "wav".
      std::string lower = extension, upper = extension;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
      gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  return dialog;
}

std::string AcceptedPath(GtkWidget* dialog, const FileChooserRequest& request) {
  std::string path;
  // The filename is newly allocated and may be null, so it is copied and then freed.
  if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
    path = chosen;
    g_free(chosen);
  }
  // For example, saving "mix" with {"wav","aiff"} gives "mix.wav", while "mix.AIFF" stays as it
  // is; an empty path is never extended.
  if (request.Save && !path.empty() && !request.Extensions.empty() && !EndsWithExtension(path, request.Extensions))
    path += "." + request.Extensions.front();
  return path;
}

std::string RunFileChooser(GtkWindow* parent, const FileChooserRequest& request) {
  GtkWidget* dialog = NewFileChooser(parent, request);
  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) path = AcceptedPath(dialog, request);
  // The dialog is destroyed only after AcceptedPath has read from it; the path stays empty on
  // cancel or close.
  gtk_widget_destroy(dialog);
  return path;
}

}  // namespace corvanthe::platform
