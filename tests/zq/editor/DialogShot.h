// DialogShot.h: a screenshot of an editor dialog as it runs modally under the editor harness,
// written to EDITOR_SCREENSHOT_DIR for people to look at; the dialog is then cancelled.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/Png.h"
#include "tests/zq/editor/EditorHarness.h"

namespace ZQ::test {

// Runs the dialog; `setup` acts inside its modal loop, the picture is taken after the next
// paint. The picture.
inline ui::PixelBuffer ShootDialog(EditorHarness& h, const RCPtr<LDialog>& dialog,
                                   const std::string& file,
                                   std::function<void(LDialog&)> setup = {}) {
  ui::PixelBuffer shot;
  OSWindow* window = h.windows.back().get();
  h.RunModal(dialog, [&, window](LDialog& d) {
    if (setup) setup(d);
    d.UpdateLayout();
    window->GetRootWindow()->InvalidateAll();
    h.loop.Post([&, window] {
      shot = window->GetWindow()->Screenshot();
      std::string error;
      std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
      EXPECT_TRUE(ui::WritePngFile(shot, std::string(EDITOR_SCREENSHOT_DIR) + "/" + file, error))
          << error;
      d.Close(2);
    });
  });
  return shot;
}

}  // namespace ZQ::test
