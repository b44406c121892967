// The configuration dialog: the adapter cabled to the device and the language
// of the user interface. OK gives a static adapter back first, rebuilds the
// settings file for the chosen adapter and switches the language at once.
#pragma once

#include "resources/dialog_builder.h"

#include <cstdint>
#include <memory>
#include <string>

class QComboBox;

namespace app {

class MainWindow;
struct RestoreRequest;

inline constexpr int kDialogConfiguration = 129;
inline constexpr int kAdapterComboId = 1000;
inline constexpr int kLanguageComboId = 1001;

// Appends one entry (text in the local 8-bit encoding) carrying value as item
// data; nothing without a combo.
void AddComboItem(QComboBox* combo, long value, const std::string& text);

// Makes the language the one in use: its library, else the executable's
// English resources. Stores LANGUAGE (1033 when the library could not be
// loaded; the language in use keeps the choice until the next start) and
// returns true when the library was loaded.
bool SwitchLanguage(std::uint16_t languageId);

class ConfigurationDialog : public res::CommandDialog {
  public:
    // Built from dialog 129 of the resources in use and initialised (adapters,
    // ADAPTER preselected, languages); nullptr when the resources have no such
    // dialog. restore may be null (nothing is ever pending then).
    static std::unique_ptr<ConfigurationDialog> Create(MainWindow& window, RestoreRequest* restore);

    QComboBox* AdapterCombo() const { return adapters_; }
    QComboBox* LanguageCombo() const { return languages_; }

    // OK (1) and Cancel (2); any other id does nothing.
    void OnCommand(int id);

  private:
    ConfigurationDialog(MainWindow& window, RestoreRequest* restore);
    void Initialise();
    void Confirm();

    MainWindow& window_;
    RestoreRequest* restore_;
    QComboBox* adapters_ = nullptr;
    QComboBox* languages_ = nullptr;
};

} // namespace app
