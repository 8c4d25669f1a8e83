// A modal error dialog.
#pragma once

namespace platform {

// Shows an error dialog with an OK button and waits until it is closed.
// Does nothing when there is no display. False when nothing was shown.
bool showErrorMessageBox(const char* title, const char* text);

}  // namespace platform
