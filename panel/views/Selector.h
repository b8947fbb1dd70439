// Selector.h: ISelector, the one-of-a-list choice the device panels drive (the buffer sizes,
// the sample rates, the clock sources), and the value helpers the views share.
//
// A selector is changed by the panels without reporting anything: only a choice the user
// makes reaches `onChosen`. So a value that the device reports and the panel shows never
// comes back as a choice, whatever the widget underneath does on a programmatic change (the
// adapters swallow those).
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "zq/base/StringT.h"
#include "zq/base/VariantFast.h"

namespace ZQ {

class ISelector {
 public:
  virtual ~ISelector() = default;
  // The entries become `texts`; the selection is cleared.
  virtual void SetItems(const std::vector<WideString>& texts) = 0;
  virtual uint32_t GetItemCount() const = 0;
  // Selects `index` (-1, or an index past the list, clears the selection). No report.
  virtual void Select(int32_t index) = 0;
  virtual int32_t GetSelected() const = 0;
  // The text the closed selector shows on its face (the row with that text, if any, becomes
  // the selected one).
  virtual void SetText(const WideString& text) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetVisible(bool visible) = 0;

  // The user chose the entry at the index.
  std::function<void(int32_t)> onChosen;
};

// A number of a device value: a scalar of a numeric type (boolean included), else none.
std::optional<int32_t> ReadInt32(const VariantFast& value);
std::optional<double> ReadDouble(const VariantFast& value);
std::optional<bool> ReadBool(const VariantFast& value);
// Element `index` of an array value; empty when the value is no array or is shorter.
VariantFast ItemOf(const VariantFast& value, uint32_t index);
// Element count of an array value, 0 for anything else.
uint32_t ArrayCountOf(const VariantFast& value);

// A number written with no decimals ("44100", "-3"), halves away from zero.
WideString NumberText(double value);

}  // namespace ZQ
