// GoogleTest main for the capture and the recorder dialog: one QApplication,
// and a sound server of the run's own (tests/support/sound_server.sh, a 440 Hz
// tone as the default source) that ends with the run. With
// ZELKOR_SOUND_SERVER=none there is none: PULSE_SERVER names a socket that
// does not exist.
#include "platform/child_process.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv) {
    testsupport::TempDir base("zelkor-sound");
    const std::string server = (base / "server").string();
    const char* mode = std::getenv("ZELKOR_SOUND_SERVER");
    const bool withServer = mode == nullptr || std::string(mode) != "none";
    // The client's cookie stays in the run's folder, not in the home folder.
    ::setenv("PULSE_COOKIE", (base / "cookie").c_str(), 1);
    if (withServer) {
        const platform::ChildResult started =
            platform::RunProgram(ZELKOR_SOUND_SERVER_SCRIPT, {"start", server}, false, 20000);
        if (!started.started || started.exitCode != 0) {
            std::fprintf(stderr, "the sound server did not start\n");
            return 1;
        }
        ::setenv("PULSE_SERVER", ("unix:" + server + "/pulse/native").c_str(), 1);
        // For the test that stops the server under a recording.
        ::setenv("ZELKOR_TEST_SOUND_SERVER_DIR", server.c_str(), 1);
    } else {
        ::setenv("PULSE_SERVER", ("unix:" + (base / "absent").string()).c_str(), 1);
    }

    int result = 1;
    {
        QCoreApplication::setAttribute(
            Qt::AA_ShareOpenGLContexts); // the program's library links the browser
        QApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (withServer)
        platform::RunProgram(ZELKOR_SOUND_SERVER_SCRIPT, {"stop", server}, false, 20000);
    return result;
}
