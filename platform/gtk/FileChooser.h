#pragma once
// The desktop's file chooser (GTK 3), modal to a window: an existing file to open, or a file to
// save. Runs a nested main loop until the user has chosen, so the program keeps drawing and its
// timers keep running meanwhile.

#include "framework/IWebView.h"

#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace corvanthe::platform {

// Files of other types than the listed extensions are not offered.
using FileChooserRequest = iplug::FileDialogRequest;

// The chosen file's full path as UTF-8 text; empty when the user cancelled. A save adds the first
// extension when the name has none of the listed ones.
std::string RunFileChooser(GtkWindow* parent, const FileChooserRequest& request);

// The same dialog in two steps, for callers that keep their own main loop running: the dialog set
// up for the request (not shown; the caller destroys it), and the path it holds once the user has
// accepted it (empty when it holds none), with the extension a save adds.
GtkWidget* NewFileChooser(GtkWindow* parent, const FileChooserRequest& request);
std::string AcceptedPath(GtkWidget* dialog, const FileChooserRequest& request);

}  // namespace corvanthe::platform
