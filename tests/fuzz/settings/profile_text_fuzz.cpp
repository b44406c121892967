// The settings file's text readers and editors on arbitrary text: the cached
// reader (ProfileSnapshot) and the text reader find the same sections and agree
// on the keys looked up, and an edit that reports success reads back as
// written. The input is the file's text, then after a 0 byte the section, key
// and value of one edit, split by 1 bytes.
#include "platform/ini_text.h"
#include "platform/profile_cache.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator, std::size_t parts) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < parts) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos) {
            break;
        }
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    out.push_back(text);
    return out;
}

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ini = platform::ini;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> parts = Split(input, '\0', 2);
    const std::string text(parts[0]);

    const platform::ProfileSnapshot snapshot(text);
    // The snapshot finds the headers by their brackets, the lists line by line.
    const std::vector<std::string> sections = ini::ListSections(text);
    Check(snapshot.SectionNames().size() == sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        Check(snapshot.SectionNames()[i] == sections[i]);
    }
    // Each section and key costs the text reader a pass over the text: a
    // bounded number of them keeps an input of thousands of tiny sections or
    // keys from taking seconds, and a fault shows in small inputs as well.
    int passesLeft = 24;
    for (const std::string& section : sections) {
        Check(snapshot.HasSection(section));
        if (--passesLeft < 0) {
            continue;
        }
        for (const std::string& key : ini::ListKeys(text, section)) {
            if (--passesLeft < 0) {
                break;
            }
            const auto cached = snapshot.Find(section, key);
            const auto direct = ini::FindValue(text, section, key);
            Check(cached.has_value() && direct.has_value());
            Check(ini::StripQuotes(*cached) == *direct);
        }
    }

    if (parts.size() < 2) {
        return 0;
    }
    const std::vector<std::string_view> edit = Split(parts[1], '\1', 3);
    if (edit.size() < 3) {
        return 0;
    }
    const std::string_view section = edit[0], key = edit[1], value = edit[2];
    std::string edited = text;
    if (ini::SetKey(edited, section, key, value)) {
        const auto found = ini::FindValue(edited, section, key);
        Check(found.has_value() && *found == ini::StripQuotes(ini::Trim(value)));
        Check(ini::DeleteKey(edited, section, key));
    } else {
        Check(edited == text); // a refused edit leaves the text untouched
    }
    return 0;
}
