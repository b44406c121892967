// The device's web login: HTTP Basic and Digest (MD5, qop=auth) checked on
// the server side, and the session cookie a successful login sets. One
// instance per device-sim run: its nonce secret and its cookie value are
// random, so a second device at the same address knows neither.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace devicesim {

struct Login {
    std::string user = "admin";
    std::string password = "zelkor";
};

// "USER:PASSWORD" as the command line gives it: the user is not empty and
// holds no ':' (Basic could not carry it), neither holds control characters.
std::optional<Login> ParseLogin(const std::string& text);

std::string Md5Hex(const std::string& bytes);

// Standard base64, padding required; nullopt for anything else.
std::optional<std::string> Base64Decode(const std::string& text);

// The parameters of a Digest Authorization header (after "Digest "): keys
// lower-cased, quoted values unescaped. nullopt when it does not parse.
std::optional<std::map<std::string, std::string>> ParseAuthParams(const std::string& text);

struct DigestAnswer {
    std::string user, realm, nonce, uri, qop, nc, cnonce;
};

// The response a client computes for qop=auth with MD5.
std::string DigestResponse(const DigestAnswer& answer, const std::string& password,
                           const std::string& method);

enum class AuthScheme { Basic, Digest };
const char* SchemeName(AuthScheme scheme); // "basic", "digest"

enum class LoginOutcome {
    Missing, // no credentials of this scheme: the first request of any browser
    Refused,
    Stale, // right credentials on a nonce too old: asked again with stale=true
    Ok,
};

class WebLogin {
  public:
    static constexpr char kCookieName[] = "zelkor_session";
    static constexpr std::int64_t kNonceSeconds = 300;

    WebLogin(Login login, std::string realm);

    const std::string& Realm() const { return realm_; }
    const std::string& User() const { return login_.user; }

    // The WWW-Authenticate value; now is in seconds of any steady clock.
    std::string Challenge(AuthScheme scheme, std::int64_t now, bool stale = false) const;

    LoginOutcome Check(AuthScheme scheme, const std::string& authorization,
                       const std::string& method, const std::string& target,
                       std::int64_t now) const;

    // Set-Cookie value for a successful login.
    std::string SessionCookie() const;
    // True when a Cookie header carries this device's cookie name with a
    // value it never issued (another device's, or made up).
    bool CarriesForeignSession(const std::string& cookieHeader) const;

    std::string NewNonce(std::int64_t now) const;

  private:
    bool NonceIsOurs(const std::string& nonce, std::int64_t now, bool& stale) const;

    Login login_;
    std::string realm_;
    std::string secret_;
    std::string opaque_;
    std::string session_;
};

} // namespace devicesim
