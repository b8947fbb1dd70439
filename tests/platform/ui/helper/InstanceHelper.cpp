// InstanceHelper.cpp: a program that starts as a single instance, for the tests that need a
// second process.
//
//   ui_instance_helper <name> [arguments...]
//
// Prints what its start came to on stdout and exits: "handed over" with 0 when a running
// instance took the arguments (what the panel does), "primary" with 10 when it became the
// running instance, "unguarded" with 11 when it runs beside an instance that did not answer.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/SingleInstance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  ui::SingleInstance::StartResult start = ui::SingleInstance::Start(argv[1], arguments, nullptr);
  switch (start.outcome) {
    case ui::SingleInstance::Outcome::HandedOver:
      std::printf("handed over\n");
      return 0;
    case ui::SingleInstance::Outcome::Primary:
      std::printf("primary\n");
      return 10;
    case ui::SingleInstance::Outcome::Unguarded:
      std::printf("unguarded: %s\n", start.error.c_str());
      return 11;
  }
  return 2;
}
