/*
 * Exercises the device simulator's helpers: upload naming and storing, the DHCP hook script and
 * lease lines, the device page, login checks (MD5, Digest, Basic, Base64, session cookies),
 * journal escaping and the fixed backup. It also starts WebServer instances on loopback, with a
 * Journal file per test, and talks to them through httplib clients over HTTP and HTTPS. The folder
 * fixture gives each test its own temp directory, and DeviceSimWeb adds the journal and the
 * servers on top of it, stopping them before the folder is removed.
 */
#include "tools/device-sim/dhcp_client.h"
#include "tools/device-sim/journal.h"
#include "tools/device-sim/web_login.h"
#include "tools/device-sim/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace devicesim {
namespace {

class DeviceSimFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "device_sim_test.XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's own
        // mutable buffer.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file in binary mode, so NUL and 0xFF bytes come back intact.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string dir_;
};

// Only the part after the last '/' or '\' is kept. Leading dots are stripped, and a name that was
// only dots or ended in a slash becomes empty. Other characters such as a blank, a newline, \x01,
// ';' and '*' each become '_', while '-' and '.' are kept.
TEST(SafeUploadName, KeepsOnlyAPlainBaseName) {
    const struct {
        const char* given;
        const char* kept;
    } cases[] = {
        {"voice.wav", "voice.wav"},
        {"C:\\Users\\Tech\\AppData\\Local\\Temp\\ZLK1A2.tmp", "ZLK1A2.tmp"},
        {"/tmp/rec/voice message.wav", "voice_message.wav"},
        {"../../etc/passwd", "passwd"},
        {"..", ""},
        {"...", ""},
        {".hidden", "hidden"},
        {".dhcp-hook", "dhcp-hook"},
        {"dir/", ""},
        {"", ""},
        {"a\nb\x01;rm -rf *", "a_b__rm_-rf__"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeUploadName(c.given), c.kept) << c.given;
    }
    // Long names are cut to 100 characters.
    EXPECT_EQ(SafeUploadName(std::string(300, 'x')).size(), 100U);
}

// A name already taken gets "-1" before its extension, or at the end when there is none. An empty
// name is stored as upload-N.bin, counting from 1.
TEST_F(DeviceSimFolder, StoresUnderNewNamesOnly) {
    const std::string bytes("RIFF\0\0\x01\xff", 8);
    EXPECT_EQ(StoreUpload(dir_, "voice.wav", bytes), dir_ + "/voice.wav");
    EXPECT_EQ(StoreUpload(dir_, "voice.wav", "second"), dir_ + "/voice-1.wav");
    EXPECT_EQ(StoreUpload(dir_, "README", "x"), dir_ + "/README");
    EXPECT_EQ(StoreUpload(dir_, "README", "y"), dir_ + "/README-1");
    EXPECT_EQ(Read(dir_ + "/voice.wav"), bytes);
    EXPECT_EQ(Read(dir_ + "/voice-1.wav"), "second");

    EXPECT_EQ(StoreUpload(dir_, "", "raw"), dir_ + "/upload-1.bin");
    EXPECT_EQ(StoreUpload(dir_, "", "raw2"), dir_ + "/upload-2.bin");
    EXPECT_EQ(Read(dir_ + "/upload-2.bin"), "raw2");
}

TEST_F(DeviceSimFolder, NeverWritesThroughALinkAlreadyThere) {
    const std::string outside = dir_ + "/outside";
    std::filesystem::create_directory(dir_ + "/store");
    { std::ofstream(outside) << "keep"; }
    std::filesystem::create_symlink(outside, dir_ + "/store/voice.wav");

    // A symlink already at the name counts as taken, so the data goes to voice-1.wav and the
    // target keeps its content.
    EXPECT_EQ(StoreUpload(dir_ + "/store", "voice.wav", "new"), dir_ + "/store/voice-1.wav");
    EXPECT_EQ(Read(outside), "keep");
    // A folder that does not exist gives the empty string.
    EXPECT_EQ(StoreUpload(dir_ + "/missing", "voice.wav", "new"), "");
}

TEST_F(DeviceSimFolder, HookReportsToAnyEventsPath) {
    // Quotes and spaces in the folder must not break the script.
    const std::string folder = dir_ + "/it's a folder";
    std::filesystem::create_directory(folder);
    const std::string events = folder + "/events";
    const std::string hook = folder + "/hook";
    { std::ofstream(hook) << HookScript(events); }
    // '\'' closes the single quote, adds an escaped quote and reopens, so the folder "it's a
    // folder" reaches sh as one argument.
    ASSERT_EQ(std::system(("sh '" + dir_ + "/it'\\''s a folder/hook' leasefail").c_str()), 0);
    const LeaseEvent failed = ParseLeaseLine(Read(events));
    EXPECT_EQ(failed.reason, "leasefail");
    EXPECT_EQ(failed.address, "");

    // A lease line splits on blanks into reason, address and mask; an empty line gives an empty
    // reason.
    const LeaseEvent bound = ParseLeaseLine("bound 169.254.1.2 255.255.0.0");
    EXPECT_EQ(bound.reason, "bound");
    EXPECT_EQ(bound.address, "169.254.1.2");
    EXPECT_EQ(bound.mask, "255.255.0.0");
    EXPECT_EQ(ParseLeaseLine("").reason, "");
}

TEST(DevicePage, ShowsTheDeviceWithItsTextsEscaped) {
    DeviceView view;
    view.identity = {"", "<b>Hall</b> & \"door\"", "SN-1", "DO-7", "02:00:00:00:00:01", 80};
    view.address = 0xA9FE0102;
    view.leaseState = "bound";
    view.events.push_front({"12:00:00", "Upload <x>.wav (3 bytes)"});
    const std::string page = RenderDevicePage(view);
    // The location's <, >, & and " are HTML-escaped, and the raw tag must not appear anywhere in
    // the page.
    EXPECT_NE(page.find("Dived-orodor &lt;b&gt;Hall&lt;/b&gt; &amp; &quot;door&quot;"),
              std::string::npos);
    EXPECT_EQ(page.find("<b>Hall"), std::string::npos);
    for (const char* text : {"SN-1", "DO-7", "02:00:00:00:00:01", "169.254.1.2", "bound",
                             "Upload &lt;x&gt;.wav", "#2E7D32", "action=\"/zelkor\""}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }
}

// A location needs 1 to 31 characters and no newline; 32 characters are too many.
TEST(DevicePage, TakesLocationsTheOfferCanCarry) {
    EXPECT_TRUE(ValidLocation("Front door"));
    EXPECT_TRUE(ValidLocation(std::string(31, 'x')));
    EXPECT_FALSE(ValidLocation(std::string(32, 'x')));
    EXPECT_FALSE(ValidLocation(""));
    EXPECT_FALSE(ValidLocation("two\nlines"));
}

TEST(WebLogin, Md5AndDigestMatchTheKnownVectors) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The worked examples of the two Digest RFCs (2617, and 7616 with MD5).
    EXPECT_EQ(DigestResponse({"Mufasa", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                              "/dir/index.html", "auth", "00000001", "0a4f113b"},
                             "Circle Of Life", "GET"),
              "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(DigestResponse({"Mufasa", "http-auth@example.org",
                              "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "/dir/index.html",
                              "auth", "00000001", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"},
                             "Circle of Life", "GET"),
              "8ca523f5e9506fed4657c9700eebdbec");
}

// Decoding is strict: padding must complete a group of four, nothing may follow '=', and no
// character outside the alphabet is allowed; the empty string decodes to empty. A login splits at
// its first colon, so the password may hold colons or be empty, but the user may not be empty and
// neither part may hold CR or LF.
TEST(WebLogin, DecodesOnlyWellFormedBase64AndLogins) {
    const struct {
        const char* text;
        const char* decoded; // nullptr: refused
    } cases[] = {
        {"YWRtaW46emVsa29y", "admin:zelkor"},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"", ""},
        {"YQ=", nullptr},
        {"Y===", nullptr},
        {"YQ==YQ==", nullptr},
        {"Y!==", nullptr},
        {"YW=j", nullptr},
    };
    for (const auto& c : cases) {
        const auto decoded = Base64Decode(c.text);
        ASSERT_EQ(decoded.has_value(), c.decoded != nullptr) << c.text;
        if (decoded) {
            EXPECT_EQ(*decoded, c.decoded) << c.text;
        }
    }
    ASSERT_TRUE(ParseLogin("tech:pa:ss"));
    EXPECT_EQ(ParseLogin("tech:pa:ss")->user, "tech");
    EXPECT_EQ(ParseLogin("tech:pa:ss")->password, "pa:ss");
    EXPECT_EQ(ParseLogin("tech:")->password, "");
    for (const char* bad : {"", "tech", ":secret", "te\nch:x", "tech:x\r"}) {
        EXPECT_FALSE(ParseLogin(bad)) << bad;
    }
}

TEST(WebLogin, ParsesDigestParameters) {
    // Quoted values may hold commas and escaped quotes, blanks around commas are allowed, and bare
    // tokens such as nc and qop work as values.
    const auto params =
        ParseAuthParams(R"(username="ad\"min", realm="a, b", nc=00000001 ,qop=auth,uri="/x?y=1")");
    ASSERT_TRUE(params);
    EXPECT_EQ(params->at("username"), "ad\"min");
    EXPECT_EQ(params->at("realm"), "a, b");
    EXPECT_EQ(params->at("nc"), "00000001");
    EXPECT_EQ(params->at("qop"), "auth");
    EXPECT_EQ(params->at("uri"), "/x?y=1");
    // An open quote, a key with no value, a repeated key, an empty key and a trailing backslash
    // inside quotes are all refused.
    for (const char* bad : {R"(realm="open)", "realm", R"(a="1", a="2")", "=x", R"(a="x\)"}) {
        EXPECT_FALSE(ParseAuthParams(bad)) << bad;
    }
}

// A client's Digest answer to a challenge of login, with one field changed by edit.
std::string DigestHeader(const WebLogin& login, std::int64_t now, const std::string& password,
                         const std::function<void(std::map<std::string, std::string>&)>& edit) {
    // Answers the login's own challenge with its realm, nonce and opaque. The response is computed
    // before edit runs, so an edited field is one the response no longer covers.
    const std::string challenge = login.Challenge(AuthScheme::Digest, now);
    auto offered = ParseAuthParams(challenge.substr(std::string("Digest ").size()));
    std::map<std::string, std::string> p = {
        {"username", login.User()},
        {"realm", (*offered)["realm"]},
        {"nonce", (*offered)["nonce"]},
        {"uri", "/config/digest"},
        {"qop", "auth"},
        {"nc", "00000001"},
        {"cnonce", "0a4f113b"},
        {"opaque", (*offered)["opaque"]},
        {"algorithm", "MD5"},
    };
    p["response"] = DigestResponse(
        {p["username"], p["realm"], p["nonce"], p["uri"], p["qop"], p["nc"], p["cnonce"]}, password,
        "GET");
    edit(p);
    std::string header = "Digest ";
    // Keys come out in map order, and the header ends with ", ".
    for (const auto& [key, value] : p) {
        header += key + "=\"" + value + "\", ";
    }
    return header;
}

// A nonce from another WebLogin with the same user and realm is still refused. A right answer
// checked 301 s after issue, or 1 s before it, is Stale, but a wrong password with an old nonce is
// Refused. An empty header or a Basic header counts as Missing.
TEST(WebLogin, DigestAcceptsTheRightAnswerOnly) {
    const WebLogin login({"admin", "zelkor"}, "Dived-orodor SN-1");
    const WebLogin other({"admin", "zelkor"}, "Dived-orodor SN-1");
    const std::int64_t now = 1000;
    const auto same = [](std::map<std::string, std::string>&) {};
    const struct {
        const char* what;
        std::string header;
        std::int64_t checkedAt;
        LoginOutcome outcome;
    } cases[] = {
        {"right", DigestHeader(login, now, "zelkor", same), now, LoginOutcome::Ok},
        {"wrong password", DigestHeader(login, now, "Zelkor", same), now, LoginOutcome::Refused},
        {"wrong user", DigestHeader(login, now, "zelkor", [](auto& p) { p["username"] = "root"; }),
         now, LoginOutcome::Refused},
        {"another realm",
         DigestHeader(login, now, "zelkor", [](auto& p) { p["realm"] = "Dived-orodor SN-2"; }), now,
         LoginOutcome::Refused},
        {"another uri", DigestHeader(login, now, "zelkor", [](auto& p) { p["uri"] = "/zelkor"; }),
         now, LoginOutcome::Refused},
        {"a nonce it never gave", DigestHeader(other, now, "zelkor", same), now,
         LoginOutcome::Refused},
        {"a forged nonce", DigestHeader(login, now, "zelkor", [](auto& p) { p["nonce"][20] ^= 1; }),
         now, LoginOutcome::Refused},
        {"no qop", DigestHeader(login, now, "zelkor", [](auto& p) { p.erase("qop"); }), now,
         LoginOutcome::Refused},
        {"SHA-256", DigestHeader(login, now, "zelkor", [](auto& p) { p["algorithm"] = "SHA-256"; }),
         now, LoginOutcome::Refused},
        {"another opaque", DigestHeader(login, now, "zelkor", [](auto& p) { p["opaque"] = "00"; }),
         now, LoginOutcome::Refused},
        {"nc not hex", DigestHeader(login, now, "zelkor", [](auto& p) { p["nc"] = "1"; }), now,
         LoginOutcome::Refused},
        {"an old nonce", DigestHeader(login, now, "zelkor", same), now + 301, LoginOutcome::Stale},
        {"an old nonce, wrong password", DigestHeader(login, now, "x", same), now + 301,
         LoginOutcome::Refused},
        {"a nonce from the future", DigestHeader(login, now, "zelkor", same), now - 1,
         LoginOutcome::Stale},
        {"garbage", "Digest realm", now, LoginOutcome::Refused},
        {"none", "", now, LoginOutcome::Missing},
        {"Basic instead", "Basic YWRtaW46emVsa29y", now, LoginOutcome::Missing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(login.Check(AuthScheme::Digest, c.header, "GET", "/config/digest", c.checkedAt),
                  c.outcome)
            << c.what << ": " << c.header;
    }
    // The same right answer is Refused under POST, because the method goes into the Digest
    // response.
    EXPECT_EQ(login.Check(AuthScheme::Digest, DigestHeader(login, now, "zelkor", same), "POST",
                          "/config/digest", now),
              LoginOutcome::Refused)
        << "the method is part of the answer";
}

// The scheme matches in any case and a trailing blank is ignored. A Basic header with no blank
// after the scheme, or a Digest header, counts as Missing rather than Refused.
TEST(WebLogin, BasicAcceptsTheRightPairOnly) {
    const WebLogin login({"admin", "zelkor"}, "Dived-orodor SN-1");
    const struct {
        const char* header;
        LoginOutcome outcome;
    } cases[] = {
        {"Basic YWRtaW46emVsa29y", LoginOutcome::Ok},          // admin:zelkor
        {"basic YWRtaW46emVsa29y ", LoginOutcome::Ok},         // the scheme in any case
        {"Basic YWRtaW46emVsa29yeA==", LoginOutcome::Refused}, // admin:zelkorx
        {"Basic cm9vdDp6ZWxrb3I=", LoginOutcome::Refused},     // root:zelkor
        {"Basic YWRtaW4=", LoginOutcome::Refused},             // admin, no colon
        {"Basic !!!!", LoginOutcome::Refused},
        {"", LoginOutcome::Missing},
        {"Digest username=\"admin\"", LoginOutcome::Missing},
        {"BasicYWRtaW46emVsa29y", LoginOutcome::Missing},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(login.Check(AuthScheme::Basic, c.header, "GET", "/", 0), c.outcome) << c.header;
    }
    EXPECT_EQ(login.Challenge(AuthScheme::Basic, 0),
              "Basic realm=\"Dived-orodor SN-1\", charset=\"UTF-8\"");
}

// Each WebLogin makes its own cookie value. A foreign session is any zelkor_session value other
// than this one's, whether empty, alone, or next to a matching one. Other names, even with that
// name as a prefix, are ignored.
TEST(WebLogin, TellsItsOwnSessionFromAnyOther) {
    const WebLogin login({"admin", "zelkor"}, "r");
    const WebLogin next({"admin", "zelkor"}, "r");
    const auto value = [](const WebLogin& l) {
        const std::string cookie = l.SessionCookie();
        return cookie.substr(0, cookie.find(';'));
    };
    ASSERT_EQ(value(login).rfind("zelkor_session=", 0), 0U);
    EXPECT_NE(value(login), value(next));
    EXPECT_FALSE(login.CarriesForeignSession(value(login)));
    EXPECT_FALSE(login.CarriesForeignSession("theme=dark; " + value(login) + "; x=1"));
    EXPECT_FALSE(login.CarriesForeignSession("theme=dark; zelkor_session2=abc"));
    EXPECT_FALSE(login.CarriesForeignSession(""));
    EXPECT_TRUE(login.CarriesForeignSession(value(next)));
    EXPECT_TRUE(login.CarriesForeignSession("theme=dark;  " + value(next)));
    EXPECT_TRUE(login.CarriesForeignSession(value(login) + "; zelkor_session=forged"));
    EXPECT_TRUE(login.CarriesForeignSession("zelkor_session="));
}

// CR, LF and tab become \r, \n and \t, a backslash is doubled, and other control bytes and DEL
// become \xNN. UTF-8 bytes pass through, and anything over 200 characters is cut to 200 followed
// by "...".
TEST(Journal, EscapesClientTextToOneLine) {
    const struct {
        std::string given;
        std::string kept;
    } cases[] = {
        {"Service visit", "Service visit"},
        {"a\r\nREBOOT down", "a\\r\\nREBOOT down"},
        {"tab\there", "tab\\there"},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {std::string("nul\0bell\x07\x7f", 10), "nul\\x00bell\\x07\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {std::string(250, 'x'), std::string(200, 'x') + "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EscapedLine(c.given), c.kept) << c.given;
    }
}

TEST_F(DeviceSimFolder, BackupIsFixedAndItsCopyReplacesWhateverWasThere) {
    // The backup is the same on every call, between 2048 and 8192 bytes, and holds NUL, CR, LF and
    // 0xFF bytes.
    const std::string backup = ConfigurationBackup();
    EXPECT_EQ(backup, ConfigurationBackup());
    EXPECT_GE(backup.size(), 2048U);
    EXPECT_LE(backup.size(), 8192U);
    for (const char byte : {'\0', '\r', '\n', '\xff'}) {
        EXPECT_NE(backup.find(byte), std::string::npos) << int(byte);
    }
    const std::string outside = dir_ + "/outside";
    { std::ofstream(outside) << "keep"; }
    std::filesystem::create_symlink(outside, dir_ + "/backup.cfg");
    // A symlink already at backup.cfg is replaced by the copy, not written through, and a second
    // write over the first also succeeds.
    ASSERT_TRUE(WriteBackupCopy(dir_));
    EXPECT_EQ(Read(outside), "keep");
    EXPECT_EQ(Read(dir_ + "/backup.cfg"), backup);
    ASSERT_TRUE(WriteBackupCopy(dir_)); // a second start on the same folder
    EXPECT_EQ(Read(dir_ + "/backup.cfg"), backup);
}

// The web server on a loopback port, its journal in a file the test reads.
class DeviceSimWeb : public DeviceSimFolder {
  protected:
    void SetUp() override {
        DeviceSimFolder::SetUp();
        // Each test's journal is a file in its own folder, so Lines reads only that test's
        // entries.
        journal_ = std::make_unique<Journal>(dir_ + "/journal");
    }
    void TearDown() override {
        // Servers are stopped before their folder is removed.
        servers_.clear();
        DeviceSimFolder::TearDown();
    }
    WebServer& Start(WebOptions options = {}) {
        // Whatever options a test passes, servers only listen on loopback; the port is read back
        // through Port.
        options.listenAddress = "127.0.0.1";
        servers_.push_back(std::make_unique<WebServer>(state_, *journal_, dir_, options));
        EXPECT_TRUE(servers_.back()->Start(0));
        return *servers_.back();
    }
    static httplib::Client Client(const WebServer& server) {
        httplib::Client client("127.0.0.1", server.Port());
        client.set_read_timeout(std::chrono::seconds(10));
        return client;
    }
    // Returns the journal lines that begin with prefix.
    std::vector<std::string> Lines(const std::string& prefix) {
        std::istringstream in(Read(dir_ + "/journal"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Every server a test starts shares this one device state.
    DeviceState state_{{"", "Hall", "SN-1", "DO-7", "02:00:00:00:00:01", 80}};
    std::unique_ptr<Journal> journal_;
    std::vector<std::unique_ptr<WebServer>> servers_;
};

// Each configuration page answers 401 with its scheme's challenge and no cookie. A wrong password
// is refused, and the right one returns the page and a session cookie; each step leaves its
// journal line.
TEST_F(DeviceSimWeb, ConfigurationPagesAskForTheirLogin) {
    WebServer& server = Start();
    for (const char* path : {"/config/basic", "/config/digest"}) {
        const bool digest = std::string(path) == "/config/digest";
        httplib::Client client = Client(server);
        const auto refused = client.Get(path);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 401);
        EXPECT_EQ(
            refused->get_header_value("WWW-Authenticate")
                .rfind(std::string(digest ? "Digest" : "Basic") + " realm=\"Dived-orodor SN-1\"",
                       0),
            0U);
        EXPECT_NE(refused->body.find("Login required"), std::string::npos);
        EXPECT_FALSE(refused->has_header("Set-Cookie"));

        if (digest) {
            client.set_digest_auth("admin", "wrong");
        } else {
            client.set_basic_auth("admin", "wrong");
        }
        EXPECT_EQ(client.Get(path)->status, 401) << path;
        if (digest) {
            client.set_digest_auth("admin", "zelkor");
        } else {
            client.set_basic_auth("admin", "zelkor");
        }
        const auto page = client.Get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find("Configuration of Dived-orodor SN-1"), std::string::npos);
        EXPECT_EQ(page->get_header_value("Set-Cookie").rfind("zelkor_session=", 0), 0U);
    }
    for (const char* line :
         {"web: login asked basic", "web: login refused basic", "web: login ok basic admin",
          "web: login asked digest", "web: login refused digest", "web: login ok digest admin"}) {
        EXPECT_FALSE(Lines(line).empty()) << line;
    }
    // The password text must never appear in the journal.
    EXPECT_EQ(Read(dir_ + "/journal").find("zelkor"), std::string::npos) << "never the password";

    // The main page stays open unless asked otherwise.
    EXPECT_EQ(Client(server).Get("/zelkor")->status, 200);
}

TEST_F(DeviceSimWeb, MainPageBehindLoginWhenAsked) {
    // The second option puts the main page behind the given login: GET and POST are both refused,
    // and the refused POST leaves no ALARM line.
    WebServer& server = Start({Login{"tech", "s3cret"}, true});
    httplib::Client client = Client(server);
    EXPECT_EQ(client.Get("/zelkor")->status, 401);
    EXPECT_EQ(
        client.Post("/zelkor", "action=test-alarm", "application/x-www-form-urlencoded")->status,
        401);
    EXPECT_TRUE(Lines("ALARM").empty());
    client.set_basic_auth("tech", "s3cret");
    const auto page = client.Get("/zelkor");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("#2E7D32"), std::string::npos);
    EXPECT_EQ(Lines("web: login ok basic tech").size(), 1U);
}

TEST_F(DeviceSimWeb, ACookieOfAnotherDeviceIsNoted) {
    WebServer& first = Start();
    WebServer& second = Start();
    httplib::Client client = Client(first);
    client.set_basic_auth("admin", "zelkor");
    const std::string cookie = client.Get("/config/basic")->get_header_value("Set-Cookie");
    const httplib::Headers own = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
    // Both servers accept the request; only the second, which never issued the cookie, notes it as
    // foreign, and it does so once.
    EXPECT_EQ(Client(first).Get("/zelkor", own)->status, 200);
    EXPECT_TRUE(Lines("web: foreign session cookie").empty());
    EXPECT_EQ(Client(second).Get("/zelkor", own)->status, 200);
    EXPECT_EQ(Lines("web: foreign session cookie"),
              std::vector<std::string>{"web: foreign session cookie"});
}

// Only known events are taken: "reboot confirmed" sent as a report gets 400 and is logged only by
// POST /reboot-request. The detail's CR LF is escaped, so no journal line starts with REBOOT.
TEST_F(DeviceSimWeb, ReportsLandOnOneLineFromAKnownListOnly) {
    httplib::Client client = Client(Start());
    EXPECT_EQ(client.Get("/report?event=prompt%20answered&detail=a%0D%0AREBOOT%20down")->status,
              204);
    EXPECT_EQ(client.Get("/report?event=reboot%20cancelled")->status, 204);
    EXPECT_EQ(client.Get("/report?event=reboot%20confirmed")->status, 400);
    EXPECT_EQ(Lines("web: ").size(), 2U);
    EXPECT_EQ(Lines("web: prompt answered a\\r\\nREBOOT down").size(), 1U);
    EXPECT_TRUE(Lines("REBOOT").empty());
    EXPECT_EQ(Lines("web: reboot cancelled").size(), 1U);
    EXPECT_EQ(client.Post("/reboot-request")->status, 200);
    EXPECT_EQ(Lines("web: reboot confirmed").size(), 1U);
}

TEST_F(DeviceSimWeb, ServesTheBackupAndKeepsFirmware) {
    httplib::Client client = Client(Start());
    const auto backup = client.Get(kBackupPath);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->body, ConfigurationBackup());
    // The backup comes as an attachment with a fixed file name.
    EXPECT_EQ(backup->get_header_value("Content-Disposition"),
              "attachment; filename=\"zelkor-backup.cfg\"");

    const std::string firmware("FW\0\x01\xff", 5);
    const httplib::MultipartFormDataItems form = {
        {"firmware", firmware, "../fw 1.bin", "application/octet-stream"}};
    const auto stored = client.Post("/firmware", form);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200);
    // The firmware's file name is reduced as for uploads ("../fw 1.bin" becomes fw_1.bin), its
    // bytes are kept, and its size is journaled. An empty item gets 400.
    EXPECT_EQ(Read(dir_ + "/fw_1.bin"), firmware);
    EXPECT_EQ(Lines("web: firmware fw_1.bin bytes=5").size(), 1U);
    EXPECT_EQ(
        client.Post("/firmware", httplib::MultipartFormDataItems{{"firmware", "", "", ""}})->status,
        400);
}

// A port nothing listens on. Not from an httplib::Server: one that never
// listened keeps its socket open and bound with SO_REUSEPORT, so the kernel
// would hand it every other connection to the device's port.
std::uint16_t FreeLoopbackPort() {
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads
    // back; the socket is closed without listening. The function returns 0 if any step fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return port;
}

TEST_F(DeviceSimWeb, ServesThePagesOverHttpsWithItsOwnCertificate) {
    WebOptions options;
    const std::uint16_t free = FreeLoopbackPort();
    ASSERT_GT(free, 0);
    options.httpsPort = free;
    Start(options);
    // The server notes in its journal, once, that HTTPS is on.
    ASSERT_EQ(Lines("WEB https").size(), 1U);
    httplib::SSLClient client("127.0.0.1", options.httpsPort);
    client.set_read_timeout(std::chrono::seconds(10));
    // With verification on, the client refuses the server's own certificate; with verification
    // off, the page loads.
    EXPECT_FALSE(client.Get("/zelkor")) << "a certificate nobody vouches for";
    client.enable_server_certificate_verification(false);
    const auto page = client.Get("/zelkor");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("#2E7D32"), std::string::npos);
}

TEST_F(DeviceSimWeb, SlowUploadAnswersLateButNotAfterStop) {
    WebOptions options;
    options.uploadDelaySeconds = 1;
    httplib::Client client = Client(Start(options));
    const auto started = std::chrono::steady_clock::now();
    const auto answer = client.Post("/upload", "raw", "application/octet-stream");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "OK");
    // With a 1 s delay, the answer comes no sooner than 950 ms, which leaves room for timer slack.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));

    options.uploadDelaySeconds = 60;
    WebServer& slow = Start(options);
    auto pending = std::async(std::launch::async, [&] {
        return Client(slow).Post("/upload", "raw", "application/octet-stream");
    });
    // Waits up to 200 × 25 ms = 5 s for the journal to show that the 60 s upload is under way.
    for (int i = 0; i < 200 && Lines("web: upload answer in 60 s").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(Lines("web: upload answer in 60 s").size(), 1U);
    const auto stopping = std::chrono::steady_clock::now();
    slow.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
    const auto late = pending.get();
    // Stop must return within 10 s instead of waiting out the delay, and the pending upload then
    // gets either no response or a 503.
    EXPECT_TRUE(!late || late->status == 503);
}

} // namespace
} // namespace devicesim
