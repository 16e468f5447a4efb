// F1 and Help > Contents in the server window hand the help document beside the program to the
// desktop's opener; without the document nothing opens and nothing is shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/app_folders.h"
#include "common/process_helper.h"
#include "server/gui/server_window.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

class ServerHelpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::TestApp();
        previous_ = SetDesktopOpener([this](const std::string& target) {
            opened_.push_back(target);
            return true;
        });
    }
    void TearDown() override {
        SetDesktopOpener(previous_);
        if (madeHelpFile_) std::filesystem::remove(helpFile_);
    }

    // The window shown and active, as a user's F1 needs it.
    static void Show(ServerWindow& w) {
        w.show();
        QApplication::setActiveWindow(&w);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    const std::string helpFile_ = ResourcesPath() + "korvelant.pdf";
    bool madeHelpFile_ = false;
    std::vector<std::string> opened_;
    DesktopOpener previous_;
};

TEST_F(ServerHelpTest, F1AndContentsOpenTheHelpDocumentBesideTheProgram) {
    // The document sits beside the program (here the test program); only this test makes it there, so
    // one found now is left over from an interrupted run.
    std::filesystem::remove(helpFile_);
    ServerWindow w(false);
    Show(w);
    QTest::keyClick(&w, Qt::Key_F1);
    EXPECT_TRUE(opened_.empty()) << "no document, nothing to open";
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) shown += top->isVisible() ? 1 : 0;
    EXPECT_EQ(shown, 1) << "a missing document shows no message";

    std::ofstream(helpFile_) << "%PDF-1.4\n";
    madeHelpFile_ = true;
    QTest::keyClick(&w, Qt::Key_F1);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], helpFile_);

    // The log has the keyboard focus most of the time; F1 there opens help too.
    auto* log = w.findChild<QPlainTextEdit*>();
    ASSERT_NE(log, nullptr);
    log->setFocus();
    QTest::keyClick(log, Qt::Key_F1);
    EXPECT_EQ(opened_.size(), 2u);

    auto* contents = w.findChild<QAction*>("mnuHelp");
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->text(), "Contents");
    contents->trigger();
    EXPECT_EQ(opened_.size(), 3u);
}

}  // namespace
}  // namespace kv
