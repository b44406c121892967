/*
 * Checks HTTP Basic and Digest logins for a simulated device's web page and issues its session
 * cookie. WebLogin holds the configured login and realm, plus three random hex values made at
 * construction: a secret that signs nonces, the opaque value, and the session id. Challenge
 * produces the challenge text. Check parses an Authorization header of the same scheme, compares
 * the fields with SameText, and returns Missing, Refused, Stale or Ok. Each Digest nonce carries
 * its issue time and an MD5 of that time with the secret, so no nonce needs storing; NonceIsOurs
 * recomputes the hash and judges the age against kNonceSeconds.
 */
#include "tools/device-sim/web_login.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <random>
#include <utility>

namespace devicesim {

namespace {

// Two lowercase digits per byte, high nibble first; 0xA7 becomes a7.
std::string Hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

// Produces 2 * bytes hex characters. If RAND_bytes fails, std::random_device fills the same buffer
// instead.
std::string RandomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    auto* data = reinterpret_cast<unsigned char*>(raw.data());
    if (RAND_bytes(data, static_cast<int>(bytes)) != 1) {
        std::random_device device;
        for (auto& c : raw) {
            c = static_cast<char>(device());
        }
    }
    return Hex(data, bytes);
}

// Catches bytes below 0x20 and DEL, so tabs and line breaks count as control characters too.
bool HasControl(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// Same time whatever the first difference, so a guess learns nothing from the clock.
bool SameText(const std::string& a, const std::string& b) {
    // A size mismatch sets diff to 1 at the start. The loop always runs over all of a, reading 0
    // where b is shorter, so the time depends only on the length of a.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return diff == 0;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The credentials after "SCHEME ", or nullopt when the header names another scheme.
std::optional<std::string> AfterScheme(const std::string& header, const std::string& scheme) {
    // Leading spaces are skipped, the scheme is matched without regard to case (callers pass it in
    // lowercase), and exactly one space must follow it. Basic x gives x, while Basicx gives
    // nullopt.
    std::size_t start = 0;
    while (start < header.size() && header[start] == ' ') {
        ++start;
    }
    // The size test comes first, so the substr and the index after it stay in range.
    if (header.size() < start + scheme.size() + 1 ||
        Lower(header.substr(start, scheme.size())) != scheme ||
        header[start + scheme.size()] != ' ') {
        return std::nullopt;
    }
    return header.substr(start + scheme.size() + 1);
}

// Escapes quotes and backslashes, so a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// True only for exactly size hex digits, in either case.
bool IsHex(const std::string& text, std::size_t size) {
    if (text.size() != size) {
        return false;
    }
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace

// Splits at the first colon, so the password may contain colons: admin:a:b gives user admin and
// password a:b. An empty user or any control character is refused; an empty password is allowed.
std::optional<Login> ParseLogin(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || HasControl(text)) {
        return std::nullopt;
    }
    return Login{text.substr(0, colon), text.substr(colon + 1)};
}

// Returns 32 lowercase hex digits, or an empty string if the digest call fails.
std::string Md5Hex(const std::string& bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) {
        return "";
    }
    return Hex(digest.data(), size);
}

// Strict decoding: each group of four characters makes 24 bits. For example, TWE= gives 19<<18 |
// 22<<12 | 26<<6 = 0x4D6180, and one pad keeps two bytes, Ma. Empty text decodes to an empty
// string.
std::optional<std::string> Base64Decode(const std::string& text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        unsigned value = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            value <<= 6;
            if (c == '=') {
                // Only at the end, at most two, never before a letter.
                if (i + 4 != text.size() || j < 2) {
                    return std::nullopt;
                }
                ++padding;
                continue;
            }
            // Any character after an equals sign in the group is refused.
            if (padding > 0 || c == '\0') {
                return std::nullopt;
            }
            // The search covers only the 64 alphabet characters, and the offset found is the 6-bit
            // value.
            const char* at = std::char_traits<char>::find(kAlphabet, 64, c);
            if (at == nullptr) {
                return std::nullopt;
            }
            value |= static_cast<unsigned>(at - kAlphabet);
        }
        out += static_cast<char>((value >> 16) & 0xFF);
        // One pad keeps two bytes and two pads keep one.
        if (padding < 2) {
            out += static_cast<char>((value >> 8) & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(value & 0xFF);
        }
    }
    return out;
}

// Reads key=value pairs separated by spaces, tabs or commas. Keys are lowercased, and quoted
// values have their backslash escapes removed, so username="a\"b" gives a"b. An empty key, a
// missing equals sign, an unclosed quote, a trailing backslash or a repeated key give nullopt;
// empty text gives an empty map.
std::optional<std::map<std::string, std::string>> ParseAuthParams(const std::string& text) {
    std::map<std::string, std::string> params;
    std::size_t i = 0;
    const auto skip = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) {
            ++i;
        }
    };
    skip();
    while (i < text.size()) {
        const std::size_t keyStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ' ' && text[i] != ',') {
            ++i;
        }
        if (i == keyStart || i >= text.size() || text[i] != '=') {
            return std::nullopt;
        }
        const std::string key = Lower(text.substr(keyStart, i - keyStart));
        ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i >= text.size()) {
                        return std::nullopt;
                    }
                    c = text[i++];
                }
                value += c;
            }
            if (!closed) {
                return std::nullopt;
            }
        } else {
            // An unquoted value ends at a comma, space or tab, and may be empty.
            while (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') {
                value += text[i++];
            }
        }
        if (!params.emplace(key, value).second) {
            return std::nullopt; // a second value for one key: ambiguous
        }
        skip();
    }
    return params;
}

// Computes the qop=auth response: HA1 is the MD5 of user:realm:password, HA2 the MD5 of
// method:uri, and the result the MD5 of HA1:nonce:nc:cnonce:qop:HA2, all in lowercase hex.
std::string DigestResponse(const DigestAnswer& answer, const std::string& password,
                           const std::string& method) {
    const std::string ha1 = Md5Hex(answer.user + ":" + answer.realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + answer.uri);
    return Md5Hex(ha1 + ":" + answer.nonce + ":" + answer.nc + ":" + answer.cnonce + ":" +
                  answer.qop + ":" + ha2);
}

// Any value other than Basic reads as digest.
const char* SchemeName(AuthScheme scheme) {
    return scheme == AuthScheme::Basic ? "basic" : "digest";
}

// Each value is 32 hex characters. Nonces and sessions from one WebLogin do not verify in another.
WebLogin::WebLogin(Login login, std::string realm)
    : login_(std::move(login)), realm_(std::move(realm)), secret_(RandomHex(16)),
      opaque_(RandomHex(16)), session_(RandomHex(16)) {}

// The nonce is 16 hex digits of now followed by the 32-digit MD5 of stamp:secret, 48 characters in
// all. A negative now is cast to a large unsigned stamp.
std::string WebLogin::NewNonce(std::int64_t now) const {
    char stamp[17] = {};
    std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(now));
    return std::string(stamp) + Md5Hex(std::string(stamp) + ":" + secret_);
}

// Returns false only for nonces this object could not have made. A genuine nonce issued in the
// future, or older than kNonceSeconds, still returns true, with stale set for the caller to act
// on.
bool WebLogin::NonceIsOurs(const std::string& nonce, std::int64_t now, bool& stale) const {
    if (!IsHex(nonce, 48)) {
        return false;
    }
    const std::string stamp = nonce.substr(0, 16);
    if (!SameText(Lower(nonce.substr(16)), Md5Hex(stamp + ":" + secret_))) {
        return false;
    }
    // Sixteen hex digits always fit in unsigned long long, so stoull cannot throw here.
    const auto issued = static_cast<std::int64_t>(std::stoull(stamp, nullptr, 16));
    stale = issued > now || now - issued > kNonceSeconds;
    return true;
}

// Basic carries no nonce. Digest gets a fresh nonce on each call, and stale=true tells the client
// its old nonce was good but expired.
std::string WebLogin::Challenge(AuthScheme scheme, std::int64_t now, bool stale) const {
    if (scheme == AuthScheme::Basic) {
        return "Basic realm=" + Quoted(realm_) + ", charset=\"UTF-8\"";
    }
    return "Digest realm=" + Quoted(realm_) + ", qop=\"auth\", algorithm=MD5, nonce=\"" +
           NewNonce(now) + "\", opaque=\"" + opaque_ + "\"" + (stale ? ", stale=true" : "");
}

// Missing means the header does not carry this scheme, which includes an empty header. Refused
// means it does, but the credentials are malformed or wrong.
LoginOutcome WebLogin::Check(AuthScheme scheme, const std::string& authorization,
                             const std::string& method, const std::string& target,
                             std::int64_t now) const {
    if (scheme == AuthScheme::Basic) {
        const auto encoded = AfterScheme(authorization, "basic");
        if (!encoded) {
            return LoginOutcome::Missing;
        }
        // Trailing spaces are trimmed before decoding. An all-space value decodes to empty, has no
        // colon, and is refused.
        std::size_t end = encoded->find_last_not_of(' ');
        const auto decoded =
            Base64Decode(end == std::string::npos ? "" : encoded->substr(0, end + 1));
        if (!decoded) {
            return LoginOutcome::Refused;
        }
        const std::size_t colon = decoded->find(':');
        if (colon == std::string::npos) {
            return LoginOutcome::Refused;
        }
        // Both comparisons always run, so the time does not show which part was wrong.
        const bool user = SameText(decoded->substr(0, colon), login_.user);
        const bool password = SameText(decoded->substr(colon + 1), login_.password);
        return user && password ? LoginOutcome::Ok : LoginOutcome::Refused;
    }
    const auto text = AfterScheme(authorization, "digest");
    if (!text) {
        return LoginOutcome::Missing;
    }
    const auto params = ParseAuthParams(*text);
    if (!params) {
        return LoginOutcome::Refused;
    }
    // An absent key reads as an empty string, which then fails each required check below.
    const auto value = [&](const char* key) {
        const auto found = params->find(key);
        return found == params->end() ? std::string() : found->second;
    };
    const std::string algorithm = Lower(value("algorithm"));
    const std::string opaque = value("opaque");
    // qop, nc, cnonce, realm, uri and username are required. The uri must equal the request target
    // exactly. algorithm and opaque may be absent, but if present they must match.
    if (value("qop") != "auth" || !IsHex(value("nc"), 8) || value("cnonce").empty() ||
        (!algorithm.empty() && algorithm != "md5") || (!opaque.empty() && opaque != opaque_) ||
        value("realm") != realm_ || value("uri") != target || value("username") != login_.user) {
        return LoginOutcome::Refused;
    }
    bool stale = false;
    // The nonce's origin is checked before the response hash is computed.
    if (!NonceIsOurs(value("nonce"), now, stale)) {
        return LoginOutcome::Refused;
    }
    const DigestAnswer answer{value("username"), realm_,      value("nonce"), target,
                              value("qop"),      value("nc"), value("cnonce")};
    // The expected response is lowercase hex, so lowercasing the client's value accepts uppercase
    // digits as well.
    if (!SameText(Lower(value("response")), DigestResponse(answer, login_.password, method))) {
        return LoginOutcome::Refused;
    }
    // A correct answer on an expired nonce returns Stale, so the caller can challenge again with
    // stale=true.
    return stale ? LoginOutcome::Stale : LoginOutcome::Ok;
}

std::string WebLogin::SessionCookie() const {
    return std::string(kCookieName) + "=" + session_ + "; Path=/; HttpOnly; SameSite=Lax";
}

// True if any cookie with our name carries a value other than this session. Leading spaces of each
// pair and trailing spaces of the value are dropped. A header without our cookie, including an
// empty header, gives false.
bool WebLogin::CarriesForeignSession(const std::string& cookieHeader) const {
    std::size_t start = 0;
    // The comparison is <= so the segment after the last semicolon, or an empty header, is still
    // examined once. Setting start to end + 1 past the size ends the loop.
    while (start <= cookieHeader.size()) {
        std::size_t end = cookieHeader.find(';', start);
        if (end == std::string::npos) {
            end = cookieHeader.size();
        }
        std::string pair = cookieHeader.substr(start, end - start);
        const std::size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? "" : pair.substr(first);
        const std::size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == kCookieName) {
            std::string cookie = pair.substr(equals + 1);
            const std::size_t last = cookie.find_last_not_of(' ');
            cookie = last == std::string::npos ? "" : cookie.substr(0, last + 1);
            // Stops at the first mismatch, but each comparison itself takes the same time whatever
            // its content.
            if (!SameText(cookie, session_)) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

} // namespace devicesim
