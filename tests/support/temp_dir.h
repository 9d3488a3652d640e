// A private temporary directory for one test: made with mkdtemp under
// $TMPDIR (else /tmp) and removed with everything in it at the end of scope.
#pragma once

#include <string>

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const {
        return path_;
    }
    // `name` inside the directory.
    std::string file(const std::string &name) const;

  private:
    std::string path_;
};

// Removes `path` and everything below it, without following links; a
// missing path is no error. Returns true when nothing is left.
bool remove_tree(const std::string &path);
