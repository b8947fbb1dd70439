// Sets or clears one environment variable for the life of the object and puts back what was
// there before. Tests that change the environment run on one thread.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

class ScopedVariable {
 public:
  // A null value clears the variable.
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedVariable(const char* name, const std::optional<std::string>& value)
      : ScopedVariable(name, value ? value->c_str() : nullptr) {}
  ~ScopedVariable() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

}  // namespace test_support
