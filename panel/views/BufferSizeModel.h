// BufferSizeModel.h: the buffer-size choice of the control panel.
//
// The driver reports a range {minimum, maximum, step}; step -1 means powers of two (the
// minimum doubled up to the maximum), any other step equal steps (minimum, minimum + step,
// ... up to the maximum). The allowed sizes are numbered 0, 1, 2 ... (positions); the last
// position always shows the maximum, also where the steps would pass it. Powers of two are
// shown as a list of the sizes, equal steps as a slider over the positions with increment and
// decrement buttons and a label with the size.
//
// The model never writes a value: the user's choice leaves it through `onSizeChosen`, once per
// user action (a list choice, a slider gesture's end or key step, a button step). Sizes the
// device reports are shown without a report.
//
// A range is refused (E_INVALIDARG, nothing changes) when it is not an array of three integers,
// when the step is below -1, when the minimum or maximum is negative or the minimum is above
// the maximum, when the sizes would never reach the maximum (step 0, or powers of two from 0)
// or when it has more than kMaxPositions positions.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>

#include "panel/views/Selector.h"

namespace ZQ {

// The slider of the equal-steps presentation: its value is a position.
class IPositionSlider {
 public:
  virtual ~IPositionSlider() = default;
  // Positions 0 .. count - 1.
  virtual void SetPositionCount(uint32_t count) = 0;
  // No report.
  virtual void SetPosition(uint32_t position) = 0;
  // The user moved the slider to `position`; `final` at the end of a gesture, and for a key,
  // wheel or track step (a drag reports its intermediate positions with final false).
  std::function<void(uint32_t position, bool final)> onMoved;
};

struct BufferSizeParts {
  ISelector* list = nullptr;          // the powers-of-two presentation
  IPositionSlider* slider = nullptr;  // the equal-steps presentation
  // Shows one presentation and hides the other (list and its caption; slider, buttons,
  // value label and its caption).
  std::function<void(bool powersOfTwo)> showPresentation;
  std::function<void(const WideString&)> setValueText;
};

class BufferSizeModel {
 public:
  static constexpr uint32_t kMaxPositions = 4096;

  // Takes the widgets' user callbacks.
  explicit BufferSizeModel(BufferSizeParts parts);
  BufferSizeModel(const BufferSizeModel&) = delete;
  BufferSizeModel& operator=(const BufferSizeModel&) = delete;

  // E_INVALIDARG for a refused range (above); 1 when it is the range held; 0 after a change,
  // keeping the size shown (the position of the old size in the new range), without report.
  int32_t SetRange(const VariantFast& range);
  // Shows the position of `size` without report: 1 when it is the current one, else 0.
  int32_t SetBufferSize(uint32_t size);

  // The user's actions (the control wires them to its widgets).
  void ChooseListItem(int32_t index);
  void MoveSlider(uint32_t position, bool final);
  // +1 the increment button, -1 the decrement button; equal steps only.
  void Step(int32_t direction);

  uint32_t SizeAtPosition(uint32_t position) const;
  uint32_t PositionOfSize(uint32_t size) const;
  uint32_t PositionCount() const { return m_count; }
  uint32_t CurrentPosition() const { return m_position; }
  bool IsPowersOfTwo() const { return !m_equalSteps; }
  // Re-applies the presentation (a new skin).
  void ShowPresentation();

  std::function<void(uint32_t size)> onSizeChosen;

 private:
  uint64_t Next(uint64_t size) const;
  void Build();
  void SelectPosition(uint32_t position);
  void Announce();

  BufferSizeParts m_parts;
  uint32_t m_minimum = 0;
  uint32_t m_maximum = 0;
  uint32_t m_step = 0;  // equal steps only
  bool m_equalSteps = false;
  uint32_t m_count = 1;
  uint32_t m_position = 0;
};

}  // namespace ZQ
