/*
 * Tests the resource bundles that supply strings, dialogs, menus, accelerators and icons by
 * numeric id. Three sources are covered: the built-in English bundle, a Dutch language library
 * read from a file, and ResourceModule, which answers each lookup from a library and falls back to
 * English for whatever the library lacks. Bundle::Parse reads JSON text: text that is no JSON
 * object is refused whole, while a malformed or oversized entry is dropped with a problem message
 * and the rest is kept. LoadBundleFile also refuses paths that are no usable file. Lookups return
 * pointers, null for an absent id.
 */
#include "resources/bundle.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;

const std::string kDutchLibrary = std::string(ZELKOR_LANGUAGE_ROOT) + "/1043/Language.dll";

// Every string a language library carries (and the English bundle holds).
const std::vector<int> kLibraryStrings = {103, 104, 105, 106, 109, 110, 111, 112, 113, 201,
                                          202, 203, 204, 205, 206, 207, 208, 209, 210, 211};
// Dialog 134 is not in this list because it only comes from the program itself, as the Dutch
// library test checks.
const std::vector<int> kLibraryDialogs = {101, 103, 129, 130, 136};

// Returns a set, so controls sharing an id count once; tests pair it with a control count where
// duplicates matter.
std::set<int> ControlIds(const res::DialogTemplate& d) {
    std::set<int> ids;
    for (const auto& c : d.controls) {
        ids.insert(c.id);
    }
    return ids;
}

// Returns the first control with the id, or null when there is none.
const res::ControlTemplate* FindControl(const res::DialogTemplate& d, int id) {
    for (const auto& c : d.controls) {
        if (c.id == id) {
            return &c;
        }
    }
    return nullptr;
}

// Width and height from a PNG's header chunk.
std::pair<int, int> PngSize(const std::vector<std::uint8_t>& png) {
    // Reads a big-endian 32-bit value, and at() throws rather than reading past a short buffer. A
    // PNG opens with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type, so
    // the width sits at offset 16 and the height at 20.
    auto be32 = [&](std::size_t at) {
        return static_cast<int>(png.at(at) << 24 | png.at(at + 1) << 16 | png.at(at + 2) << 8 |
                                png.at(at + 3));
    };
    return {be32(16), be32(20)};
}

class TempDir {
  public:
    // A random number in the name makes clashes between runs unlikely; create_directories does not
    // fail when the folder already exists.
    TempDir() {
        path_ = fs::temp_directory_path() /
                ("zelkor-resources-" + std::to_string(std::random_device{}()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        auto file = path_ / name;
        // The unnamed stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file.string();
    }
    fs::path Path() const { return path_; }

  private:
    fs::path path_;
};

TEST(EnglishBundle, ParsesWithoutProblems) {
    std::vector<std::string> problems;
    // Parse returns an empty optional on refusal and appends problem messages to the vector passed
    // in.
    auto bundle = res::Bundle::Parse(res::EnglishBundleText(), &problems);
    ASSERT_TRUE(bundle.has_value());
    // The streamed message is only evaluated on failure, when problems is not empty, so front()
    // always has an element.
    EXPECT_TRUE(problems.empty()) << problems.front();
}

TEST(EnglishBundle, HoldsEveryStringWithItsExactText) {
    const auto& en = res::EnglishBundle();
    for (int id : kLibraryStrings) {
        ASSERT_NE(en.String(id), nullptr) << id;
        EXPECT_FALSE(en.String(id)->empty()) << id;
    }
    // The comparison is byte for byte, so the double space in 211 is expected exactly as stored.
    const std::vector<std::pair<int, std::string>> exact = {
        {103, "Tolvik Zelkor"},
        {104, "Error"},
        {109, "ZELKOR"},
        {110, "Warning"},
        {112, "Are you sure you wish to reboot the Dived-orodor."},
        {201, "Not connected"},
        {205, "Network ready, waiting for Dived-orodor. If the connection has not been "
              "established within a few minutes, reset the Dived-orodor using the reset button "
              "underneath the UTP socket."},
        {209, "Select an Dived-orodor from the list."},
        {211, "The Dived-orodor  is unavailable. Try again later. It may be restarting."},
    };
    for (const auto& [id, text] : exact) {
        EXPECT_EQ(*en.String(id), text) << id;
    }
    // No text was ever given for these two.
    EXPECT_EQ(en.String(107), nullptr);
    EXPECT_EQ(en.String(108), nullptr);
}

TEST(EnglishBundle, HoldsEveryDialogWithItsControls) {
    struct Case {
        int id;
        std::size_t controls;
        std::string caption;
        int width, height;
    };
    const std::vector<Case> cases = {
        {101, 1, "", 185, 243},
        {103, 4, "About zelkor", 170, 62},
        {129, 6, "Configuration", 316, 100},
        {130, 16, "", 132, 186},
        {134, 4, "Tolvik intern", 119, 72},
        {136, 4, "Tolvik Voice Recorder", 212, 44},
    };
    const auto& en = res::EnglishBundle();
    for (const auto& c : cases) {
        const auto* d = en.Dialog(c.id);
        ASSERT_NE(d, nullptr) << c.id;
        EXPECT_EQ(d->controls.size(), c.controls) << c.id;
        EXPECT_EQ(d->caption, c.caption) << c.id;
        EXPECT_EQ(d->width, c.width) << c.id;
        EXPECT_EQ(d->height, c.height) << c.id;
        EXPECT_EQ(d->fontFace, "MS Shell Dlg") << c.id;
        EXPECT_EQ(d->fontSize, 8) << c.id;
    }

    // The controls other modules look up, with what they rely on.
    const auto* ok = FindControl(*en.Dialog(129), 1);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(std::tie(ok->x, ok->y, ok->width, ok->height), std::make_tuple(205, 79, 50, 14));
    EXPECT_TRUE(ok->HasStyle("BS_DEFPUSHBUTTON"));
    // Dialog 129 has six controls but five distinct ids, and dialog 130 has sixteen controls but
    // eleven ids, because ControlIds collapses the ids that controls share.
    EXPECT_EQ(ControlIds(*en.Dialog(129)), (std::set<int>{-1, 1, 2, 1000, 1001}));
    EXPECT_EQ(ControlIds(*en.Dialog(130)),
              (std::set<int>{-1, 1012, 1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020, 1021}));
    EXPECT_TRUE(FindControl(*en.Dialog(134), 1018)->HasStyle("ES_PASSWORD"));
    EXPECT_TRUE(FindControl(*en.Dialog(101), 1005)->HasStyle("LBS_SORT"));
    const auto* stop = FindControl(*en.Dialog(136), 1019);
    EXPECT_TRUE(stop->HasStyle("BS_ICON"));
    EXPECT_EQ(stop->icon, 140);
    EXPECT_EQ(FindControl(*en.Dialog(136), 1021)->text, "3 s");
    // Dialog 103's controls are reached by position, so reordering them would break the icon and
    // style checks here.
    EXPECT_EQ(en.Dialog(103)->controls[0].icon, 107);
    EXPECT_TRUE(en.Dialog(103)->controls[1].HasStyle("SS_NOPREFIX"));
}

TEST(EnglishBundle, HoldsMenuAcceleratorsAndIcons) {
    const auto& en = res::EnglishBundle();
    const auto* menu = en.Menu(109);
    ASSERT_NE(menu, nullptr);
    // Six entries: the File popup, four direct commands and the Help popup, checked below in that
    // order.
    ASSERT_EQ(menu->size(), 6u);
    const auto& file = (*menu)[0];
    EXPECT_TRUE(file.IsPopup());
    EXPECT_EQ(file.text, "&File");
    ASSERT_EQ(file.items.size(), 1u);
    EXPECT_EQ(file.items[0].id, 105);
    EXPECT_EQ(file.items[0].text, "E&xit");
    const std::vector<std::pair<int, std::string>> commands = {
        {32772, "Connect"}, {32773, "Disconnect"}, {32774, "Configuration"}, {32775, "Refresh"}};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // i + 1 skips File, so entries 1 to 4 are the four commands.
        EXPECT_EQ((*menu)[i + 1].id, commands[i].first);
        EXPECT_EQ((*menu)[i + 1].text, commands[i].second);
    }
    const auto& help = (*menu)[5];
    EXPECT_EQ(help.text, "&Help");
    ASSERT_EQ(help.items.size(), 2u);
    EXPECT_EQ(std::tie(help.items[0].id, help.items[0].text),
              std::make_tuple(104, std::string("&About ...")));
    EXPECT_EQ(std::tie(help.items[1].id, help.items[1].text),
              std::make_tuple(32776, std::string("Show/Hide Log")));

    const auto* keys = en.Accelerators(109);
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(keys->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Both accelerators are Alt plus a key, and both run command 104, the Help menu's About
        // item.
        EXPECT_EQ((*keys)[i].key, i == 0 ? "?" : "/");
        EXPECT_EQ((*keys)[i].modifiers, std::vector<std::string>{"Alt"});
        EXPECT_EQ((*keys)[i].command, 104);
    }

    // Pairs of icon id and expected edge length in pixels; each icon is square.
    const std::vector<std::tuple<int, int>> icons = {{107, 32}, {108, 16}, {139, 16}, {140, 32}};
    for (const auto& [id, size] : icons) {
        const auto* png = en.Icon(id);
        ASSERT_NE(png, nullptr) << id;
        EXPECT_EQ(PngSize(*png), std::make_pair(size, size)) << id;
    }
}

TEST(DutchLibrary, ParsesCleanlyAndCarriesEverything) {
    std::vector<std::string> problems;
    // A null result means the file was refused.
    auto nl = res::LoadBundleFile(kDutchLibrary, &problems);
    ASSERT_NE(nl, nullptr) << kDutchLibrary;
    EXPECT_TRUE(problems.empty()) << problems.front();

    const auto& en = res::EnglishBundle();
    for (int id : kLibraryStrings) {
        EXPECT_NE(nl->String(id), nullptr) << id;
    }
    EXPECT_EQ(*nl->String(104), "Fout");
    EXPECT_EQ(*nl->String(209), "Selecteer een Dived-orodor in de lijst.");
    EXPECT_NE(nl->Menu(109), nullptr);
    ASSERT_EQ(nl->Menu(109)->size(), en.Menu(109)->size());
    // The translated About item keeps id 104, the same command the English accelerators send.
    EXPECT_EQ((*nl->Menu(109))[5].items[0].id, 104);

    for (int id : kLibraryDialogs) {
        const auto* d = nl->Dialog(id);
        ASSERT_NE(d, nullptr) << id;
        // Code finds controls by id: a translation keeps every one of them.
        EXPECT_EQ(ControlIds(*d), ControlIds(*en.Dialog(id))) << id;
        // Counts are compared as well, because the id sets alone would miss an extra or lost
        // control with a shared id.
        EXPECT_EQ(d->controls.size(), en.Dialog(id)->controls.size()) << id;
    }
    EXPECT_EQ(nl->Dialog(129)->caption, "Configuratie");

    // What always comes from the program itself is not in a library.
    EXPECT_EQ(nl->Dialog(134), nullptr);
    EXPECT_EQ(nl->Accelerators(109), nullptr);
}

// Controls of every dialog, in every language, lie inside their dialog (a
// combo box's height includes its dropped list and is left out).
TEST(Bundles, ControlsLieInsideTheirDialog) {
    auto nl = res::LoadBundleFile(kDutchLibrary);
    ASSERT_NE(nl, nullptr);
    for (const res::Bundle* bundle : {&res::EnglishBundle(), nl.get()}) {
        for (int id : {101, 103, 129, 130, 134, 136}) {
            const auto* d = bundle->Dialog(id);
            // A dialog that a bundle lacks is skipped; here that means 134 in the library.
            if (d == nullptr) {
                continue;
            }
            for (const auto& c : d->controls) {
                EXPECT_LE(c.x + c.width, d->width) << id << " control " << c.id;
                if (c.kind != "combobox") {
                    EXPECT_LE(c.y + c.height, d->height) << id << " control " << c.id;
                }
            }
        }
    }
}

TEST(ResourceModule, TakesWhatTheLanguageLacksFromEnglish) {
    // A library holding only string 201, so everything else must come from English.
    auto partial = res::Bundle::Parse(R"({"strings": {"201": "Niet verbonden"}})");
    ASSERT_TRUE(partial.has_value());
    // The module shares ownership of the bundle and, for each lookup, returns the library's entry
    // or else the English bundle's own pointer, which is why pointers rather than texts are
    // compared.
    res::ResourceModule module(std::make_shared<const res::Bundle>(std::move(*partial)));
    EXPECT_TRUE(module.IsLanguageLibrary());
    EXPECT_EQ(*module.String(201), "Niet verbonden");
    const auto& en = res::EnglishBundle();
    EXPECT_EQ(module.String(209), en.String(209));
    EXPECT_EQ(module.Dialog(129), en.Dialog(129));
    EXPECT_EQ(module.Menu(109), en.Menu(109));
    EXPECT_EQ(module.Icon(140), en.Icon(140));
    // An id that neither bundle holds gives null.
    EXPECT_EQ(module.String(999), nullptr);

    // A default-constructed module has no library and answers every lookup from English.
    res::ResourceModule own;
    EXPECT_FALSE(own.IsLanguageLibrary());
    EXPECT_EQ(own.String(201), en.String(201));
}

TEST(BundleParse, RefusesWhatIsNoJsonObject) {
    std::string random(4096, '\0');
    // Seed 7 makes the random bytes the same on every run.
    std::mt19937 rng(7);
    for (auto& c : random) {
        c = static_cast<char>(rng());
    }
    const std::string english(res::EnglishBundleText());
    // The deep case is well-formed JSON that is still refused, and the large case is only spaces
    // but one byte over kMaxBundleBytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "Tolvik Zelkor"},
        {"array", "[1, 2, 3]"},
        {"number", "42"},
        {"truncated", english.substr(0, english.size() / 2)},
        {"random bytes", random},
        {"invalid UTF-8", "{\"strings\": {\"103\": \"\xff\xfe\"}}"},
        {"deep nesting", std::string(200000, '[') + std::string(200000, ']')},
        {"too large", std::string(res::kMaxBundleBytes + 1, ' ')},
    };
    for (const auto& [name, text] : cases) {
        std::vector<std::string> problems;
        // Every case must both fail and say why.
        EXPECT_FALSE(res::Bundle::Parse(text, &problems).has_value()) << name;
        EXPECT_FALSE(problems.empty()) << name;
    }
}

// Each case holds one good string (104) and one bad entry: the bad one is
// dropped and named, the good one kept, and the module shows English there.
TEST(BundleParse, DropsMalformedEntriesOneByOne) {
    struct Case {
        std::string name;
        std::string section;
        int id;
        std::string entry; // JSON for "section": {...}
    };
    const std::string control = R"("kind": "button", "x": 1, "y": 1, "width": 5, "height": 5)";
    const std::vector<Case> cases = {
        {"string of wrong type", "strings", 201, R"({"104": "Fout", "201": 5})"},
        {"string null", "strings", 201, R"({"104": "Fout", "201": null})"},
        {"dialog of wrong type", "dialogs", 129, R"({"129": "Configuration"})"},
        {"dialog without size", "dialogs", 129, R"({"129": {"caption": "C"}})"},
        {"negative width", "dialogs", 129, R"({"129": {"width": -5, "height": 10}})"},
        {"absurd height", "dialogs", 129, R"({"129": {"width": 5, "height": 100000000}})"},
        {"fractional width", "dialogs", 129, R"({"129": {"width": 5.5, "height": 10}})"},
        {"font size 0", "dialogs", 129,
         R"({"129": {"width": 5, "height": 5, "font": {"face": "MS Shell Dlg", "size": 0}}})"},
        {"control x as text", "dialogs", 129,
         R"({"129": {"width": 5, "height": 5, "controls": [{"kind": "button", "x": "7",
             "y": 1, "width": 5, "height": 5}]}})"},
        {"control of unknown kind", "dialogs", 129,
         R"({"129": {"width": 5, "height": 5, "controls": [{"kind": "slider", "x": 1,
             "y": 1, "width": 5, "height": 5}]}})"},
        {"control id too large", "dialogs", 129,
         R"({"129": {"width": 5, "height": 5, "controls": [{"id": 70000, )" + control + "}]}}"},
        {"styles not names", "dialogs", 129,
         R"({"129": {"width": 5, "height": 5, "styles": [1, 2]}})"},
        {"menu not a list", "menus", 109, R"({"109": {"text": "&File"}})"},
        {"menu item without id", "menus", 109, R"({"109": [{"text": "Connect"}]})"},
        {"menu item with id and items", "menus", 109,
         R"({"109": [{"id": 5, "text": "&File", "items": []}]})"},
        {"icon not base64", "icons", 140, R"({"140": "not base64!"})"},
        {"icon not a PNG", "icons", 140, R"({"140": "R0lGODlhAQABAAAAACw="})"},
        {"accelerator with unknown modifier", "accelerators", 109,
         R"({"109": [{"key": "?", "modifiers": ["Meta"], "command": 104}]})"},
    };
    const auto& en = res::EnglishBundle();
    for (const auto& c : cases) {
        // Every case gets string 104 so that its survival can be checked. For example, section
        // menus builds {"strings": {"104": "Fout"}, "menus": <entry>}, while a strings entry
        // already holds 104 itself.
        const std::string text = c.section == "strings" ? R"({"strings": )" + c.entry + "}"
                                                        : R"({"strings": {"104": "Fout"}, ")" +
                                                              c.section + R"(": )" + c.entry + "}";
        std::vector<std::string> problems;
        auto parsed = res::Bundle::Parse(text, &problems);
        // A bad entry must not sink the whole text: Parse still succeeds, with a problem noted.
        ASSERT_TRUE(parsed.has_value()) << c.name;
        EXPECT_FALSE(problems.empty()) << c.name;
        auto bundle = std::make_shared<const res::Bundle>(std::move(*parsed));
        ASSERT_NE(bundle->String(104), nullptr) << c.name;
        EXPECT_EQ(*bundle->String(104), "Fout") << c.name;

        res::ResourceModule module(bundle);
        if (c.section == "strings") {
            EXPECT_EQ(bundle->String(c.id), nullptr) << c.name;
            EXPECT_EQ(module.String(c.id), en.String(c.id)) << c.name;
        } else if (c.section == "dialogs") {
            EXPECT_EQ(bundle->Dialog(c.id), nullptr) << c.name;
            EXPECT_EQ(module.Dialog(c.id), en.Dialog(c.id)) << c.name;
        } else if (c.section == "menus") {
            EXPECT_EQ(bundle->Menu(c.id), nullptr) << c.name;
            EXPECT_EQ(module.Menu(c.id), en.Menu(c.id)) << c.name;
        } else if (c.section == "icons") {
            EXPECT_EQ(bundle->Icon(c.id), nullptr) << c.name;
            EXPECT_EQ(module.Icon(c.id), en.Icon(c.id)) << c.name;
        } else {
            // Accelerators are checked only in the bundle; this test does not look them up through
            // the module.
            EXPECT_EQ(bundle->Accelerators(c.id), nullptr) << c.name;
        }
    }
}

TEST(BundleParse, BoundsWhatAnEntryMayHold) {
    std::string controls;
    // Builds 300 controls in one dialog; the dialog is expected to be dropped, so this is more
    // than Parse accepts.
    for (int i = 0; i < 300; ++i) {
        controls += std::string(i ? "," : "") +
                    R"({"kind": "static", "x": 1, "y": 1, "width": 1, "height": 1})";
    }
    std::string nestedMenu = R"({"text": "x", "items": [{"id": 1, "text": "y"}]})";
    // After 20 wraps the menu holds 21 nested popups above a single command; it too is expected to
    // be dropped.
    for (int i = 0; i < 20; ++i) {
        nestedMenu = R"({"text": "x", "items": [)" + nestedMenu + "]}";
    }
    // Deep but well-formed JSON must neither overflow the stack nor be taken.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string text =
        R"({"accelerators": {"109": )" + deep +
        R"(}, "dialogs": {"129": {"width": 5, "height": 5, "controls": [)" + controls +
        R"(]}}, "menus": {"109": [)" + nestedMenu +
        R"(]}, "strings": {"0": "zero", "65536": "big", "0103": "lead", "-1": "minus",
                               "abc": "name", "103": "kept"}})";
    std::vector<std::string> problems;
    auto bundle = res::Bundle::Parse(text, &problems);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->Dialog(129), nullptr);
    EXPECT_EQ(bundle->Menu(109), nullptr);
    EXPECT_EQ(bundle->Accelerators(109), nullptr);
    EXPECT_EQ(*bundle->String(103), "kept");
    EXPECT_EQ(bundle->String(65535), nullptr);
    // Eight fits one problem for each dropped entry (accelerators, dialog, menu) plus one for each
    // of the five string keys other than 103.
    EXPECT_EQ(problems.size(), 8u);
}

TEST(LoadBundleFile, RefusesWhatIsNoBundleFile) {
    TempDir dir;
    const std::string fifo = (dir.Path() / "fifo").string();
    // A named pipe with no writer: a blocking open for reading would wait for one indefinitely.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing", (dir.Path() / "missing").string()},
        {"folder", dir.Path().string()},
        {"fifo", fifo}, // must not block
        {"empty file", dir.Write("empty", "")},
        {"text", dir.Write("text", "MZ this is no bundle")},
        {"too large", dir.Write("large", std::string(res::kMaxBundleBytes + 1, ' '))},
    };
    for (const auto& [name, path] : cases) {
        std::vector<std::string> problems;
        EXPECT_EQ(res::LoadBundleFile(path, &problems), nullptr) << name;
        // Each refusal must also leave a message.
        EXPECT_FALSE(problems.empty()) << name;
    }
    // A good file in the same folder still loads; the problems argument may be left out of the
    // call.
    auto ok = res::LoadBundleFile(dir.Write("ok", R"({"strings": {"104": "Fout"}})"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(*ok->String(104), "Fout");
}

} // namespace
