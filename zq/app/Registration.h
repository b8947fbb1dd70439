// Registration.h: the framework's control type names ("Framework.Button") in their fixed
// registration order, the class each one creates, and the framework start-up that registers
// them with the control factory (LFrameworkApp::RunApplicationStartup).
//
// The names are what skin files store, so they are kept exactly, misspellings and letter case
// included; four names appear twice (both times with the same class). A class whose code is
// not part of the program yet has no creation function and is skipped by the start-up.
//
// Threads: the user-interface thread.
#pragma once

#include <cstddef>

#include "zq/control/ControlFactory.h"

namespace ZQ {

struct FrameworkRegistration {
  const char16_t* typeName;
  const char16_t* className;
};

inline constexpr size_t kFrameworkRegistrationCount = 133;
extern const FrameworkRegistration kFrameworkRegistrations[kFrameworkRegistrationCount];

// The creation function of the framework class, or null while the class is not built.
LControlFactory::CreateFunction FindFrameworkCreateFunction(const char16_t* className);

}  // namespace ZQ
