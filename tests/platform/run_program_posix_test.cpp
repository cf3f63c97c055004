// Starting another program: its arguments arrive as given, never read by a shell; its exit code,
// and a program that is not there, come back as what they are.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "os_process.h"

namespace orbentix::platform {
namespace {

class RunProgramTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = MakeTemporaryDirectory("orbentix-run-program-"); }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Output() const {
        std::ifstream in(folder_ / "output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path folder_;
};

TEST_F(RunProgramTest, ArgumentsArriveAsGiven) {
    const std::vector<std::string> arguments = {"%s|", "two words", "$(touch pwned)", "'; rm -rf x", "*", "", "--"};
    const TProgramEnd end = RunProgram("printf", arguments, folder_ / "output.txt");
    ASSERT_EQ(end.Way, TProgramEnd::TWay::Exited) << end.Why;
    EXPECT_EQ(end.ExitCode, 0);
    EXPECT_EQ(Output(), "two words|$(touch pwned)|'; rm -rf x|*||--|");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(RunProgramTest, ExitCodesAndMissingPrograms) {
    EXPECT_EQ(RunProgram("false", {}, folder_ / "output.txt").ExitCode, 1);
    const TProgramEnd missing = RunProgram("orbentix-no-such-program", {"x"}, folder_ / "output.txt");
    EXPECT_EQ(missing.Way, TProgramEnd::TWay::NotFound);
    const TProgramEnd unwritable = RunProgram("true", {}, folder_ / "no such folder" / "output.txt");
    EXPECT_EQ(unwritable.Way, TProgramEnd::TWay::NotStarted);
    EXPECT_FALSE(unwritable.Why.empty());
}

}  // namespace
}  // namespace orbentix::platform
