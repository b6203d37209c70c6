// A fresh folder for a test's files, removed after it, with the few file
// helpers the file tests share.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace corvel::testing {

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("corvel-files-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    dir_ = made;
  }
  void TearDown() override {
    g_autofree char* quoted = g_shell_quote(dir_.c_str());
    const std::string command = "rm -rf " + std::string(quoted);
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void put(const std::string& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }

  std::string dir_;
};

}  // namespace corvel::testing
