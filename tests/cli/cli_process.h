// The real nodalix-cli run as a script runs it: in a scratch folder of the
// test's own, which is also its current directory, with the given text on
// standard input and both output streams kept.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "file_bytes.h"

struct Outcome {
  int status = -1;
  std::string out, err;
};

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "nodalix-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // args is shell text.
  Outcome run(const std::string& args, const std::string& input = "") {
    nxtest::spit(dir_ / "stdin.txt", input);
    const std::string cmd = "cd '" + dir_.string() + "' && '" NODALIX_CLI "' " + args +
                            " <stdin.txt >stdout.txt 2>stderr.txt";
    const int raw = std::system(cmd.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = nxtest::slurp(dir_ / "stdout.txt");
    r.err = nxtest::slurp(dir_ / "stderr.txt");
    return r;
  }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  std::filesystem::path dir_;
};
