#pragma once

class QComboBox;

namespace app {

// Lists the language folders of the current directory by their native names
// (item data: the language id) and selects the language in use. When the
// directory cannot be read the combo is left as it was.
void FillLanguageCombo(QComboBox* combo);

} // namespace app
