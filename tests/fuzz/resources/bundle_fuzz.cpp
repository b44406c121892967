// A language library is a file anyone could put beside the program: whatever
// it holds, parsing it and looking its resources up through the module (with
// English behind it) stays inside memory and keeps what it accepted whole.
#include "resources/bundle.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> problems;
    auto bundle = res::Bundle::Parse(json, &problems);
    if (!bundle) {
        return 0;
    }
    const res::ResourceModule module(std::make_shared<const res::Bundle>(std::move(*bundle)));
    // The ids the program asks for, and some it never does.
    for (const int id : {-1, 0, 1, 101, 103, 109, 130, 136, 201, 209, 65535, 1 << 20}) {
        if (const std::string* text = module.String(id)) {
            if (text->size() > res::kMaxBundleBytes) {
                std::abort();
            }
        }
        if (const res::DialogTemplate* dialog = module.Dialog(id)) {
            (void)dialog;
        }
        if (const auto* menu = module.Menu(id)) {
            (void)menu->size();
        }
        if (const auto* icon = module.Icon(id)) {
            (void)icon->size();
        }
    }
    return 0;
}
