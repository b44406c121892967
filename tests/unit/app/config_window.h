// A main window over fake discovery parts with its own settings file and
// current directory, for the configuration dialog's tests; and a way to
// answer the modal windows the code under test opens.
#pragma once

#include "app/configuration_dialog.h"
#include "app/core/app_state.h"
#include "app/core/languages.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/app/window_parts.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace configtest {

namespace fs = std::filesystem;

inline void ProcessEvents() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Answers the first modal window that opens while it lives (polling from the
// event loop the modal window runs); the answer must close the window.
class ModalAnswer {
  public:
    explicit ModalAnswer(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                timer_.stop();
                answered_ = true;
                answer_(modal);
            }
        });
        timer_.start();
    }
    bool Answered() const { return answered_; }

  private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    bool answered_ = false;
};

// Selects the entry with this item data; false when there is none.
inline bool Choose(QComboBox* combo, long value) {
    const int index = combo->findData(QVariant::fromValue<qlonglong>(value));
    const int unsignedIndex = combo->findData(static_cast<unsigned>(value));
    const int found = index >= 0 ? index : unsignedIndex;
    if (found < 0)
        return false;
    combo->setCurrentIndex(found);
    return true;
}

class ConfigWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousDirectory_ = fs::current_path();
        fs::create_directories(Languages());
        fs::current_path(Languages());
        settings::SetIniPath(Ini().string());
        app::CurrentLanguage = 1033;
        app::SetResources(nullptr);
        window_ = std::make_unique<app::MainWindow>();
        app::WindowLinks links = parts_.Links();
        links.restore = &restore_;
        window_->Create(links);
        window_->show();
        ProcessEvents();
    }
    void TearDown() override {
        window_.reset();
        fs::current_path(previousDirectory_);
        app::CurrentLanguage = 1033;
        app::SetResources(nullptr);
    }

    fs::path Ini() const { return temp_.Path() / "dhcpsrv.ini"; }
    // The current directory, where the language folders are looked for.
    fs::path Languages() const { return temp_.Path() / "run"; }
    // Puts the shipped Dutch library into folder (relative to the current directory).
    void InstallDutch(const std::string& folder) const {
        fs::create_directories(Languages() / folder);
        fs::copy_file(fs::path(ZELKOR_LANGUAGE_ROOT) / "1043" / "Language.dll",
                      Languages() / folder / "Language.dll");
    }
    std::unique_ptr<app::ConfigurationDialog> OpenDialog() {
        auto dialog = app::ConfigurationDialog::Create(*window_, &restore_);
        EXPECT_NE(dialog, nullptr);
        return dialog;
    }
    std::string General(const char* key) const {
        return settings::ReadIniString(settings::kGeneral, key, "<absent>", 512);
    }

    testsupport::TempDir temp_{"zelkor-config"};
    fs::path previousDirectory_;
    testsupport::WindowParts parts_;
    app::RestoreRequest restore_;
    std::unique_ptr<app::MainWindow> window_;
};

} // namespace configtest
