/*
 * Turns an option's text and the display name into a backend, then constructs the window system
 * for it.
 */
#include "platform/ui/WindowSystemChoice.h"

#include "platform/ui/HeadlessWindowSystem.h"
#include "platform/ui/X11WindowSystem.h"

namespace ui {

std::optional<Backend> ParseBackend(std::string_view name) {
  if (name == "x11") return Backend::X11;
  if (name == "headless") return Backend::Headless;
  return std::nullopt;
}

Backend ChooseBackend(std::optional<Backend> forced, const char* display) {
  if (forced) return *forced;
  // An empty string counts as unset, just as null does.
  return display && *display ? Backend::X11 : Backend::Headless;
}

std::unique_ptr<WindowSystem> OpenWindowSystem(Backend backend, SteadyClock& steady,
                                               ManualClock& manual, std::string& error) {
  // This branch leaves `steady` and `error` untouched; only the X11 one uses them.
  if (backend == Backend::Headless) return std::make_unique<HeadlessWindowSystem>(manual);
  return X11WindowSystem::Open(steady, {}, error);
}

}  // namespace ui
