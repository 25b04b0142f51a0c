#pragma once

#include <QString>

// The folder each save dialog showed when the user last saved through it, kept in the
// program's settings (section "Folders") so that the next start opens there again.

// The stored folder for ident ("SaveAs", "SaveMidiInAs"), or empty when none is stored, the
// value is not text, or the folder no longer exists: the dialog then keeps its own start.
[[nodiscard]] QString ReadSaveFolder(const char* ident);
// Stores it; a store that cannot be written leaves the folder unremembered, and nothing else.
void WriteSaveFolder(const char* ident, const QString& folder);
