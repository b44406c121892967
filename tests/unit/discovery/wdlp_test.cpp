#include "discovery/wdlp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using discovery::DispatchPacket;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t k169_254_1_1 = 0xA9FE0101;

Bytes Plain(Bytes scrambled) {
    discovery::UnscramblePacket(scrambled.data(), scrambled.size());
    return scrambled;
}

// A frame with a correct length field and checksum, not scrambled.
Bytes PlainFrame(std::uint8_t type, Bytes payload) {
    return Plain(discovery::FramePacket(type, payload));
}

Bytes Scrambled(Bytes plain) {
    discovery::ScramblePacket(plain.data(), plain.size());
    return plain;
}

TEST(WdlpChecksum, DiscoverFromLinkLocalHostSumsTo178BeforeScrambling) {
    const auto packet = discovery::BuildDiscover(k169_254_1_1);
    EXPECT_EQ(Plain(Bytes(packet.begin(), packet.end())),
              (Bytes{0x00, 0x08, 0x01, 169, 254, 1, 1, 178}));
}

// The vectors below were derived by hand from the generator (seed 40217,
// x <- 16807 x mod 2^31-1) and checked step by step:
//
//  group  bytes  draw 1 (d = &0x7FFF %2)  draw 2 (s = &0x7FFF % w)  mask draws (&0x7FFF %256)
//  0      0-3    675927119  -> 1 (left)    118596403  -> 19          229 39 100 237  = e52764ed
//  1      4-7    2133160571 -> 1 (left)    1937713779 -> 19          66 91 23 230    = 425b17e6
//  2      8-11   2004299318 -> 0 (right)   830150784  -> 0           225 37 174 222  = e125aede
//  3      12-14  1776455187 -> 1 (left)    417183668  -> 4 (w = 24)  45 140 235      = 2d8ceb
//
// Group 0 of the DISCOVER: 00 08 01 a9 read little-endian is a9010800;
// xor e52764ed = 4c266ced; rotated left 19 in 32 bits = 676a6133, written
// back little-endian: 33 61 6a 67. In group 3 the reduction to 15 bits comes
// before mod 24: 417183668 mod 24 would be 20, not 4.
TEST(WdlpScrambling, FixedVectorsOfDiscoverAndCommand) {
    const auto discover = discovery::BuildDiscover(k169_254_1_1);
    EXPECT_EQ(Bytes(discover.begin(), discover.end()),
              (Bytes{0x33, 0x61, 0x6a, 0x67, 0xd0, 0x82, 0xc7, 0xb0}));

    // Alarm (code 2, parameter 10) from 169.254.1.1 to 169.254.1.2; checksum 0x71.
    const auto command = discovery::BuildCommand("169.254.1.1", "169.254.1.2",
                                                 discovery::CommandCode::CMD_ALARM, 10);
    ASSERT_TRUE(command);
    EXPECT_EQ(Bytes(command->begin(), command->end()),
              (Bytes{0x23, 0x61, 0x6a, 0x5f, 0xd0, 0x5a, 0xc7, 0xb0, 0x20, 0xaf, 0x27, 0xe3, 0xb5,
                     0x6e, 0xc8}));
    EXPECT_EQ(Plain(Bytes(command->begin(), command->end())),
              (Bytes{0x00, 0x0f, 0x03, 169, 254, 1, 1, 169, 254, 1, 2, 2, 0x00, 0x0a, 0x71}));
}

TEST(WdlpScrambling, RoundTripRestoresEveryLengthUpTo1024) {
    std::mt19937 random(7);
    for (std::size_t length = 0; length <= 1024; ++length) {
        Bytes original(length);
        for (auto& byte : original)
            byte = static_cast<std::uint8_t>(random());
        Bytes data = original;
        discovery::ScramblePacket(data.data(), data.size());
        if (length >= 4) {
            EXPECT_NE(data, original) << length;
        }
        discovery::UnscramblePacket(data.data(), data.size());
        ASSERT_EQ(data, original) << "length " << length;
    }
}

TEST(WdlpScrambling, GroupsAreCutFromTheStartAndTheTailIsNarrower) {
    // 8 bytes are two groups of 4: a change in byte 5 touches bytes 4-7 only.
    const Bytes base(8, 0x11);
    Bytes changed = base;
    changed[5] ^= 0xFF;
    const Bytes a = Scrambled(base), b = Scrambled(changed);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], b[i]);
    EXPECT_NE(Bytes(a.begin() + 4, a.end()), Bytes(b.begin() + 4, b.end()));

    // 15 bytes: 4+4+4+3. The tail's 24 bits are rotated left by 4 after the xor.
    const Bytes fifteen(15, 0);
    const Bytes scrambled = Scrambled(fifteen);
    const std::uint32_t tail = 0x2d8ceb; // the mask, since the bytes were zero
    const std::uint32_t rotated = ((tail << 4) | (tail >> 20)) & 0xFFFFFF;
    EXPECT_EQ(scrambled[12], rotated & 0xFF);
    EXPECT_EQ(scrambled[13], (rotated >> 8) & 0xFF);
    EXPECT_EQ(scrambled[14], rotated >> 16);

    // Unscrambling over another length cuts the groups differently.
    Bytes sixteen = Scrambled(Bytes(16, 0x5A));
    Bytes cut(sixteen.begin(), sixteen.begin() + 15);
    discovery::UnscramblePacket(cut.data(), cut.size());
    EXPECT_NE(cut, Bytes(15, 0x5A));
    EXPECT_EQ(Bytes(cut.begin(), cut.begin() + 12), Bytes(12, 0x5A)); // whole groups agree
}

TEST(WdlpScrambling, LengthZeroTouchesNothing) {
    std::uint8_t byte = 0x42;
    discovery::ScramblePacket(&byte, 0);
    discovery::UnscramblePacket(&byte, 0);
    EXPECT_EQ(byte, 0x42);
}

TEST(WdlpValidation, EachFailureHasItsLine) {
    const Bytes good = PlainFrame(9, {1, 2, 3});
    Bytes badChecksum = good;
    badChecksum.back() ^= 1;
    Bytes trailing = good;
    trailing.push_back(0);
    const Bytes four{0x00, 0x04, 0x01, 0x05}; // says 4 and sums right, still too small
    struct Case {
        const char* name;
        const std::uint8_t* data;
        int length;
        bool valid;
        std::string line;
    };
    const Case cases[] = {
        {"null", nullptr, 8, false, "Package error: Data pointer NULL\n"},
        {"four bytes", four.data(), 4, false, "Package error: To small\n"},
        {"one byte more than said", trailing.data(), static_cast<int>(trailing.size()), false,
         "Package error: Incorrect size\n"},
        {"one byte less", good.data(), static_cast<int>(good.size()) - 1, false,
         "Package error: Incorrect size\n"},
        {"checksum", badChecksum.data(), static_cast<int>(badChecksum.size()), false,
         "Package error: Incorrect checksum\n"},
        {"valid", good.data(), static_cast<int>(good.size()), true, ""},
    };
    for (const Case& c : cases) {
        std::string lines;
        const auto sink = [&](const std::string& line) { lines += line; };
        EXPECT_EQ(discovery::ValidatePacket(c.data, c.length, sink), c.valid) << c.name;
        EXPECT_EQ(lines, c.line) << c.name;
        // Without a sink the checks are the same and nothing is written anywhere.
        testing::internal::CaptureStdout();
        EXPECT_EQ(discovery::ValidatePacket(c.data, c.length), c.valid) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
    }
}

TEST(WdlpDispatch, RoutesValidTypesAndDropsInvalidOnes) {
    struct Case {
        std::uint8_t type;
        std::string line;
    };
    int offers = 0, commands = 0;
    std::string lines;
    const discovery::PacketHandlers handlers{[&](const discovery::Offer&) { ++offers; },
                                             [&](const discovery::DeviceCommand&) { ++commands; },
                                             [&](const std::string& line) { lines += line; }};
    for (const Case& c : {Case{1, "WDLP Type: DISCOVER\n"}, Case{2, "WDLP Type: OFFER\n"},
                          Case{3, "WDLP Type: COMMAND\n"}, Case{4, "WDLP Type: RESPONSE\n"},
                          Case{0, "WDLP Type: UNKNOWN"}, Case{200, "WDLP Type: UNKNOWN"}}) {
        Bytes packet = discovery::FramePacket(c.type, Bytes(20, 0));
        lines.clear();
        EXPECT_TRUE(DispatchPacket(static_cast<int>(packet.size()), packet.data(), handlers));
        EXPECT_EQ(lines, c.line);
    }
    EXPECT_EQ(offers, 1);
    EXPECT_EQ(commands, 1);

    // A valid OFFER that arrives unscrambled fails, and its type is never looked at.
    Bytes plainOffer = PlainFrame(2, Bytes(20, 0));
    lines.clear();
    EXPECT_FALSE(DispatchPacket(static_cast<int>(plainOffer.size()), plainOffer.data(), handlers));
    EXPECT_EQ(lines.rfind("Package error: ", 0), 0u);
    EXPECT_NE(lines.find("\nPackage invalid: "), std::string::npos);
    EXPECT_EQ(offers, 1);
}

// An OFFER payload (bytes 3 to length - 2) with the fields at their offsets.
Bytes OfferPlain(std::size_t length) {
    Bytes packet(length, 0);
    packet[0] = static_cast<std::uint8_t>(length >> 8);
    packet[1] = static_cast<std::uint8_t>(length);
    packet[2] = 2;
    return packet;
}

void Put(Bytes& packet, std::size_t offset, const std::string& text) {
    for (std::size_t i = 0; i < text.size() && offset + i < packet.size(); ++i)
        packet[offset + i] = static_cast<std::uint8_t>(text[i]);
}

// The checksum into the last byte of a hand-built frame.
Bytes Summed(Bytes packet) {
    packet.back() = discovery::Checksum(packet.data(), packet.size() - 1);
    return packet;
}

// Hand-placed bytes, not the project's builders (which the simulated device
// uses too): a port and an address whose byte order shows, a second address
// that must be ignored.
TEST(WdlpOffer, FieldsAtTheirOffsets) {
    Bytes plain = OfferPlain(discovery::kOfferLength);
    for (const auto& [offset, byte] : {std::pair{3, 169},
                                       {4, 254},
                                       {5, 1},
                                       {6, 2},
                                       {7, 10},
                                       {10, 9},
                                       {137, 0x1F},
                                       {138, 0x90}}) // port 8080, swapped 36895
        plain[offset] = static_cast<std::uint8_t>(byte);
    Put(plain, 11, "Hall");
    Put(plain, 43, "SN-7");
    Put(plain, 75, "DO-2");
    Put(plain, 107, "00:11:22:33:44:55");
    plain = Summed(plain);

    Bytes packet = Scrambled(plain);
    discovery::Offer got;
    ASSERT_TRUE(DispatchPacket(static_cast<int>(packet.size()), packet.data(),
                               {[&](const discovery::Offer& o) { got = o; }, nullptr, nullptr}));
    EXPECT_EQ(got.address, "169.254.1.2");
    EXPECT_EQ(got.location, "Hall");
    EXPECT_EQ(got.serial, "SN-7");
    EXPECT_EQ(got.type, "DO-2");
    EXPECT_EQ(got.mac, "00:11:22:33:44:55");
    EXPECT_EQ(got.port, 8080);
    // The simulated device's builder puts the same bytes (its second address is zero).
    plain[7] = plain[10] = 0;
    EXPECT_EQ(Plain(discovery::BuildOffer(0xA9FE0102, got)), Summed(plain));
}

TEST(WdlpOffer, ShortAndUnterminatedFields) {
    // Port 0 reads as 80.
    EXPECT_EQ(discovery::ReadOffer(OfferPlain(140).data(), 140).port, 80);

    // Ends inside the MAC field: the MAC is what arrived, the port reads 80.
    // The exact-size buffer shows that nothing past the datagram is read.
    Bytes shortOffer = OfferPlain(112);
    Put(shortOffer, 11, "Lobby");
    Put(shortOffer, 107, "ab:cd");
    const discovery::Offer s = discovery::ReadOffer(shortOffer.data(), shortOffer.size());
    EXPECT_EQ(s.location, "Lobby");
    EXPECT_EQ(s.mac, "ab:cd");
    EXPECT_EQ(s.port, 80);
    const discovery::Offer tiny = discovery::ReadOffer(OfferPlain(9).data(), 9);
    EXPECT_EQ(tiny.location, "");
    EXPECT_EQ(tiny.mac, "");

    // Texts that fill their field without a terminator are cut to 31 characters;
    // the 30-byte MAC field keeps all 30.
    Bytes full = OfferPlain(140);
    Put(full, 11, std::string(32, 'L'));
    Put(full, 43, std::string(32, 'S'));
    Put(full, 75, std::string(32, 'T'));
    Put(full, 107, std::string(30, 'M'));
    const discovery::Offer f = discovery::ReadOffer(full.data(), full.size());
    EXPECT_EQ(f.location, std::string(31, 'L'));
    EXPECT_EQ(f.serial, std::string(31, 'S'));
    EXPECT_EQ(f.type, std::string(31, 'T'));
    EXPECT_EQ(f.mac, std::string(30, 'M'));
}

TEST(WdlpDeviceCommand, VoiceRequestFields) {
    // Hand-placed: length 303, type 3, sender, code 6, 300 seconds (0x012C; swapped 11265).
    Bytes plain(discovery::kDeviceCommandLength, 0);
    for (const auto& [offset, byte] : {std::pair{0, 0x01},
                                       {1, 0x2F},
                                       {2, 3},
                                       {3, 169},
                                       {4, 254},
                                       {5, 1},
                                       {6, 2},
                                       {11, 6},
                                       {12, 0x01},
                                       {13, 0x2C}})
        plain[offset] = static_cast<std::uint8_t>(byte);
    const std::string url = "http://169.254.1.2/upload.cgi";
    Put(plain, 14, url);
    Put(plain, 270, "voicefile");
    plain = Summed(plain);

    const discovery::DeviceCommand got = discovery::ReadDeviceCommand(plain.data(), plain.size());
    EXPECT_EQ(got.sender, "169.254.1.2");
    EXPECT_EQ(got.code, 6);
    EXPECT_EQ(got.seconds, 300);
    EXPECT_EQ(got.url, url);
    EXPECT_EQ(got.partName, "voicefile");
    EXPECT_EQ(Plain(discovery::BuildDeviceCommand(0xA9FE0102, got)), plain);

    // Unterminated: the address keeps 255 characters, the part name 31.
    Bytes full(303, 0);
    Put(full, 14, std::string(256, 'u'));
    Put(full, 270, std::string(32, 'p'));
    const discovery::DeviceCommand cut = discovery::ReadDeviceCommand(full.data(), full.size());
    EXPECT_EQ(cut.url, std::string(255, 'u'));
    EXPECT_EQ(cut.partName, std::string(31, 'p'));
}

TEST(WdlpCommand, RefusesAddressesThatAreNotDotted) {
    EXPECT_FALSE(
        discovery::BuildCommand("169.254.1.1", "169.254.1", discovery::CommandCode::CMD_ALARM, 10));
    EXPECT_FALSE(
        discovery::BuildCommand("host", "169.254.1.2", discovery::CommandCode::CMD_ALARM, 10));
}

TEST(WdlpCommand, OnlyDefinedCodesConvertAndOnlySentOnesHaveASpec) {
    for (const int unknown : {0, 7, 255})
        EXPECT_FALSE(discovery::CommandCodeFromWire(static_cast<std::uint8_t>(unknown))) << unknown;
    for (std::uint8_t byte = 1; byte <= 6; ++byte) {
        const auto code = discovery::CommandCodeFromWire(byte);
        ASSERT_TRUE(code) << int(byte);
        EXPECT_EQ(discovery::ToWire(*code), byte);
    }
    for (const discovery::CommandSpec& spec : discovery::kCommands)
        EXPECT_EQ(discovery::FindCommand(spec.code), &spec) << spec.name;
    EXPECT_EQ(discovery::FindCommand(discovery::CommandCode::CMD_RECORD_VOICE), nullptr);
}

} // namespace
