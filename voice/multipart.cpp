/*
 * Builds the pieces of a multipart upload: a fixed-seed generator of boundary strings, a check
 * that a field name cannot break out of its quoted header, and the body itself, put together from
 * a boundary, the fields and one file part. MultipartPost uses all three: it checks the names,
 * takes a boundary, then builds the body.
 */
#include "voice/multipart.h"

#include <cstdio>

namespace voice {

unsigned BoundaryGenerator::Next() {
    // The portable generator of the C standard's example (modulus 2^32,
    // results 0..32767): small, and the same on every platform.
    state_ = state_ * 1103515245U + 12345U;
    // The low 16 bits and the top bit are dropped; from the seed 1 the first result is 16838.
    return (state_ >> 16) & 0x7FFFU;
}

std::string BoundaryGenerator::NextBoundary() {
    const unsigned first = Next();
    const unsigned second = Next();
    char text[44] = {};
    std::snprintf(text, sizeof text, "%s%08X%08X", "---------------------------", first, second);
    return text;
}

bool IsValidFieldName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        // This tests bytes, not characters: every UTF-8 byte is above 127, so a name such as "é"
        // is refused.
        if (code < 32 || code > 127 || c == '"') {
            return false;
        }
    }
    return true;
}

std::optional<std::string> BuildMultipartBody(std::string_view boundary, const FormFields& fields,
                                              std::string_view partName, std::string_view path,
                                              std::string_view fileBytes) {
    if (fileBytes.empty() || boundary.empty() || partName.empty() || path.empty()) {
        return std::nullopt;
    }
    std::string body;
    for (const auto& [name, value] : fields) {
        body += "--";
        body += boundary;
        body += "\r\nContent-Disposition: form-data; name=\"";
        body += name;
        body += "\"\r\n\r\n";
        body += value;
        body += "\r\n";
    }
    body += "--";
    body += boundary;
    body += "\r\nContent-Disposition: form-data; name=\"";
    body += partName;
    body += "\"; filename=\"";
    body += path;
    body += "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += fileBytes;
    body += "\r\n--";
    body += boundary;
    body += "--\r\n";
    return body;
}

} // namespace voice
