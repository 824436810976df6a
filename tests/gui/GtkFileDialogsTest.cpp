// The application's GTK file dialogs on the virtual display: what they offer, cancel and choose.
#include "app/GtkFileDialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "app/Application.h"
#include "tests/platform/TempFolder.h"

namespace corvanthe::app {
namespace {

struct Seen {
  std::string filterName;
  std::string currentName;
};

// Answers the dialog from inside its own loop, as a user would: cancels, or accepts the given file.
void AnswerWhenRunning(GtkNativeDialog* dialog, std::optional<std::string> accept, Seen& seen) {
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  seen.filterName = filter ? gtk_file_filter_get_name(filter) : "";
  const bool save = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)) == GTK_FILE_CHOOSER_ACTION_SAVE;
  if (gchar* name = save ? gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog)) : nullptr) {
    seen.currentName = name;
    g_free(name);
  }
  if (accept) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), accept->c_str());
  struct Answer {
    GtkNativeDialog* dialog;
    bool accept;
  };
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Answer*>(data);
        if (answer->accept) {
          g_signal_emit_by_name(answer->dialog, "response", GTK_RESPONSE_ACCEPT);
        } else {
          gtk_native_dialog_hide(answer->dialog);
        }
        delete answer;
        return G_SOURCE_REMOVE;
      },
      new Answer{dialog, accept.has_value()});
}

TEST(GtkFileDialogs, TheDefaultExtensionIsAddedOnlyToNamesWithoutOne) {
  EXPECT_EQ(WithDefaultExtension("/a/Lead", "corvanthe"), "/a/Lead.corvanthe");
  EXPECT_EQ(WithDefaultExtension("/a.b/Lead", "corvanthe"), "/a.b/Lead.corvanthe");
  EXPECT_EQ(WithDefaultExtension("/a/Lead.json", "corvanthe"), "/a/Lead.json");
  EXPECT_EQ(WithDefaultExtension("/a/Lead", ""), "/a/Lead");
}

TEST(GtkFileDialogs, CancelAndChoose) {
#if defined(__SANITIZE_ADDRESS__)
  // The file chooser takes GLib's table of interned strings past its first 2048 entries, and GLib
  // then keeps the first block of that table unreferenced on purpose (its readers take no lock).
  // Under the leak checker that one block would fail the whole program, so this runs in Release.
  GTEST_SKIP() << "GLib's interned-string table leaks its first block by design";
#endif
  platform::test::TempFolder folder;
  const std::string file = folder.Write("My Pack.corvanthepack", "{}");
  GtkFileDialogs dialogs(nullptr);
  Seen seen;

  int calls = 0;
  std::string chosen = "unset";
  dialogs.OnShowing = [&](GtkNativeDialog* dialog) { AnswerWhenRunning(dialog, std::nullopt, seen); };
  dialogs.ShowOpenFileDialog("Import a preset or a pack", {"corvanthe", "corvanthepack"}, [&](const std::string& path) {
    ++calls;
    chosen = path;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(chosen, "");
  EXPECT_EQ(seen.filterName, "Files");

  dialogs.OnShowing = [&](GtkNativeDialog* dialog) { AnswerWhenRunning(dialog, file, seen); };
  dialogs.ShowOpenFileDialog("Import a preset or a pack", {"corvanthe", "corvanthepack"}, [&](const std::string& path) {
    ++calls;
    chosen = path;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(chosen, file);

  dialogs.OnShowing = [&](GtkNativeDialog* dialog) { AnswerWhenRunning(dialog, std::nullopt, seen); };
  dialogs.ShowSaveFileDialog("Export the pack", "Mine.corvanthepack", "corvanthepack", [&](const std::string& path) {
    ++calls;
    chosen = path;
  });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(chosen, "");
  EXPECT_EQ(seen.filterName, "Corvanthe presets");
  EXPECT_EQ(seen.currentName, "Mine.corvanthepack");

  // A name typed without an extension gets the dialog's.
  dialogs.OnShowing = [&](GtkNativeDialog* dialog) { AnswerWhenRunning(dialog, folder / "Lead", seen); };
  dialogs.ShowSaveFileDialog("Export the preset", "Lead.corvanthe", "corvanthe", [&](const std::string& path) {
    ++calls;
    chosen = path;
  });
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(chosen, folder / "Lead.corvanthe");
}

TEST(GtkFileDialogs, TheApplicationShowsItsOwn) {
  Application app(std::vector<std::string>{"--no-io"});
  ASSERT_NE(app.GetHost(), nullptr);
  EXPECT_NE(dynamic_cast<GtkFileDialogs*>(app.GetHost()->GetPlug().Dialogs.get()), nullptr);
}

}  // namespace
}  // namespace corvanthe::app
