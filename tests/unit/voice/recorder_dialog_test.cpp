// The recorder dialog under Xvfb: placement, the progress range and label,
// Escape and the close box stopping instead of closing, the finish hook, and
// the capture failure shown. Screenshots go to ZELKOR_SHOT_DIR when it is set.
#include "platform/child_process.h"
#include "voice/capture/recorder_dialog.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace voice {
namespace {

struct Finished {
    int count = 0;
    std::vector<std::byte> pcm;
    std::size_t recordedBytes = 0;
    unsigned seconds = 0;
};

class RecorderDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        owner_.setWindowTitle(QStringLiteral("owner"));
        owner_.setGeometry(100, 100, 800, 600);
        owner_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner_));
    }

    // A dialog of seconds whose finish hook logs into finished_ and answers
    // with hookResult; opened window-modal, so the test drives it.
    std::unique_ptr<RecorderDialog> Open(std::uint16_t seconds, bool hookResult = true) {
        auto dialog = RecorderDialog::Create(
            &owner_, RecorderSetup{recorder_, resources_, resources_}, seconds,
            [this, hookResult](const FinishedRecording& recording) {
                ++finished_.count;
                finished_.pcm.assign(recording.pcm.begin(), recording.pcm.end());
                finished_.recordedBytes = recording.recordedBytes;
                finished_.seconds = recording.seconds;
                return hookResult;
            });
        if (dialog != nullptr)
            dialog->open();
        return dialog;
    }

    static bool Recording(const RecorderDialog& dialog) {
        return QTest::qWaitFor([&] { return dialog.TimerActive(kTimerProgress); }, 3000);
    }

    static void Shot(const char* name) {
        const char* folder = std::getenv("ZELKOR_SHOT_DIR");
        const std::string import = platform::FindProgram("import");
        if (folder == nullptr || import.empty())
            return;
        platform::RunProgram(import, {"-window", "root", std::string(folder) + "/" + name}, false,
                             10000);
    }

    QWidget owner_;
    const res::ResourceModule resources_;
    VoiceRecording recorder_;
    Finished finished_;
};

TEST(CentredOver, CentresThenKeepsOnScreen) {
    const QRect screen(0, 0, 1280, 1024);
    struct Case {
        QRect parent;
        QSize size;
        QPoint expected;
    };
    const Case cases[] = {
        {{100, 100, 800, 600}, {300, 80}, {350, 360}},
        {{0, 0, 101, 101}, {50, 50}, {25, 25}},         // halves truncated
        {{-500, -200, 400, 300}, {300, 80}, {0, 0}},    // raised onto the screen
        {{1100, 900, 400, 300}, {300, 80}, {980, 944}}, // lowered onto it
        {{0, 0, 800, 600}, {1400, 80}, {-120, 260}},    // wider than the screen: right edge wins
    };
    for (const Case& c : cases)
        EXPECT_EQ(CentredOver(c.parent, c.size, screen), c.expected) << c.parent.x();
}

TEST_F(RecorderDialogTest, OnTopCentredWithItsLengthAndRange) {
    struct Case {
        std::uint16_t seconds;
        int range;
        const char* label;
    };
    // The range is the length in milliseconds carried in 16 bits.
    for (const Case& c : {Case{3, 3000, "3 s"}, Case{65, 65000, "65 s"}, Case{66, 464, "66 s"}}) {
        finished_ = {};
        auto dialog = Open(c.seconds);
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isModal());
        EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_FALSE(dialog->windowIcon().isNull());
        EXPECT_FALSE(dialog->StopButton()->icon().isNull());
        EXPECT_EQ(dialog->windowTitle(), "Tolvik Voice Recorder");
        EXPECT_EQ(dialog->pos(),
                  CentredOver(owner_.frameGeometry(), dialog->size(), owner_.screen()->geometry()));
        EXPECT_EQ(dialog->LengthLabel()->text(), c.label);
        ASSERT_TRUE(Recording(*dialog));
        EXPECT_EQ(dialog->Progress()->minimum(), 0);
        EXPECT_EQ(dialog->Progress()->maximum(), c.range) << c.seconds;
        EXPECT_FALSE(dialog->Progress()->isTextVisible()); // capturing: no failure shown
        QTest::qWait(300);
        EXPECT_GE(dialog->Progress()->value(), std::min(250, c.range));
        dialog->StopButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000));
        EXPECT_EQ(finished_.count, 1);
        EXPECT_EQ(finished_.seconds, c.seconds);
    }
}

TEST_F(RecorderDialogTest, EscapeAndCloseStopInsteadOfClosing) {
    for (const bool escape : {true, false}) {
        finished_ = {};
        auto dialog = Open(3);
        ASSERT_TRUE(Recording(*dialog));
        QTest::qWait(700);
        const auto cancel = [&] {
            if (escape)
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
            else
                dialog->close();
        };
        cancel();
        EXPECT_TRUE(dialog->isVisible()) << escape;
        EXPECT_FALSE(dialog->StopButton()->isEnabled());
        cancel(); // the button is disabled: nothing happens
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000)) << escape;
        EXPECT_EQ(dialog->result(), -1);
        EXPECT_EQ(finished_.count, 1);
        // What was received, no more: about 0.7 s of the 3.
        EXPECT_EQ(finished_.recordedBytes, finished_.pcm.size());
        EXPECT_GT(finished_.pcm.size(), 4000U);
        EXPECT_LT(finished_.pcm.size(), 24000U);
    }
}

// The owner closing (the program asked to end) takes the recorder with it:
// nothing is handed on, and the capture stops.
TEST_F(RecorderDialogTest, OwnerClosingDropsTheRecording) {
    auto dialog = Open(3);
    ASSERT_TRUE(Recording(*dialog));
    QTest::qWait(300);
    owner_.close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), -1);
    QTest::qWait(300);
    EXPECT_EQ(finished_.count, 0);
    EXPECT_TRUE(recorder_.Stopping());
    EXPECT_FALSE(recorder_.HasBuffer());
}

TEST_F(RecorderDialogTest, FullRecordingEndsByItself) {
    auto dialog = Open(2);
    ASSERT_TRUE(Recording(*dialog));
    QTest::qWait(900);
    Shot("recorder-recording.png");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 5000));
    EXPECT_EQ(finished_.count, 1);
    EXPECT_EQ(finished_.recordedBytes, 0U); // the whole buffer
    ASSERT_EQ(finished_.pcm.size(), 32000U);
    std::vector<std::int16_t> samples(16000);
    std::memcpy(samples.data(), finished_.pcm.data(), finished_.pcm.size());
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0 ? 1 : 0;
    EXPECT_NEAR(crossings, 880, 30);     // 440 Hz
    EXPECT_FALSE(recorder_.HasBuffer()); // released once handed on
}

TEST_F(RecorderDialogTest, NoSoundServerShowsWhyAndTheStopStillFinishes) {
    auto dialog = Open(3);
    ASSERT_TRUE(Recording(*dialog));
    EXPECT_TRUE(dialog->Progress()->isTextVisible());
    EXPECT_EQ(dialog->Progress()->format(), "No device driver is present.");
    QTest::qWait(600);
    EXPECT_GT(dialog->Progress()->value(), 400); // the progress runs on
    Shot("recorder-no-sound-server.png");
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000));
    EXPECT_EQ(finished_.count, 1);
    EXPECT_TRUE(finished_.pcm.empty()); // nothing from outside what was received
    EXPECT_EQ(finished_.recordedBytes, 0U);
}

// The sound server goes while recording: the bar says so at once, and the
// stop still hands on what was received before.
TEST_F(RecorderDialogTest, SoundServerLostShowsWhyAndTheStopStillFinishes) {
    const char* server = std::getenv("ZELKOR_TEST_SOUND_SERVER_DIR");
    ASSERT_NE(server, nullptr);
    auto dialog = Open(3);
    ASSERT_TRUE(Recording(*dialog));
    QTest::qWait(700);
    EXPECT_FALSE(dialog->Progress()->isTextVisible());
    // The server takes a moment to go; the dialog runs on meanwhile.
    std::thread stopper([server] {
        platform::RunProgram(ZELKOR_SOUND_SERVER_SCRIPT, {"stop", server}, false, 20000);
    });
    const bool shown = QTest::qWaitFor([&] { return dialog->Progress()->isTextVisible(); }, 2000);
    stopper.join();
    ASSERT_TRUE(shown);
    EXPECT_EQ(dialog->Progress()->format(), "No device driver is present.");
    Shot("recorder-server-lost.png");
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000));
    EXPECT_EQ(finished_.count, 1);
    // Stopped, not filled: what came before the loss.
    EXPECT_GT(finished_.pcm.size(), 4000U);
    EXPECT_LT(finished_.pcm.size(), 48000U);
    EXPECT_EQ(finished_.recordedBytes, finished_.pcm.size());
}

// Escape before the recording began: it stops as soon as it begins, so the
// dialog still ends (with nothing to stop it by later, it never would).
TEST_F(RecorderDialogTest, NoSoundServerStopBeforeTheStartStillEnds) {
    auto dialog = Open(3);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->StopButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->isVisible(); }, 3000));
    EXPECT_EQ(finished_.count, 1);
    EXPECT_TRUE(finished_.pcm.empty());
}

// When not even the file could be made the dialog stays; closing it then ends it.
TEST_F(RecorderDialogTest, NoSoundServerFinishFailureStaysUntilClosed) {
    auto dialog = Open(3, false);
    ASSERT_TRUE(Recording(*dialog));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished_.count == 1; }, 3000));
    QTest::qWait(200);
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(finished_.count, 1);
}

} // namespace
} // namespace voice
