/*
 * Creates a uniquely named folder with mkdtemp, throwing when that fails, and removes it
 * recursively on destruction.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "orlix_test_XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  // Errors are ignored so the destructor never throws.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

} // namespace testsupport
