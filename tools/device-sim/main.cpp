// device-sim: a simulated device for the tests and the demo, run in the
// "device" end of the virtual cable.
//
//   device-sim device --interface IF [--dhcp udhcpc|none] [--address A]
//       [--location L] [--serial S] [--type T] [--mac M] [--port N]
//       [--web-delay MS] [--reboot-seconds N] [--store DIR] [--log FILE]
//       [--login USER:PASSWORD] [--login-main] [--upload-delay S] [--https-port N]
//       the whole device: leases its address with busybox udhcpc (or uses
//       the caller's with --dhcp none), serves its web pages on --port once
//       the address is there (after --web-delay), answers WDLP with that
//       address and acts on the commands naming it. One line per happening:
//         STORE /tmp/device-sim-Ab12Cd     READY
//         LEASE 169.254.1.2                WEB 80
//         HTTP GET /zelkor from 169.254.1.1
//         UPLOAD voice.wav bytes=8044 path=/tmp/device-sim-Ab12Cd/voice.wav
//         RENEW    REBOOT down    REBOOT up    LOCATION Hall    ALARM test
//         web: login ok basic admin    web: login refused digest
//         web: foreign session cookie  web: firmware fw.bin bytes=1024
//         web: reboot confirmed        web: prompt answered <escaped text>
//         LINK down    LINK up (the cable out and back: the lease is renewed)
//       and the WDLP lines of serve.
//   device-sim serve [--location ... --mac ... --port N --address A] [--log FILE]
//       answers every DISCOVER with an OFFER (by broadcast to port 57976) and
//       writes one line per datagram it receives to stdout and to the log:
//         DISCOVER host=169.254.1.1
//         COMMAND host=169.254.1.1 device=169.254.1.2 code=2 param=10 name=alarm
//         INVALID length=17
//       Runs until SIGINT or SIGTERM.
//   device-sim voice --from A --seconds N --url U --part P [--to A] [--source A]
//       sends one record-voice COMMAND (code 6) naming the device A (from the
//       address --source, else the interface's own) and ends.
//   device-sim flood --count N [--seed S] [--to A] [--dhcp] [--per-second R]
//       sends N random datagrams (garbage, bad sizes and checksums, valid
//       frames of every type but OFFER) and ends; with --dhcp, DHCP requests
//       whole and broken to port 67 of A and of the broadcast address.
#include "discovery/wdlp.h"
#include "tools/device-sim/device.h"
#include "tools/device-sim/wdlp_responder.h"
#include "zelkor_version.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) try {
    CLI::App app("device-sim: a simulated device on the virtual cable", "device-sim");
    app.set_version_flag("-V,--version", std::string("device-sim ") + zelkor::kVersion,
                         "Print the version and exit");
    app.footer("Exit codes: 0 done (device and serve: ended by SIGINT or SIGTERM); 1 failed; "
               "2 bad command line.");
    app.require_subcommand(1);

    devicesim::DeviceOptions device;
    CLI::App* deviceCommand =
        app.add_subcommand("device", "The whole device: DHCP client, web server, WDLP");
    deviceCommand->add_option("--interface", device.interface, "The device end of the cable")
        ->required();
    deviceCommand->add_option("--dhcp", device.dhcp, "udhcpc, or none to use --address")
        ->check(CLI::IsMember({"udhcpc", "none"}))
        ->capture_default_str();
    deviceCommand->add_option("--address", device.address,
                              "With --dhcp none: the address the caller set on the interface");
    deviceCommand->add_option("--location", device.offer.location)->capture_default_str();
    deviceCommand->add_option("--serial", device.offer.serial)->capture_default_str();
    deviceCommand->add_option("--type", device.offer.type)->capture_default_str();
    deviceCommand->add_option("--mac", device.offer.mac,
                              "Hardware address given to the interface first; default: its own");
    deviceCommand->add_option("--port", device.offer.port, "Web server port, also announced")
        ->capture_default_str();
    deviceCommand
        ->add_option("--web-delay", device.webDelayMs,
                     "Milliseconds from the address to the web server")
        ->capture_default_str();
    deviceCommand
        ->add_option("--reboot-seconds", device.rebootSeconds,
                     "How long Reboot keeps the link down")
        ->capture_default_str();
    deviceCommand->add_option("--store", device.store,
                              "Where uploads go; default: a new folder under /tmp");
    deviceCommand->add_option("--log", device.logPath, "Also append each line to this file");
    deviceCommand
        ->add_option("--login", device.login,
                     "USER:PASSWORD of the login-protected pages (Basic and Digest)")
        ->capture_default_str();
    deviceCommand->add_flag("--login-main", device.loginMainPage,
                            "Put the main page /zelkor behind Basic login too");
    deviceCommand
        ->add_option("--upload-delay", device.uploadDelaySeconds,
                     "Seconds /upload waits after reading the body before it answers (0 to 600)")
        ->capture_default_str();
    deviceCommand
        ->add_option("--https-port", device.httpsPort,
                     "Also serve the pages over HTTPS here, self-signed; 0: no HTTPS")
        ->capture_default_str();

    devicesim::ServeOptions serve;
    CLI::App* serveCommand = app.add_subcommand("serve", "Answer DISCOVER, record COMMANDs");
    serveCommand->add_option("--location", serve.offer.location)->capture_default_str();
    serveCommand->add_option("--serial", serve.offer.serial)->capture_default_str();
    serveCommand->add_option("--type", serve.offer.type)->capture_default_str();
    serveCommand->add_option("--mac", serve.offer.mac)->capture_default_str();
    serveCommand->add_option("--port", serve.offer.port, "HTTP port announced (0 means 80)")
        ->capture_default_str();
    serveCommand->add_option("--address", serve.address,
                             "Address announced; default: the first non-loopback one");
    serveCommand->add_option("--reply-to", serve.replyTo, "Where OFFERs go")->capture_default_str();
    serveCommand->add_option("--log", serve.logPath, "Also append each line to this file");

    devicesim::VoiceOptions voiceRequest;
    std::string to = "255.255.255.255";
    CLI::App* voice = app.add_subcommand("voice", "Send one record-voice COMMAND");
    voice->add_option("--from", voiceRequest.from, "The device address the COMMAND names")
        ->required();
    voice->add_option("--to", voiceRequest.to)->capture_default_str();
    voice->add_option("--source", voiceRequest.source,
                      "The datagram's source address (one of this host's)");
    voice->add_option("--seconds", voiceRequest.seconds)->capture_default_str();
    voice->add_option("--url", voiceRequest.url)->required();
    voice->add_option("--part", voiceRequest.part)->capture_default_str();
    voice->add_option("--code", voiceRequest.code, "Command code (6 records)")
        ->capture_default_str();

    int count = 10000;
    unsigned seed = 1;
    CLI::App* flood = app.add_subcommand("flood", "Send random datagrams");
    flood->add_option("--count", count)->capture_default_str();
    flood->add_option("--seed", seed)->capture_default_str();
    flood->add_option("--to", to)->capture_default_str();
    bool floodDhcp = false;
    flood->add_flag("--dhcp", floodDhcp, "DHCP requests to port 67 instead of WDLP");
    int perSecond = 0;
    flood->add_option("--per-second", perSecond, "At most this many a second; 0: no limit")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) { // --help, --version: on stdout
        return app.exit(done);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return 2; // as every usage error, whatever the parser's own number
    }
    if (deviceCommand->parsed()) {
        return devicesim::RunDevice(device);
    }
    if (serveCommand->parsed()) {
        return devicesim::Serve(serve);
    }
    if (voice->parsed()) {
        return devicesim::Voice(voiceRequest);
    }
    if (flood->parsed()) {
        return devicesim::Flood(count, seed, to, floodDhcp, perSecond);
    }
    return 2;
} catch (const std::exception& error) {
    // Out of memory or a broken option table: a message, not an abort.
    std::fprintf(stderr, "device-sim: %s\n", error.what());
    return 1;
}
