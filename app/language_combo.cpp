#include "app/language_combo.h"

#include "app/core/app_state.h"
#include "app/core/languages.h"

#include <QComboBox>
#include <QDir>

namespace app {

void FillLanguageCombo(QComboBox* combo) {
    if (combo == nullptr)
        return;
    const QString directory = QDir::currentPath();
    if (directory.isEmpty() || !QDir(directory).isReadable())
        return;
    combo->clear();
    for (const LanguageEntry& entry : ListLanguageFolders(directory.toStdString()))
        combo->addItem(QString::fromStdString(entry.nativeName), entry.id);
    const int current = combo->findData(static_cast<unsigned>(CurrentLanguage.load()));
    if (current >= 0)
        combo->setCurrentIndex(current);
}

} // namespace app
