/*
 * Checks that FillLanguageCombo replaces the combo's items with one entry per current-directory
 * folder whose name begins with a language number, shown by its native name, and selects
 * CurrentLanguage.
 */
#include "app/core/app_state.h"
#include "app/language_combo.h"
#include "tests/support/temp_dir.h"

#include <QComboBox>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(LanguageCombo, ListsTheCurrentDirectoryAndSelectsTheLanguageInUse) {
    const testsupport::TempDir temp("zelkor-combo");
    const fs::path& dir = temp.Path();
    const fs::path previous = fs::current_path();
    // 1031de is listed as 1031 by its leading digits, 19 is listed as Nederlands, and abc has no
    // digits and is left out.
    for (const char* folder : {"1043", "1031de", "19", "abc"})
        fs::create_directories(dir / folder);
    fs::current_path(dir);
    app::CurrentLanguage = 1031;
    QComboBox combo;
    combo.addItem(QStringLiteral("stale"));
    app::FillLanguageCombo(&combo);
    fs::current_path(previous);

    QStringList names;
    for (int i = 0; i < combo.count(); ++i)
        names << combo.itemText(i) + "=" + combo.itemData(i).toString();
    names.sort();
    EXPECT_EQ(names.join(','), "Deutsch=1031,Nederlands=1043,Nederlands=19");
    EXPECT_EQ(combo.currentData().toUInt(), 1031u);
    // Resets the shared global so later tests start with English.
    app::CurrentLanguage = 1033;
}

} // namespace
