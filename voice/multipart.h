// The multipart/form-data body of an upload: text fields, then one file part,
// then the closing boundary. Pure functions, so the bytes can be checked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace voice {

// Field name -> value, UTF-8, listed in ascending name order.
using FormFields = std::map<std::string, std::string>;

// Numbers 0..32767 for boundaries. Every generator starts from the same seed,
// so a run of the program always makes the same sequence of boundaries.
class BoundaryGenerator {
  public:
    unsigned Next();
    // 27 hyphens and two numbers as 8 upper-case hex digits each (43 characters).
    std::string NextBoundary();

  private:
    std::uint32_t state_ = 1;
};

// Names must be non-empty and made of characters 32..127 other than '"'
// (anything else could break out of the part's header).
bool IsValidFieldName(std::string_view name);

// The body, or nullopt when the boundary, the part name, the path or the
// file's bytes are empty. The filename in the file part is the full path.
std::optional<std::string> BuildMultipartBody(std::string_view boundary, const FormFields& fields,
                                              std::string_view partName, std::string_view path,
                                              std::string_view fileBytes);

} // namespace voice
