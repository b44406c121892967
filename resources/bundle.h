// Resource bundles: string table, dialog templates, menus, accelerators and
// icons, in one documented JSON format (docs/RESOURCES.md). The English bundle
// is compiled into the program; a language library is a bundle of the same
// format in "<language id>/Language.dll". A bundle is data only: loading one
// never runs anything, and a malformed entry is dropped, never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace res {

// A bundle text or file larger than this is refused whole.
inline constexpr std::size_t kMaxBundleBytes = 8 * 1024 * 1024;

struct ControlTemplate {
    int id = -1;      // -1 for controls without an id
    std::string kind; // "button", "edit", "static", "listbox", "combobox", "progress"
    std::string text; // UTF-8
    int x = 0, y = 0, width = 0, height = 0; // dialog units
    std::vector<std::string> styles;         // Windows style names, e.g. "BS_GROUPBOX"
    int icon = 0; // icon id for icon statics and icon buttons, 0 for none
    bool HasStyle(std::string_view style) const;
};

struct DialogTemplate {
    std::string caption;       // UTF-8
    int width = 0, height = 0; // dialog units
    std::string fontFace = "MS Shell Dlg";
    int fontSize = 8;
    std::vector<std::string> styles;
    std::vector<ControlTemplate> controls;
    bool HasStyle(std::string_view style) const;
};

struct MenuItem {
    int id = 0;                  // command id; 0 for a popup
    std::string text;            // UTF-8, '&' marks the mnemonic
    std::vector<MenuItem> items; // a popup's entries
    bool IsPopup() const { return id == 0; }
};

struct Accelerator {
    std::string key;                    // one character, e.g. "?"
    std::vector<std::string> modifiers; // "Alt", "Ctrl", "Shift"
    int command = 0;
};

class Bundle {
  public:
    // nullopt when the text is not a JSON object at all; otherwise every
    // well-formed entry is kept and every malformed one is dropped (and named
    // in *problems when given).
    static std::optional<Bundle> Parse(std::string_view json,
                                       std::vector<std::string>* problems = nullptr);

    const std::string* String(int id) const;
    const DialogTemplate* Dialog(int id) const;
    const std::vector<MenuItem>* Menu(int id) const;
    const std::vector<Accelerator>* Accelerators(int id) const;
    const std::vector<std::uint8_t>* Icon(int id) const; // PNG bytes

  private:
    std::map<int, std::string> strings_;
    std::map<int, DialogTemplate> dialogs_;
    std::map<int, std::vector<MenuItem>> menus_;
    std::map<int, std::vector<Accelerator>> accelerators_;
    std::map<int, std::vector<std::uint8_t>> icons_;
};

// The English resources compiled into the program ("the executable's own").
// Parsed once, on first use, thread-safe.
const Bundle& EnglishBundle();

// The compiled-in English bundle as JSON text (a template for translators,
// and what EnglishBundle() parses).
std::string_view EnglishBundleText();

// What the program shows from: a loaded language bundle over the English one.
// Anything the language bundle lacks comes from English.
class ResourceModule {
  public:
    ResourceModule() = default; // the executable's own resources
    explicit ResourceModule(std::shared_ptr<const Bundle> language);

    bool IsLanguageLibrary() const { return language_ != nullptr; }

    const std::string* String(int id) const;
    const DialogTemplate* Dialog(int id) const;
    const std::vector<MenuItem>* Menu(int id) const;
    const std::vector<std::uint8_t>* Icon(int id) const;

  private:
    std::shared_ptr<const Bundle> language_;
};

// Reads and parses a bundle file; nullptr when it cannot be read or is no bundle.
// Only regular files of at most kMaxBundleBytes are read.
std::shared_ptr<const Bundle> LoadBundleFile(const std::string& path);

// The same, naming in *problems why the file was refused or which of its
// entries were dropped (when problems is not null).
std::shared_ptr<const Bundle> LoadBundleFile(const std::string& path,
                                             std::vector<std::string>* problems);

} // namespace res
