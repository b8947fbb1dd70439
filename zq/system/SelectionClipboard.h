// SelectionClipboard.h: the window system's clipboard (ui::Clipboard: the X11 CLIPBOARD
// selection) seen as the platform clipboard the clipboard service uses (PlatformClipboard.h).
//
// Formats become targets: CF_UNICODETEXT the UTF-16 target, CF_TEXT (UTF-8 here) UTF8_STRING,
// any other format a private target "application/x-zq-format-<n>". The terminators the
// service puts are not sent, and are added back to what is read. Text offered in only one of
// the two forms is available in both: the other is converted on reading, as the platform
// converts its text formats. Opening always succeeds (a selection has no lock); Empty takes
// the selection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Clipboard.h"
#include "zq/system/PlatformClipboard.h"

namespace ZQ {

class SelectionClipboard final : public IPlatformClipboard {
 public:
  // `onLost` runs when this program loses the selection: the service's "clipboard destroyed".
  explicit SelectionClipboard(ui::Clipboard& selection, std::function<void()> onLost = {});
  ~SelectionClipboard();
  SelectionClipboard(const SelectionClipboard&) = delete;
  SelectionClipboard& operator=(const SelectionClipboard&) = delete;

  uint32_t GetSequenceNumber() const override { return m_selection.Sequence(); }
  bool IsFormatAvailable(uint32_t format) const override;
  bool IsOwner() const override { return m_selection.IsOwner(); }
  bool Open() override;
  void Close() override { m_open = false; }
  bool Empty() override;
  bool SetData(uint32_t format, const void* data, size_t size) override;
  bool GetData(uint32_t format, std::vector<uint8_t>* data) const override;

  // The target a format travels under.
  static std::string TargetOf(uint32_t format);

 private:
  ui::Clipboard& m_selection;
  bool m_open = false;
};

}  // namespace ZQ
