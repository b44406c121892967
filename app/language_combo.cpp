#include "app/language_combo.h"

#include "app/core/app_state.h"
#include "app/core/languages.h"

#include <QComboBox>

namespace app {

void FillLanguageCombo(QComboBox* combo) {
    if (combo == nullptr) {
        return;
    }
    combo->clear();
    for (const LanguageEntry& entry : ListLanguages()) {
        combo->addItem(QString::fromStdString(entry.nativeName), entry.id);
    }
    // A filled combo selects its first entry by itself; an unlisted language
    // in use must leave nothing selected, or OK would switch to that entry.
    combo->setCurrentIndex(combo->findData(static_cast<unsigned>(CurrentLanguage.load())));
}

} // namespace app
