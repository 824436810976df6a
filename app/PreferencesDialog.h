#pragma once
// The Preferences dialog in GTK 3: a modal dialog that shows a PreferencesController's lists and
// passes the user's choices to it. The rules themselves live in the controller.

#include <gtk/gtk.h>

#include <memory>

#include "app/PreferencesController.h"

namespace corvanthe::app {

class PreferencesDialog {
 public:
  PreferencesDialog(GtkWindow* parent, StandaloneHost& host);
  PreferencesDialog(const PreferencesDialog&) = delete;
  PreferencesDialog& operator=(const PreferencesDialog&) = delete;
  ~PreferencesDialog();

  // Runs the dialog until OK, Cancel, Escape or the close box; Apply keeps it open. True for OK,
  // after which the settings have been applied and written to settings.ini.
  bool Run();

  GtkWidget* Widget() const { return mDialog; }
  PreferencesController& Controller() { return mController; }

  // The lists, in the order of the controller's fields.
  enum List {
    kDriverType,
    kInputDevice,
    kOutputDevice,
    kBufferSize,
    kSampleRate,
    kInput1,
    kInput2,
    kOutput1,
    kOutput2,
    kMidiInputPort,
    kMidiOutputPort,
    kMidiInputChannel,
    kMidiOutputChannel,
    kListCount
  };
  GtkComboBoxText* Combo(List list) const { return mCombos[list]; }
  GtkWidget* ConfigButton() const { return mConfigButton; }
  // Why the audio or MIDI lists are empty; hidden when there is nothing to say.
  GtkLabel* AudioNoticeLabel() const { return mAudioNotice; }
  GtkLabel* MidiNoticeLabel() const { return mMidiNotice; }

  // Shows the controller's lists again.
  void Refresh();

 private:
  static void OnComboChanged(GtkComboBox* combo, gpointer self);
  static void OnConfigClicked(GtkButton* button, gpointer self);
  ChoiceList& ListOf(List list);
  void Choose(List list, int index);

  PreferencesController mController;
  GtkWidget* mDialog = nullptr;
  GtkComboBoxText* mCombos[kListCount] = {};
  GtkWidget* mConfigButton = nullptr;
  GtkLabel* mAudioNotice = nullptr;
  GtkLabel* mMidiNotice = nullptr;
  bool mRefreshing = false;
};

// Opens the dialog over the parent (may be null) and runs it; true when it ended with OK.
bool RunPreferencesDialog(GtkWindow* parent, StandaloneHost& host);

}  // namespace corvanthe::app
