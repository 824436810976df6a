/*
 * Builds the modal Preferences dialog as two framed grids of combo boxes, one for each
 * PreferencesController list, plus a Config button and a notice line for each group. Refresh
 * copies every list, selection, enabled state and notice from the controller into the widgets. A
 * "changed" signal goes through Choose to the matching controller method and is followed by a full
 * Refresh, since one choice can refill other lists. Run loops on gtk_dialog_run so that Apply
 * keeps the dialog open, while OK or any other response closes it through the controller's Ok or
 * Cancel.
 */
#include "app/PreferencesDialog.h"

namespace corvanthe::app {

namespace {

// A custom response id. GTK's own response ids are negative, so a positive value cannot clash with
// them.
constexpr int kApplyResponse = 1;

GtkWidget* Label(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return label;
}

// A wrapped line of explanation under a group's lists, shown only when it has something to say.
GtkLabel* Notice() {
  GtkWidget* label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  // Kept out of gtk_widget_show_all in the constructor; Refresh shows it only when its text is not
  // empty.
  gtk_widget_set_no_show_all(label, TRUE);
  return GTK_LABEL(label);
}

// A frame holding a grid of labelled lists.
GtkWidget* Group(const char* title, GtkWidget** grid) {
  GtkWidget* frame = gtk_frame_new(title);
  *grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(*grid), 4);
  gtk_grid_set_column_spacing(GTK_GRID(*grid), 12);
  gtk_container_set_border_width(GTK_CONTAINER(*grid), 8);
  gtk_container_add(GTK_CONTAINER(frame), *grid);
  return frame;
}

}  // namespace

// The controller is a member built before the body runs, so its lists exist when Refresh fills the
// combo boxes at the end.
PreferencesDialog::PreferencesDialog(GtkWindow* parent, StandaloneHost& host) : mController(host) {
  mDialog = gtk_dialog_new_with_buttons("Preferences", parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                        "Apply", kApplyResponse, "OK", GTK_RESPONSE_OK, "Cancel",
                                        GTK_RESPONSE_CANCEL, nullptr);
  // Enter activates OK.
  gtk_dialog_set_default_response(GTK_DIALOG(mDialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(mDialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_resizable(GTK_WINDOW(mDialog), FALSE);
  // One combo box for each List value. All of them share one handler, which finds its list by
  // comparing against mCombos.
  for (GtkComboBoxText*& combo : mCombos) {
    combo = GTK_COMBO_BOX_TEXT(gtk_combo_box_text_new());
    gtk_widget_set_hexpand(GTK_WIDGET(combo), TRUE);
    g_signal_connect(combo, "changed", G_CALLBACK(&PreferencesDialog::OnComboChanged), this);
  }

  GtkWidget* audioGrid = nullptr;
  GtkWidget* audio = Group("Audio Device Settings", &audioGrid);
  GtkGrid* a = GTK_GRID(audioGrid);
  // Columns 0 and 1 hold the driver, the device lists and the left/right channel pairs; column 2
  // holds the buffer size, the sample rate and Config.
  gtk_grid_attach(a, Label("Driver Type"), 0, 0, 2, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kDriverType]), 0, 1, 2, 1);
  gtk_grid_attach(a, Label("Buffer Size"), 2, 0, 1, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kBufferSize]), 2, 1, 1, 1);
  gtk_grid_attach(a, Label("Input Device"), 0, 2, 2, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kInputDevice]), 0, 3, 2, 1);
  gtk_grid_attach(a, Label("Output Device"), 0, 4, 2, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kOutputDevice]), 0, 5, 2, 1);
  gtk_grid_attach(a, Label("Sampling Rate"), 2, 4, 1, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kSampleRate]), 2, 5, 1, 1);
  gtk_grid_attach(a, Label("Input 1 (L)"), 0, 6, 1, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kInput1]), 0, 7, 1, 1);
  gtk_grid_attach(a, Label("Input 2 (R)"), 1, 6, 1, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kInput2]), 1, 7, 1, 1);
  gtk_grid_attach(a, Label("Output 1 (L)"), 0, 8, 1, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kOutput1]), 0, 9, 1, 1);
  gtk_grid_attach(a, Label("Output 2 (R)"), 1, 8, 1, 1);
  gtk_grid_attach(a, GTK_WIDGET(mCombos[kOutput2]), 1, 9, 1, 1);
  mConfigButton = gtk_button_new_with_label("Config...");
  g_signal_connect(mConfigButton, "clicked", G_CALLBACK(&PreferencesDialog::OnConfigClicked), this);
  gtk_grid_attach(a, mConfigButton, 2, 9, 1, 1);
  mAudioNotice = Notice();
  // The notice spans all three columns under the audio lists.
  gtk_grid_attach(a, GTK_WIDGET(mAudioNotice), 0, 10, 3, 1);

  GtkWidget* midiGrid = nullptr;
  GtkWidget* midi = Group("MIDI Device Settings", &midiGrid);
  GtkGrid* m = GTK_GRID(midiGrid);
  gtk_grid_attach(m, Label("Input Device"), 0, 0, 1, 1);
  gtk_grid_attach(m, GTK_WIDGET(mCombos[kMidiInputPort]), 0, 1, 1, 1);
  gtk_grid_attach(m, Label("Input Channel"), 1, 0, 1, 1);
  gtk_grid_attach(m, GTK_WIDGET(mCombos[kMidiInputChannel]), 1, 1, 1, 1);
  gtk_grid_attach(m, Label("Output Device"), 0, 2, 1, 1);
  gtk_grid_attach(m, GTK_WIDGET(mCombos[kMidiOutputPort]), 0, 3, 1, 1);
  gtk_grid_attach(m, Label("Output Channel"), 1, 2, 1, 1);
  gtk_grid_attach(m, GTK_WIDGET(mCombos[kMidiOutputChannel]), 1, 3, 1, 1);
  mMidiNotice = Notice();
  gtk_grid_attach(m, GTK_WIDGET(mMidiNotice), 0, 4, 2, 1);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(mDialog));
  gtk_box_set_spacing(GTK_BOX(content), 10);
  gtk_container_set_border_width(GTK_CONTAINER(content), 10);
  gtk_box_pack_start(GTK_BOX(content), audio, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), midi, FALSE, FALSE, 0);
  // Refresh fills the widgets before show_all. The notices stay hidden either way because of their
  // no-show-all flag.
  Refresh();
  gtk_widget_show_all(content);
}

PreferencesDialog::~PreferencesDialog() {
  // Run only hides the dialog, so the widget is destroyed here when the object goes.
  if (mDialog) gtk_widget_destroy(mDialog);
}

ChoiceList& PreferencesDialog::ListOf(List list) {
  PreferencesController& c = mController;
  // Indexed by List, so this order must match the List values and the order of mCombos.
  ChoiceList* lists[kListCount] = {&c.DriverType,       &c.InputDevice,  &c.OutputDevice,  &c.BufferSize,
                                   &c.SampleRate,       &c.Input1,       &c.Input2,        &c.Output1,
                                   &c.Output2,          &c.MidiInputPort, &c.MidiOutputPort, &c.MidiInputChannel,
                                   &c.MidiOutputChannel};
  return *lists[list];
}

void PreferencesDialog::Refresh() {
  // Clearing and refilling the combo boxes emits "changed". The flag makes OnComboChanged ignore
  // those signals, so they are not taken for user choices.
  mRefreshing = true;
  for (int i = 0; i < kListCount; ++i) {
    const ChoiceList& list = ListOf(static_cast<List>(i));
    GtkComboBoxText* combo = mCombos[i];
    gtk_combo_box_text_remove_all(combo);
    // An empty list says why, and cannot be opened.
    if (list.Items.empty() && !list.EmptyText.empty()) {
      gtk_combo_box_text_append_text(combo, list.EmptyText.c_str());
      // The explanation is selected and the combo box disabled, so the text shows but cannot be
      // picked.
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
      gtk_widget_set_sensitive(GTK_WIDGET(combo), FALSE);
      continue;
    }
    for (const std::string& item : list.Items) gtk_combo_box_text_append_text(combo, item.c_str());
    // A Selected of -1 leaves the combo box with no active entry.
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), list.Selected);
    gtk_widget_set_sensitive(GTK_WIDGET(combo), list.Enabled);
  }
  gtk_widget_set_sensitive(mConfigButton, mController.ConfigEnabled);
  // Each notice label is hidden while its text is empty.
  for (auto [label, text] : {std::pair{mAudioNotice, &mController.AudioNotice}, std::pair{mMidiNotice, &mController.MidiNotice}}) {
    gtk_label_set_text(label, text->c_str());
    gtk_widget_set_visible(GTK_WIDGET(label), !text->empty());
  }
  mRefreshing = false;
}

void PreferencesDialog::Choose(List list, int index) {
  PreferencesController& c = mController;
  switch (list) {
    case kDriverType: c.ChooseDriverType(index); break;
    case kInputDevice: c.ChooseInputDevice(index); break;
    case kOutputDevice: c.ChooseOutputDevice(index); break;
    case kBufferSize: c.ChooseBufferSize(index); break;
    case kSampleRate: c.ChooseSampleRate(index); break;
    case kInput1: c.ChooseInput1(index); break;
    case kInput2: c.ChooseInput2(index); break;
    case kOutput1: c.ChooseOutput1(index); break;
    case kOutput2: c.ChooseOutput2(index); break;
    case kMidiInputPort: c.ChooseMidiInputPort(index); break;
    case kMidiOutputPort: c.ChooseMidiOutputPort(index); break;
    case kMidiInputChannel: c.ChooseMidiInputChannel(index); break;
    case kMidiOutputChannel: c.ChooseMidiOutputChannel(index); break;
    case kListCount: break;
  }
}

void PreferencesDialog::OnComboChanged(GtkComboBox* combo, gpointer self) {
  auto* dialog = static_cast<PreferencesDialog*>(self);
  if (dialog->mRefreshing) return;
  // -1 means nothing is active, as after remove_all, and is not a choice.
  const int index = gtk_combo_box_get_active(combo);
  if (index < 0) return;
  for (int i = 0; i < kListCount; ++i) {
    if (GTK_COMBO_BOX(dialog->mCombos[i]) != combo) continue;
    dialog->Choose(static_cast<List>(i), index);
    break;
  }
  // A choice may refill other lists (devices, channels, rates) or undo itself (a right channel).
  dialog->Refresh();
}

void PreferencesDialog::OnConfigClicked(GtkButton* /*button*/, gpointer self) {
  static_cast<PreferencesDialog*>(self)->mController.Config();
}

// Apply keeps the dialog running and refreshes it with the results; every other response ends the
// loop.
bool PreferencesDialog::Run() {
  for (;;) {
    const int response = gtk_dialog_run(GTK_DIALOG(mDialog));
    if (response == kApplyResponse) {
      mController.Apply();
      Refresh();
      continue;
    }
    // The dialog is hidden before Ok or Cancel does its work.
    gtk_widget_hide(mDialog);
    if (response == GTK_RESPONSE_OK) {
      mController.Ok();
      return true;
    }
    // Cancel, the close box and every other response restore the settings from when the dialog
    // opened.
    mController.Cancel();
    return false;
  }
}

// The dialog lives only for this call; its destructor destroys the widget when Run returns.
bool RunPreferencesDialog(GtkWindow* parent, StandaloneHost& host) {
  PreferencesDialog dialog(parent, host);
  return dialog.Run();
}

// Returns true only when the user left with OK.
bool StandaloneHost::RunPreferences(GtkWindow* parent) { return RunPreferencesDialog(parent, *this); }

}  // namespace corvanthe::app
