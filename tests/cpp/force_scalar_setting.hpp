// QUARN_FORCE_SCALAR set for a test and put back as the test found it, so
// that the tests after it choose their kernel variants as they would alone.
#pragma once

#include <cstdlib>
#include <string>

namespace quarn::testing_env {

class ForceScalarSetting {
 public:
  ForceScalarSetting() {
    const char* value = std::getenv(kName);
    had_value_ = value != nullptr;
    if (had_value_) saved_ = value;
  }
  ~ForceScalarSetting() { set(had_value_ ? saved_.c_str() : nullptr); }
  ForceScalarSetting(const ForceScalarSetting&) = delete;
  ForceScalarSetting& operator=(const ForceScalarSetting&) = delete;

  // nullptr unsets the variable.
  static void set(const char* value) {
    if (value == nullptr) {
      unsetenv(kName);
    } else {
      setenv(kName, value, 1);
    }
  }

 private:
  static constexpr const char* kName = "QUARN_FORCE_SCALAR";
  bool had_value_ = false;
  std::string saved_;
};

}  // namespace quarn::testing_env
