// The desktop's file chooser, answered by the test the way a user would: a file chosen, a name
// typed, or Cancel.
#include "platform/gtk/FileChooser.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace corvanthe::platform {
namespace {

namespace fs = std::filesystem;

// Answers the chooser once it is up, again every 50 ms until it has closed (a chooser may refuse an
// answer while it is still reading its folder). Stops when the object goes.
class ChooserAnswer {
 public:
  // The timer is registered with this object as its data and fires only while the default GLib
  // main context is iterated. Each time it looks through the toplevel windows, answers the first
  // visible file chooser dialog and stops looking. Returning G_SOURCE_CONTINUE keeps the timer
  // repeating, so a refused answer is simply tried again 50 ms later.
  explicit ChooserAnswer(std::function<void(GtkFileChooser*, GtkDialog*)> answer) : mAnswer(std::move(answer)) {
    mSource = g_timeout_add(50, [](gpointer data) -> gboolean {
      auto* self = static_cast<ChooserAnswer*>(data);
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          self->mAnswer(GTK_FILE_CHOOSER(w->data), GTK_DIALOG(w->data));
          break;
        }
      }
      // Only the list is freed; the windows it pointed to are not released here.
      g_list_free(windows);
      return G_SOURCE_CONTINUE;
    }, this);
  }
  // Removing the source before the object goes is required, since the timer holds a raw pointer to
  // it.
  ~ChooserAnswer() { g_source_remove(mSource); }

 private:
  std::function<void(GtkFileChooser*, GtkDialog*)> mAnswer;
  guint mSource = 0;
};

class FileChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvanthe-chooser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string folder;
};

TEST_F(FileChooserTest, OpenGivesTheChosenFileAndCancelGivesNothing) {
  const std::string file = folder + "/Pad.corvanthe";
  std::ofstream(file) << "{}";
  FileChooserRequest request;
  request.Title = "Import a preset";
  request.FilterName = "Files";
  request.Extensions = {"corvanthe", "json"};
  {
    ChooserAnswer answer([&](GtkFileChooser* chooser, GtkDialog* dialog) {
      gtk_file_chooser_set_filename(chooser, file.c_str());
      gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    });
    EXPECT_EQ(RunFileChooser(nullptr, request), file);
  }
  ChooserAnswer cancel([](GtkFileChooser*, GtkDialog* dialog) { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
  // An empty path is what a cancelled chooser returns.
  EXPECT_EQ(RunFileChooser(nullptr, request), "");
}

TEST_F(FileChooserTest, SaveAddsTheExtensionWhenTheNameHasNone) {
  FileChooserRequest request;
  request.Save = true;
  request.Title = "Export the preset";
  request.DefaultName = "My Pad";
  request.FilterName = "Corvanthe presets";
  request.Extensions = {"corvanthe"};
  // The bare name gets the filter's extension appended. A name that already ends in an extension,
  // even an upper-case one, is left as typed.
  for (const auto& [typed, expected] : {std::pair<std::string, std::string>{"My Pad", "My Pad.corvanthe"},
                                        {"Other.CORVANTHE", "Other.CORVANTHE"}}) {
    // The init-capture copies the name into the lambda, because a structured binding cannot be
    // captured directly before C++20.
    ChooserAnswer answer([&, typed = typed](GtkFileChooser* chooser, GtkDialog* dialog) {
      // The folder is set on each pass so that the expected result is always folder + "/" + name.
      gtk_file_chooser_set_current_folder(chooser, folder.c_str());
      gtk_file_chooser_set_current_name(chooser, typed.c_str());
      gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    });
    EXPECT_EQ(RunFileChooser(nullptr, request), folder + "/" + expected);
  }
}

}  // namespace
}  // namespace corvanthe::platform
