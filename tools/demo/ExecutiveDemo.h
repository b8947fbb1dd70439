// ExecutiveDemo.h: the demonstration's part on the kernel executive and the driver's timers.
#pragma once

namespace demo {

// Prints the executive at work in virtual time and briefly in real time.
void RunExecutiveDemo();

}  // namespace demo
