// The system clipboard as a window system holds it: one owner at a time among all programs,
// data offered under target names (X11 selection targets), and a word to the owner when it
// loses the clipboard.
//
// Text travels under two targets, both served by whoever puts text: UTF-8 as UTF8_STRING and
// UTF-16 (little-endian, no byte-order mark, no terminator) as kUtf16Target.
//
// Threads: the window system's (the user-interface thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui {

inline constexpr char kUtf8Target[] = "UTF8_STRING";
inline constexpr char kUtf16Target[] = "text/plain;charset=UTF-16LE";

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // A number that changes whenever the contents may have changed.
  virtual uint32_t Sequence() = 0;
  virtual bool IsOwner() const = 0;
  // Makes this program the owner of an empty clipboard. The previous owner is told (this
  // program too, through its lost handler, when it owned the clipboard already).
  virtual bool Take() = 0;
  // Offers `data` under `target`; the owner only. An empty `data` offers the target without
  // data (listed, never delivered).
  virtual bool Put(const std::string& target, std::vector<uint8_t> data) = 0;
  // The targets the owner offers.
  virtual std::vector<std::string> Targets() = 0;
  // The data under `target`, or nothing when the owner has none or does not answer.
  virtual std::optional<std::vector<uint8_t>> Get(const std::string& target) = 0;
  // Runs when this program loses the clipboard.
  virtual void SetLostHandler(std::function<void()> lost) = 0;
};

}  // namespace ui
