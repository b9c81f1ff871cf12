#pragma once
// Gives every labelled control under `root` that has no accessible name yet
// the text of its label (without mnemonic marker and colon), so that screen
// readers and automation find each control by the name the user reads.
class QWidget;

namespace config {

void NameBuddies(QWidget *root);

} // namespace config
