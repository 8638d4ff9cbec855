// A folder of a fuzz target's own in $TMPDIR (or /tmp), made on first use
// and removed with everything in it when the run ends.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace zorl::fuzz {

class TempFolder {
 public:
  explicit TempFolder(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zorl-fuzz-" + name + "-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror(tmpl.c_str());
      std::abort();
    }
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zorl::fuzz
