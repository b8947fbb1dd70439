// TypeName.h: readable names of run-time types, for messages and default text forms.
#pragma once

#include <string>
#include <typeinfo>

namespace ZQ {

// The namespace-qualified name of a type as the compiler spells it ("ZQ::LIBuffer", "int",
// "long"); the raw name when it cannot be read.
std::string GetTypeName(const std::type_info& type);

template <class T>
std::string GetTypeName() {
  return GetTypeName(typeid(T));
}

}  // namespace ZQ
