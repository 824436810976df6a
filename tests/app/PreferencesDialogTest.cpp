// The GTK dialog shows the controller's lists and passes choices on. Needs a display (CI runs the
// application's window tests under Xvfb); skipped without one.

#include <gtest/gtest.h>

#include "app/PreferencesDialog.h"
#include "tests/app/AppTestSupport.h"

namespace corvanthe::app {
namespace {

// The function-local static makes gtk_init_check run once per process, and every later call
// returns that first answer, so all tests share one attempt to reach the display.
bool HaveDisplay() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  return ready;
}

// gtk_combo_box_text_get_active_text returns a newly allocated copy, or null when no row is
// active. The text is copied before g_free, and null becomes an empty string, so the comparisons
// never see a null pointer.
std::string ActiveText(GtkComboBoxText* combo) {
  gchar* text = gtk_combo_box_text_get_active_text(combo);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

TEST(PreferencesDialog, ShowsTheListsAndPassesChoicesOn) {
  if (!HaveDisplay()) GTEST_SKIP() << "no display";
  // The settings leave out the driver type and the buffer size, so the ALSA and 512 expected below
  // are what the host picks on its own.
  test::HostUnderTest t = test::MakeHost(test::MakeWorld(), "[audio]\noutdev=Card A,0\nsr=48000\n[midi]\nindev=Keys A\n");
  PreferencesDialog dialog(nullptr, *t.Host);
  using D = PreferencesDialog;
  EXPECT_EQ(ActiveText(dialog.Combo(D::kDriverType)), "ALSA");
  EXPECT_EQ(ActiveText(dialog.Combo(D::kOutputDevice)), "Card A,0");
  EXPECT_EQ(ActiveText(dialog.Combo(D::kSampleRate)), "48000");
  EXPECT_EQ(ActiveText(dialog.Combo(D::kBufferSize)), "512");
  EXPECT_EQ(ActiveText(dialog.Combo(D::kMidiInputPort)), "Keys A");
  EXPECT_FALSE(gtk_widget_get_sensitive(dialog.ConfigButton()));

  // Choosing the second output device writes Card B,0 into the host's settings at once, with no
  // confirming step, and refills the channel lists for that card.
  gtk_combo_box_set_active(GTK_COMBO_BOX(dialog.Combo(D::kOutputDevice)), 1);
  EXPECT_EQ(t.Host->Settings().AudioOutputDevice, "Card B,0");
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(GTK_COMBO_BOX(dialog.Combo(D::kOutput1))), nullptr), 7);
  gtk_combo_box_set_active(GTK_COMBO_BOX(dialog.Combo(D::kOutput1)), 3);
  // Setting the left channel to the fourth row moves the right-channel list to 5 in the same step.
  EXPECT_EQ(ActiveText(dialog.Combo(D::kOutput2)), "5");
  // The right channel cannot be chosen: the list goes back.
  gtk_combo_box_set_active(GTK_COMBO_BOX(dialog.Combo(D::kOutput2)), 0);
  // Row 0 is refused and the list snaps back; the saved Output2 also stays 5, so the list and the
  // setting still agree.
  EXPECT_EQ(ActiveText(dialog.Combo(D::kOutput2)), "5");
  EXPECT_EQ(t.Host->Settings().Output2, 5u);

  gtk_combo_box_set_active(GTK_COMBO_BOX(dialog.Combo(D::kDriverType)), 1);
  EXPECT_EQ(t.Host->Settings().DriverType, 1u);
  // After the switch to driver type 1, the input list is greyed out and the output list is
  // refilled from that driver, whose first device here is system.
  EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(dialog.Combo(D::kInputDevice))));
  EXPECT_EQ(ActiveText(dialog.Combo(D::kOutputDevice)), "system");
}

TEST(PreferencesDialog, EmptyListsShowWhyAndTheGroupsSayWhatToDo) {
  if (!HaveDisplay()) GTEST_SKIP() << "no display";
  auto world = test::MakeWorld();
  world->FailMidiCreation = true;
  test::HostUnderTest t = test::MakeHost(world, "[audio]\ndriver=2\n");
  PreferencesDialog dialog(nullptr, *t.Host);
  using D = PreferencesDialog;
  // Each empty list shows one placeholder row saying what is missing and is made insensitive, so
  // the placeholder can never be chosen as a device.
  for (const auto& [list, text] : {std::pair{D::kOutputDevice, "No output device found"},
                                  std::pair{D::kInputDevice, "No input device found"},
                                  std::pair{D::kMidiInputPort, "No port found"}}) {
    EXPECT_EQ(ActiveText(dialog.Combo(list)), text);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(dialog.Combo(list)))) << text;
  }
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog.AudioNoticeLabel())));
  EXPECT_EQ(std::string(gtk_label_get_text(dialog.AudioNoticeLabel())), dialog.Controller().AudioNotice);
  EXPECT_NE(std::string(gtk_label_get_text(dialog.AudioNoticeLabel())).find("PulseAudio"), std::string::npos);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog.MidiNoticeLabel())));

  // With devices there is nothing to explain.
  test::HostUnderTest found = test::MakeHost(test::MakeWorld(), "[audio]\noutdev=Card A,0\n");
  // A second host over a world that has devices: both notices stay hidden and the output list can
  // be used.
  PreferencesDialog fine(nullptr, *found.Host);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(fine.AudioNoticeLabel())));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(fine.MidiNoticeLabel())));
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(fine.Combo(D::kOutputDevice))));
}

}  // namespace
}  // namespace corvanthe::app
