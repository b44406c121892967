/*
 * Runs the configuration dialog and provides the language switch it uses. Create builds the dialog
 * from the resources in use, sends every command to OnCommand, finds both combo boxes and fills
 * them. OK first gives any pending static adapter back, then rebuilds the settings file for the
 * chosen adapter. It switches the language only when the choice changed, and ends the dialog with
 * the adapter's index as its result.
 */
#include "app/configuration_dialog.h"

#include "app/core/app_state.h"
#include "app/core/languages.h"
#include "app/language_combo.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "dhcpsrv/config_file.h"
#include "netprep/adapters.h"
#include "settings/settings.h"

#include <QComboBox>

namespace app {
namespace {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr std::uint16_t kUsEnglish = 1033;

// The entry's item data, or -1 when nothing is selected.
long SelectedValue(const QComboBox* combo) {
    if (combo == nullptr || combo->currentIndex() < 0) {
        return -1;
    }
    // Item data that does not convert to a number also gives -1, so -1 stands for every kind of
    // nothing chosen.
    bool ok = false;
    const long value = combo->currentData().toLongLong(&ok);
    return ok ? value : -1;
}

} // namespace

void AddComboItem(QComboBox* combo, long value, const std::string& text) {
    if (combo == nullptr) {
        return;
    }
    // The value is stored as qlonglong so that SelectedValue reads it back with toLongLong.
    combo->addItem(QString::fromLocal8Bit(text), QVariant::fromValue<qlonglong>(value));
}

bool SwitchLanguage(std::uint16_t languageId) {
    CurrentLanguage = languageId;
    // The old library goes before the new one is looked for.
    SetResources(nullptr);
    // When loading fails, the resources stay the default module that SetResources(nullptr)
    // installed, while CurrentLanguage keeps the requested id.
    std::shared_ptr<const res::Bundle> library = LoadLanguageLibrary(languageId);
    const bool loaded = library != nullptr;
    if (loaded) {
        SetResources(std::make_shared<res::ResourceModule>(std::move(library)));
    }
    const long stored = loaded ? languageId : kUsEnglish;
    settings::WriteIniString(settings::kGeneral, settings::kLanguageKey,
                             settings::FormatManagedNumber(stored));
    return loaded;
}

ConfigurationDialog::ConfigurationDialog(MainWindow& window, RestoreRequest* restore)
    : res::CommandDialog(&window), window_(window), restore_(restore) {}

std::unique_ptr<ConfigurationDialog> ConfigurationDialog::Create(MainWindow& window,
                                                                 RestoreRequest* restore) {
    const auto module = Resources();
    const res::DialogTemplate* configuration = module->Dialog(kDialogConfiguration);
    if (configuration == nullptr) {
        return nullptr;
    }
    std::unique_ptr<ConfigurationDialog> dialog(new ConfigurationDialog(window, restore));
    ConfigurationDialog* self = dialog.get();
    const res::BuiltDialog built =
        res::BuildDialog(*configuration, self, *module, [self](int id) { self->OnCommand(id); });
    // qobject_cast yields nullptr for anything that is not a QComboBox; a null combo is then
    // skipped by SelectedValue and by the adapter part of Initialise.
    self->adapters_ = qobject_cast<QComboBox*>(built.Control(kAdapterComboId));
    self->languages_ = qobject_cast<QComboBox*>(built.Control(kLanguageComboId));
    self->Initialise();
    return dialog;
}

void ConfigurationDialog::Initialise() {
    if (adapters_ != nullptr) {
        adapters_->clear();
        const long stored = settings::ConfiguredAdapter();
        // The stored adapter is offered even when virtual: it was chosen by name.
        netprep::AdapterListing listing;
        listing.named = stored;
        netprep::FillAdapterList(listing, [this](long index, const std::string& description) {
            AddComboItem(adapters_, index, description);
        });
        // Nothing is chosen unless ADAPTER names an entry; the last match wins.
        adapters_->setCurrentIndex(-1);
        if (stored != -1) {
            for (int i = 0; i < adapters_->count(); ++i) {
                if (adapters_->itemData(i).toLongLong() == stored) {
                    adapters_->setCurrentIndex(i);
                }
            }
        }
    }
    FillLanguageCombo(languages_);
}

void ConfigurationDialog::OnCommand(int id) {
    if (id == kIdCancel) {
        done(-1); // nothing stored, nothing repaired
        return;
    }
    if (id == kIdOk) {
        Confirm();
    }
}

void ConfigurationDialog::Confirm() {
    // This is -1 when no adapter is selected; it is still passed to ConfigureIniFile and becomes
    // the dialog's result.
    const long adapter = SelectedValue(adapters_);
    // An adapter left static goes back to automatic addressing before the
    // file is rebuilt from the addresses it has then.
    if (restore_ != nullptr) {
        RepairPendingAdapterNow(*restore_);
    }
    dhcpsrv::ConfigureIniFile(adapter);

    const long language = SelectedValue(languages_);
    // Example: with the combo on 1043 and CurrentLanguage at 1033 the language switches; choosing
    // the language already in use, or nothing, changes nothing.
    if (language != -1 && language != CurrentLanguage.load()) {
        SwitchLanguage(static_cast<std::uint16_t>(language));
        // ApplyLanguage runs after SwitchLanguage so the window reads the newly installed
        // resources.
        window_.ApplyLanguage();
    }
    // exec therefore returns the adapter index, or -1 both for Cancel and for OK with no adapter
    // selected.
    done(static_cast<int>(adapter));
}

} // namespace app
