/*
 * Saves and loads the window's size, position and flags through a file in a folder named after the
 * process. Loading has two levels: a file that is missing or is not a JSON object gives nothing,
 * while a bad value inside an object is replaced without losing the others, a size by the default
 * the caller passes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "window_state.hpp"

namespace velunda_plenko_lib {
namespace {

namespace fs = std::filesystem;

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("plenko-window-state-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The nested folder is not created here, so save_window_state has to make it.
    path_ = dir_ / "nested" / kWindowStateFile;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) {
    fs::create_directories(path_.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test loads it.
    std::ofstream(path_) << text;
  }
  fs::path dir_;
  fs::path path_;
};

TEST_F(WindowStateFile, RoundTripsSizePositionAndFlags) {
  WindowState state{1500, 900, 10, -20, true, false};
  ASSERT_TRUE(save_window_state(path_, state));
  auto back = load_window_state(path_, 1280, 800);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 1500);
  EXPECT_EQ(back->height, 900);
  EXPECT_EQ(back->x, 10);
  EXPECT_EQ(back->y, -20);
  EXPECT_TRUE(back->maximized);
  EXPECT_FALSE(back->fullscreen);
  // Read and write for the owner alone, 0600.
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WindowStateFile, MissingOrDamagedFilesGiveTheDefaultWindow) {
  EXPECT_FALSE(load_window_state(path_, 1280, 800));
  for (const char* text : {"", "{", "[1,2]", "\"x\""}) {
    write(text);
    EXPECT_FALSE(load_window_state(path_, 1280, 800)) << text;
  }
}

TEST_F(WindowStateFile, OddValuesAreMadeSafe) {
  write(R"({"width":200,"height":"tall","x":5,"maximized":"yes","fullscreen":true})");
  auto state = load_window_state(path_, 1280, 800);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->width, 1280);   // below the minimum
  EXPECT_EQ(state->height, 800);   // not a number
  EXPECT_FALSE(state->x);          // a position needs both coordinates
  EXPECT_FALSE(state->maximized);  // not a boolean
  EXPECT_TRUE(state->fullscreen);

  // Both sizes go back to the defaults instead of being cut to a limit, and the good position
  // beside them is kept.
  write(R"({"width":99999999999,"height":1e9,"x":1,"y":2})");
  state = load_window_state(path_, 1280, 800);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->width, 1280);
  EXPECT_EQ(state->height, 800);
  EXPECT_EQ(state->x, 1);
}

}  // namespace
}  // namespace velunda_plenko_lib
