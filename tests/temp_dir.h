// A temporary directory of the test's own, removed with everything in it
// when the test ends: two test runs on one machine (two checkouts, or a run
// while CI runs) never read each other's files.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zorl::test {

class TempDir {
 public:
  TempDir() {
    std::string base = ::testing::TempDir();
    if (base.empty() || base.back() != '/') base += '/';
    std::string tmpl = base + "zorl-test-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a directory in " + base);
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of `name` in the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to `name` in the directory; returns its path.
  std::string write(const std::string& name, const std::string& content) const {
    std::string p = file(name);
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

// This test's own directory: ctest runs every test in a process of its
// own, so one directory a process is one a test; removed at exit.
inline const TempDir& test_dir() {
  static TempDir d;
  return d;
}

}  // namespace zorl::test
