// TypeName.cpp: type names through the C++ ABI's demangler.
#include "zq/base/TypeName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace ZQ {

std::string GetTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !readable) return type.name();
  return readable.get();
}

}  // namespace ZQ
