// A voice request the way the program serves it: the recorder over a window
// records the run's 440 Hz tone until its buffer is full, and the recording
// reaches a local HTTP server as a mu-law WAV in a temporary file.
#include "app/voice_messages.h"
#include "local_servers.h"
#include "scoped_env.h"
#include "tests/support/temp_dir.h"
#include "voice/capture/recorder_dialog.h"

#include <QTest>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

TEST(VoiceMessages, RecordsTheToneAndUploadsIt) {
    testsupport::TempDir folder("zelkor-voice");
    ScopedEnv env;
    env.Set("TMP", folder.Path().string());
    RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK");
    ASSERT_TRUE(server.Listening());
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    owner.show();

    app::VoiceMessages messages;
    messages.Record(&owner, 1, "voicefile", server.Url("/upload")); // returns once it closed

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1U);
    const std::string& request = requests.front();
    const std::string path = (folder / "tmpwav1.wav").string();
    EXPECT_NE(request.find("name=\"voicefile\"; filename=\"" + path + "\""), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(path), 46U + 8000U); // stays after the upload
    const std::size_t riff = request.find("RIFF");
    ASSERT_NE(riff, std::string::npos);
    ASSERT_GE(request.size(), riff + 46 + 8000);
    // Rising zero crossings of the mu-law codes: a code with its top bit set
    // is a sample of zero or above.
    int crossings = 0;
    for (std::size_t i = riff + 47; i < riff + 46 + 8000; ++i) {
        const bool before = (static_cast<unsigned char>(request[i - 1]) & 0x80U) != 0;
        const bool now = (static_cast<unsigned char>(request[i]) & 0x80U) != 0;
        crossings += !before && now ? 1 : 0;
    }
    EXPECT_NEAR(crossings, 440, 15);
    // The device stays open for the next message.
    EXPECT_TRUE(messages.Recorder().DeviceOpen());
    EXPECT_FALSE(messages.Recorder().HasBuffer());
}

// The upload runs after the recorder has closed, off the GUI thread; a device
// that takes the file and never answers holds up neither Record nor the end.
TEST(VoiceMessages, ASilentDeviceHoldsUpNeitherTheWindowNorTheEnd) {
    testsupport::TempDir folder("zelkor-voice");
    ScopedEnv env;
    env.Set("TMP", folder.Path().string());
    SilentServer device;
    ASSERT_TRUE(device.Listening());
    QWidget owner;
    owner.show();

    auto messages = std::make_unique<app::VoiceMessages>();
    const auto start = std::chrono::steady_clock::now();
    messages->Record(&owner, 1, "voicefile", device.Url("/upload"));
    // The one-second recording and the dialog's own steps, no 60-s stall.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(std::filesystem::exists(folder / "tmpwav1.wav"));
    QTest::qWait(300); // the upload is under way
    const auto ending = std::chrono::steady_clock::now();
    messages.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::milliseconds(1500));
}

// A dialog that goes while recording (the program quitting under it) and
// then the recorder: nothing is notified late and nothing crashes.
TEST(VoiceMessages, DialogAndRecorderGoWhileRecording) {
    QWidget owner;
    const res::ResourceModule resources;
    int finished = 0;
    {
        voice::VoiceRecording recorder;
        {
            auto dialog = voice::RecorderDialog::Create(
                &owner, voice::RecorderSetup{recorder, resources, resources}, 1,
                [&](const voice::FinishedRecording&) { return ++finished > 0; });
            ASSERT_NE(dialog, nullptr);
            dialog->open();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return dialog->TimerActive(voice::kTimerProgress); }, 3000));
        }
        QTest::qWait(1300); // the buffer fills with no dialog to tell
        QTest::qWait(200);
    }
    EXPECT_EQ(finished, 0);
}

} // namespace
