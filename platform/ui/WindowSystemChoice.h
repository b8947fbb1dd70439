// Which window system a program runs on: X11 when DISPLAY names a display, headless when it
// does not; the program's option (--window-system=x11 or =headless) forces either.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Clock.h"
#include "platform/ui/Window.h"

namespace ui {

enum class Backend { Headless, X11 };

// "x11" or "headless" (the option's value); nothing for any other text.
std::optional<Backend> ParseBackend(std::string_view name);
// `forced` when given, else X11 when `display` (the DISPLAY variable) is set and not empty.
Backend ChooseBackend(std::optional<Backend> forced, const char* display);

// Opens the backend: X11 on the display DISPLAY names, running on `steady`; headless on
// `manual`. Null with `error` set when the X display cannot be opened (no silent fallback:
// a program asked to show windows must say it cannot).
std::unique_ptr<WindowSystem> OpenWindowSystem(Backend backend, SteadyClock& steady,
                                               ManualClock& manual, std::string& error);

}  // namespace ui
