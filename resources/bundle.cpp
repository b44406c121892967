/*
 * Parses resource bundle JSON into per-section maps keyed by numeric id, and serves lookups that
 * fall back from a loaded language bundle to the English one compiled in. Bundle::Parse hands each
 * section to ParseSection, which turns each key into an id and each value into a typed entry
 * through a parser that throws Malformed. The catch there records the problem and drops just that
 * entry. The k-constants cap sizes and counts. ResourceModule asks its language bundle first and
 * EnglishBundle second, and LoadBundleFile reads a size-capped regular file before calling Parse.
 */
#include "resources/bundle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

namespace res::detail {
// Written by the build (embed_bundle.cmake): english.json with the icons added.
extern const unsigned char kEnglishBundleData[];
extern const std::size_t kEnglishBundleSize;
} // namespace res::detail

namespace res {

namespace {

using nlohmann::json;

constexpr int kMaxUnits = 4096;  // dialog units; far beyond any screen
constexpr int kMaxFontSize = 72; // points
// Control, style and accelerator lists are refused by length before any element is parsed; menu
// items are counted as they are read.
constexpr std::size_t kMaxControls = 256;
constexpr std::size_t kMaxMenuItems = 256;
constexpr int kMaxMenuDepth = 8;
constexpr std::size_t kMaxAccelerators = 256;
constexpr std::size_t kMaxStyles = 64;
constexpr std::size_t kMaxNameBytes = 64;        // a style, face or key name
constexpr std::size_t kMaxTextBytes = 64 * 1024; // one string or caption
constexpr std::size_t kMaxIconBytes = 1024 * 1024;

// Thrown while reading one entry; the entry is then dropped and named.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Problems {
  public:
    // A null out makes Add a no-op, so parsing builds no messages when the caller does not ask for
    // them.
    explicit Problems(std::vector<std::string>* out) : out_(out) {}
    void Add(const std::string& where, const std::string& what) const {
        if (out_ != nullptr) {
            out_->push_back(where + ": " + what);
        }
    }

  private:
    std::vector<std::string>* out_;
};

// Keys come from the file: keep them short in messages.
std::string Quote(std::string_view key) {
    constexpr std::size_t kShown = 40;
    std::string shown(key.substr(0, kShown));
    if (key.size() > kShown) {
        shown += "...";
    }
    return "\"" + shown + "\"";
}

// A resource id as written in a key: canonical decimal, 1..65535.
std::optional<int> ParseId(std::string_view key) {
    // Rejecting a leading zero gives each id one spelling, so "7" and "007" never both land on id
    // 7. "65536" passes the length test but fails the range, and "-5" parses below 1.
    if (key.empty() || key.size() > 5 || key.front() == '0') {
        return std::nullopt;
    }
    int value = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (ec != std::errc() || end != key.data() + key.size() || value < 1 || value > 65535) {
        return std::nullopt;
    }
    return value;
}

// nlohmann stores non-negative integers as unsigned and negative ones as signed, so both branches
// are needed. Floats such as 3.0, booleans and strings reach the throw; u <= hi is tested first,
// so the cast cannot wrap.
int Integer(const json& v, const char* name, int lo, int hi) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(hi) && static_cast<std::int64_t>(u) >= lo) {
            return static_cast<int>(u);
        }
    } else if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= lo && i <= hi) {
            return static_cast<int>(i);
        }
    }
    throw Malformed(std::string(name) + " is not an integer " + std::to_string(lo) + ".." +
                    std::to_string(hi));
}

// fallback applies only when the key is absent; a key present with null or another type still
// throws.
int IntegerField(const json& obj, const char* name, int lo, int hi, std::optional<int> fallback) {
    auto it = obj.find(name);
    if (it == obj.end()) {
        if (fallback) {
            return *fallback;
        }
        throw Malformed(std::string(name) + " is missing");
    }
    return Integer(*it, name, lo, hi);
}

std::string Text(const json& v, const char* name, std::size_t maxBytes) {
    if (!v.is_string()) {
        throw Malformed(std::string(name) + " is not a text");
    }
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > maxBytes) {
        throw Malformed(std::string(name) + " is too long");
    }
    return s;
}

// An absent optional text becomes the empty string, indistinguishable from an explicit "".
std::string TextField(const json& obj, const char* name, std::size_t maxBytes, bool required) {
    auto it = obj.find(name);
    if (it == obj.end()) {
        if (required) {
            throw Malformed(std::string(name) + " is missing");
        }
        return {};
    }
    return Text(*it, name, maxBytes);
}

const json& Object(const json& v, const char* what) {
    if (!v.is_object()) {
        throw Malformed(std::string(what) + " is not an object");
    }
    return v;
}

std::vector<std::string> NameList(const json& obj, const char* name, std::size_t maxCount) {
    std::vector<std::string> names;
    auto it = obj.find(name);
    if (it == obj.end()) {
        return names;
    }
    // The length is checked before any entry is read. Each name must be a non-empty string of at
    // most kMaxNameBytes; repeated names are kept.
    if (!it->is_array() || it->size() > maxCount) {
        throw Malformed(std::string(name) + " is not a list of at most " +
                        std::to_string(maxCount) + " names");
    }
    for (const auto& entry : *it) {
        std::string s = Text(entry, name, kMaxNameBytes);
        if (s.empty()) {
            throw Malformed(std::string(name) + " holds an empty name");
        }
        names.push_back(std::move(s));
    }
    return names;
}

bool Contains(const std::vector<std::string>& styles, std::string_view style) {
    return std::find(styles.begin(), styles.end(), style) != styles.end();
}

ControlTemplate ParseControl(const json& v) {
    Object(v, "control");
    ControlTemplate c;
    // id defaults to -1 when absent and also accepts -1 explicitly. Position and size have no
    // default and must lie in 0..kMaxUnits.
    c.id = IntegerField(v, "id", -1, 65535, -1);
    c.kind = TextField(v, "kind", kMaxNameBytes, true);
    static constexpr std::array<std::string_view, 6> kKinds = {"button",  "edit",     "static",
                                                               "listbox", "combobox", "progress"};
    if (std::find(kKinds.begin(), kKinds.end(), c.kind) == kKinds.end()) {
        throw Malformed("kind " + Quote(c.kind) + " is unknown");
    }
    c.text = TextField(v, "text", kMaxTextBytes, false);
    c.x = IntegerField(v, "x", 0, kMaxUnits, std::nullopt);
    c.y = IntegerField(v, "y", 0, kMaxUnits, std::nullopt);
    c.width = IntegerField(v, "width", 0, kMaxUnits, std::nullopt);
    c.height = IntegerField(v, "height", 0, kMaxUnits, std::nullopt);
    c.styles = NameList(v, "styles", kMaxStyles);
    c.icon = IntegerField(v, "icon", 0, 65535, 0);
    return c;
}

// A dialog is one unit: callers look its controls up by id, so a dialog with
// a bad control is dropped whole and the English one is shown instead.
DialogTemplate ParseDialog(const json& v) {
    Object(v, "dialog");
    DialogTemplate d;
    d.caption = TextField(v, "caption", kMaxTextBytes, false);
    d.width = IntegerField(v, "width", 1, kMaxUnits, std::nullopt);
    d.height = IntegerField(v, "height", 1, kMaxUnits, std::nullopt);
    // Without a font object the struct's default face and size stay; with one, both face and size
    // are required.
    if (auto font = v.find("font"); font != v.end()) {
        Object(*font, "font");
        d.fontFace = TextField(*font, "face", kMaxNameBytes, true);
        d.fontSize = IntegerField(*font, "size", 1, kMaxFontSize, std::nullopt);
    }
    d.styles = NameList(v, "styles", kMaxStyles);
    auto controls = v.find("controls");
    if (controls == v.end()) {
        return d;
    }
    if (!controls->is_array() || controls->size() > kMaxControls) {
        throw Malformed("controls is not a list of at most " + std::to_string(kMaxControls) +
                        " controls");
    }
    for (std::size_t i = 0; i < controls->size(); ++i) {
        try {
            d.controls.push_back(ParseControl((*controls)[i]));
        } catch (const Malformed& e) {
            // The index is prefixed to the control's message, e.g. "control 2: x is missing", and
            // the rethrow drops the whole dialog in ParseSection.
            throw Malformed("control " + std::to_string(i) + ": " + e.what());
        }
    }
    return d;
}

std::vector<MenuItem> ParseMenuItems(const json& v, int depth, std::size_t& total) {
    // The top level is depth 1, so popups may nest through depth 8. total is shared by every
    // recursive call, so the cap covers the whole tree: the 257th item anywhere throws, since
    // total is incremented before the test.
    if (depth > kMaxMenuDepth) {
        throw Malformed("popups nest too deep");
    }
    if (!v.is_array()) {
        throw Malformed("items is not a list");
    }
    std::vector<MenuItem> items;
    for (const auto& entry : v) {
        if (++total > kMaxMenuItems) {
            throw Malformed("more than " + std::to_string(kMaxMenuItems) + " items");
        }
        Object(entry, "menu item");
        MenuItem item;
        item.text = TextField(entry, "text", kMaxTextBytes, true);
        auto sub = entry.find("items");
        // An entry with items is a popup and must not carry an id, which leaves id 0 for IsPopup.
        // An empty items list still makes a popup with no entries, and any other entry needs a
        // command id 1..65535.
        if (sub != entry.end()) {
            if (entry.contains("id")) {
                throw Malformed("item " + Quote(item.text) + " has both id and items");
            }
            item.items = ParseMenuItems(*sub, depth + 1, total);
        } else {
            item.id = IntegerField(entry, "id", 1, 65535, std::nullopt);
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<MenuItem> ParseMenu(const json& v) {
    std::size_t total = 0;
    return ParseMenuItems(v, 1, total);
}

std::vector<Accelerator> ParseAccelerators(const json& v) {
    if (!v.is_array() || v.size() > kMaxAccelerators) {
        throw Malformed("is not a list of at most " + std::to_string(kMaxAccelerators) +
                        " accelerators");
    }
    std::vector<Accelerator> table;
    for (const auto& entry : v) {
        Object(entry, "accelerator");
        Accelerator a;
        // The key is any non-empty name up to kMaxNameBytes. The modifiers are at most three
        // names, each Alt, Ctrl or Shift, compared case-sensitively.
        a.key = TextField(entry, "key", kMaxNameBytes, true);
        if (a.key.empty()) {
            throw Malformed("key is empty");
        }
        a.modifiers = NameList(entry, "modifiers", 3);
        for (const auto& m : a.modifiers) {
            if (m != "Alt" && m != "Ctrl" && m != "Shift") {
                throw Malformed("modifier " + Quote(m) + " is unknown");
            }
        }
        a.command = IntegerField(entry, "command", 1, 65535, std::nullopt);
        table.push_back(std::move(a));
    }
    return table;
}

// Maps the standard 64-character alphabet to 0..63 and everything else, '=' included, to -1.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Standard alphabet; padding optional, line breaks allowed.
std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    // bits collects 6 bits per character. Every fourth character completes 24 bits, which are
    // emitted as three bytes, high to low, and then cleared.
    std::uint32_t bits = 0;
    int count = 0;
    bool padded = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            continue;
        }
        // '=' may appear anywhere and any number of times, but no data character may follow it.
        if (c == '=') {
            padded = true;
            continue;
        }
        int value = Base64Value(c);
        if (value < 0 || padded) {
            throw Malformed("is not base64");
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One leftover character is only 6 bits, too few for a byte. Two hold 12 bits, one byte after
    // dropping 4 low bits; three hold 18 bits, two bytes via shifts of 10 and 2.
    if (count == 1) {
        throw Malformed("is not base64");
    }
    if (count == 2) {
        out.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

std::vector<std::uint8_t> ParseIcon(const json& v) {
    // The limit is the base64 length of kMaxIconBytes plus slack for line breaks and padding:
    // 1048576 / 3 * 4 + 4096 = 1402196 characters.
    std::string text = Text(v, "icon", kMaxIconBytes / 3 * 4 + 4096);
    auto bytes = DecodeBase64(text);
    static constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                                  '\r', '\n', 0x1A, '\n'};
    // Only the 8-byte signature at the start is checked; the rest of the image is passed on as it
    // is.
    if (bytes.size() < kPngSignature.size() ||
        !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
        throw Malformed("is not a PNG image");
    }
    return bytes;
}

template <class T, class ParseEntry>
void ParseSection(const json& root, const char* section, std::map<int, T>& out,
                  const Problems& problems, ParseEntry parseEntry) {
    auto it = root.find(section);
    // A missing section is simply empty, while a section of the wrong type is reported and skipped
    // whole.
    if (it == root.end()) {
        return;
    }
    if (!it->is_object()) {
        problems.Add(section, "is not an object");
        return;
    }
    for (const auto& [key, value] : it->items()) {
        std::string where = std::string(section) + "." + Quote(key);
        // Because ParseId accepts one spelling per id, no two keys of a section can write the same
        // map entry.
        auto id = ParseId(key);
        if (!id) {
            problems.Add(where, "id is not a number 1..65535");
            continue;
        }
        try {
            // The entry is fully parsed before it is stored, so a Malformed throw leaves no
            // partial entry. Other exceptions, such as bad_alloc, pass on to Bundle::Parse.
            out[*id] = parseEntry(value);
        } catch (const Malformed& e) {
            problems.Add(where, e.what());
        }
    }
}

// The pointer refers into the map and stays valid as long as the bundle does.
template <class T> const T* Find(const std::map<int, T>& map, int id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}

} // namespace

bool ControlTemplate::HasStyle(std::string_view style) const {
    return Contains(styles, style);
}

bool DialogTemplate::HasStyle(std::string_view style) const {
    return Contains(styles, style);
}

std::optional<Bundle> Bundle::Parse(std::string_view text, std::vector<std::string>* problems) {
    Problems report(problems);
    // Size is refused before parsing, so an oversized text yields nullopt even if it is valid
    // JSON.
    if (text.size() > kMaxBundleBytes) {
        report.Add("bundle", "is larger than " + std::to_string(kMaxBundleBytes) + " bytes");
        return std::nullopt;
    }
    try {
        // With exceptions off, text that is not JSON yields a discarded value, which fails
        // is_object and is reported as such.
        json root = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (!root.is_object()) {
            report.Add("bundle", root.is_discarded() ? "is not JSON" : "is not a JSON object");
            return std::nullopt;
        }
        Bundle bundle;
        ParseSection(root, "strings", bundle.strings_, report,
                     [](const json& v) { return Text(v, "string", kMaxTextBytes); });
        ParseSection(root, "dialogs", bundle.dialogs_, report, ParseDialog);
        ParseSection(root, "menus", bundle.menus_, report, ParseMenu);
        ParseSection(root, "accelerators", bundle.accelerators_, report, ParseAccelerators);
        ParseSection(root, "icons", bundle.icons_, report, ParseIcon);
        return bundle;
    } catch (const std::exception& e) {
        // Out of memory or a library surprise: no half-read bundle is trusted.
        report.Add("bundle", std::string("cannot be read: ") + e.what());
        return std::nullopt;
    }
}

const std::string* Bundle::String(int id) const {
    return Find(strings_, id);
}
const DialogTemplate* Bundle::Dialog(int id) const {
    return Find(dialogs_, id);
}
const std::vector<MenuItem>* Bundle::Menu(int id) const {
    return Find(menus_, id);
}
const std::vector<Accelerator>* Bundle::Accelerators(int id) const {
    return Find(accelerators_, id);
}
const std::vector<std::uint8_t>* Bundle::Icon(int id) const {
    return Find(icons_, id);
}

std::string_view EnglishBundleText() {
    return {reinterpret_cast<const char*>(detail::kEnglishBundleData), detail::kEnglishBundleSize};
}

const Bundle& EnglishBundle() {
    // The text is checked by the tests; an unreadable one leaves an empty bundle.
    static const Bundle english = Bundle::Parse(EnglishBundleText()).value_or(Bundle());
    return english;
}

// A null language makes the module behave as the default one, serving English only.
ResourceModule::ResourceModule(std::shared_ptr<const Bundle> language)
    : language_(std::move(language)) {}

namespace {
template <class T, class Lookup>
const T* FromLanguageOrEnglish(const std::shared_ptr<const Bundle>& language, Lookup lookup) {
    // Fallback is per id: a language bundle with string 5 but not 6 serves 5 itself and 6 from
    // English. An entry dropped as malformed falls back the same way.
    if (language) {
        if (const T* found = lookup(*language)) {
            return found;
        }
    }
    return lookup(EnglishBundle());
}
} // namespace

const std::string* ResourceModule::String(int id) const {
    return FromLanguageOrEnglish<std::string>(language_,
                                              [id](const Bundle& b) { return b.String(id); });
}

const DialogTemplate* ResourceModule::Dialog(int id) const {
    return FromLanguageOrEnglish<DialogTemplate>(language_,
                                                 [id](const Bundle& b) { return b.Dialog(id); });
}

const std::vector<MenuItem>* ResourceModule::Menu(int id) const {
    return FromLanguageOrEnglish<std::vector<MenuItem>>(
        language_, [id](const Bundle& b) { return b.Menu(id); });
}

const std::vector<std::uint8_t>* ResourceModule::Icon(int id) const {
    return FromLanguageOrEnglish<std::vector<std::uint8_t>>(
        language_, [id](const Bundle& b) { return b.Icon(id); });
}

std::shared_ptr<const Bundle> LoadBundleFile(const std::string& path) {
    return LoadBundleFile(path, nullptr);
}

std::shared_ptr<const Bundle> LoadBundleFile(const std::string& path,
                                             std::vector<std::string>* problems) {
    Problems report(problems);
    try {
        // Only regular files: opening a FIFO or a device here could block or never end.
        std::error_code ec;
        // The error_code overload does not throw; a missing path or an error gives false. Symlinks
        // are followed, so a link to a regular file is accepted.
        if (!std::filesystem::is_regular_file(path, ec)) {
            report.Add(path, "is not a readable file");
            return nullptr;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            report.Add(path, "cannot be opened");
            return nullptr;
        }
        // Read at most one byte past the cap, whatever the size claimed before.
        std::string data(kMaxBundleBytes + 1, '\0');
        // An 8388608-byte file gives got 8388608 and is accepted; one byte more gives 8388609 and
        // is refused. Reaching end of file sets eof and fail, not bad.
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        auto got = static_cast<std::size_t>(in.gcount());
        if (in.bad()) {
            report.Add(path, "cannot be read");
            return nullptr;
        }
        if (got > kMaxBundleBytes) {
            report.Add(path, "is larger than " + std::to_string(kMaxBundleBytes) + " bytes");
            return nullptr;
        }
        data.resize(got);
        auto bundle = Bundle::Parse(data, problems);
        if (!bundle) {
            return nullptr;
        }
        return std::make_shared<const Bundle>(std::move(*bundle));
    } catch (const std::exception& e) {
        report.Add(path, std::string("cannot be read: ") + e.what());
        return nullptr;
    }
}

} // namespace res
