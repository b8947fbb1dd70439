/*
 * Keeps a range of sizes and one position in it, and mirrors both into a list or a slider. The
 * sizes are not stored: SizeAtPosition and PositionOfSize walk the same steps from the minimum, so
 * the range fields have to change together. User actions go through SelectPosition and then
 * Announce, while SetRange and SetBufferSize stop at SelectPosition and so report nothing.
 */
#include "panel/views/BufferSizeModel.h"

#include <algorithm>
#include <vector>

#include "zq/base/Result.h"

namespace ZQ {

BufferSizeModel::BufferSizeModel(BufferSizeParts parts) : m_parts(std::move(parts)) {
  if (m_parts.list != nullptr) {
    m_parts.list->onChosen = [this](int32_t index) { ChooseListItem(index); };
  }
  if (m_parts.slider != nullptr) {
    m_parts.slider->onMoved = [this](uint32_t position, bool final) { MoveSlider(position, final); };
  }
  Build();
  SelectPosition(0);
}

// Works in 64 bits so that a step past the largest 32-bit size cannot wrap round and keep the
// loops below running.
uint64_t BufferSizeModel::Next(uint64_t size) const {
  return m_equalSteps ? size + m_step : size * 2;
}

uint32_t BufferSizeModel::SizeAtPosition(uint32_t position) const {
  // Covers the single-size range, including the initial 0 to 0, which doubling could never leave.
  if (m_minimum >= m_maximum) return m_minimum;
  uint64_t size = m_minimum;
  for (uint32_t k = 0; k < position && size < m_maximum; ++k) size = std::min<uint64_t>(Next(size), m_maximum);
  return uint32_t(size);
}

uint32_t BufferSizeModel::PositionOfSize(uint32_t size) const {
  if (m_minimum >= m_maximum) return 0;
  uint32_t position = 0;
  // A size between two steps goes to the next higher one: with 64 to 1024 in powers of two, 200
  // passes 64 and 128 and gives position 2, which is 256. Sizes above the maximum give the last
  // position.
  for (uint64_t at = m_minimum; size > at && at < m_maximum; at = Next(at)) ++position;
  return position;
}

int32_t BufferSizeModel::SetRange(const VariantFast& range) {
  if (ArrayCountOf(range) != 3) return E_INVALIDARG;
  const std::optional<int32_t> minimum = ReadInt32(ItemOf(range, 0));
  const std::optional<int32_t> maximum = ReadInt32(ItemOf(range, 1));
  const std::optional<int32_t> step = ReadInt32(ItemOf(range, 2));
  if (!minimum || !maximum || !step || *minimum < 0 || *maximum < *minimum || *step < -1) {
    return E_INVALIDARG;
  }
  const bool equalSteps = *step != -1;
  // These steps would never get from the minimum to the maximum, and the counting loop relies on
  // their being refused here.
  if (*minimum < *maximum && (equalSteps ? *step == 0 : *minimum == 0)) return E_INVALIDARG;
  // Count the positions before anything changes.
  uint32_t count = 1;
  if (*minimum < *maximum) {
    // For {100, 250, 100} the loop runs at 100 and 200 and counts 3 positions: 100, 200 and 250.
    for (uint64_t at = uint32_t(*minimum); at < uint32_t(*maximum);
         at = equalSteps ? at + uint32_t(*step) : at * 2) {
      if (++count > kMaxPositions) return E_INVALIDARG;
    }
  }
  // A range of one size is one list item, whatever its step.
  const bool newEqualSteps = equalSteps && *minimum < *maximum;
  const uint32_t newStep = newEqualSteps ? uint32_t(*step) : 0;
  if (uint32_t(*minimum) == m_minimum && uint32_t(*maximum) == m_maximum &&
      newEqualSteps == m_equalSteps && newStep == m_step) {
    return 1;
  }
  // The old size has to be worked out while the old range is still in the fields. Position alone
  // would not do, as the same number can mean another size in the new range.
  const uint32_t oldSize = SizeAtPosition(m_position);
  m_minimum = uint32_t(*minimum);
  m_maximum = uint32_t(*maximum);
  m_equalSteps = newEqualSteps;
  m_step = newStep;
  m_count = count;
  Build();
  // Comes after Build, which gives the widget its new items or position count; only then does the
  // new position exist there.
  SelectPosition(PositionOfSize(oldSize));
  return 0;
}

void BufferSizeModel::ShowPresentation() {
  if (m_parts.showPresentation) m_parts.showPresentation(!m_equalSteps);
}

void BufferSizeModel::Build() {
  ShowPresentation();
  if (!m_equalSteps) {
    if (m_parts.list != nullptr) {
      // Each item shows the size it selects: the last one the maximum.
      std::vector<WideString> texts;
      texts.reserve(m_count);
      for (uint32_t i = 0; i < m_count; ++i) texts.push_back(NumberText(SizeAtPosition(i)));
      m_parts.list->SetItems(texts);
    }
  } else if (m_parts.slider != nullptr) {
    m_parts.slider->SetPositionCount(m_count);
  }
}

void BufferSizeModel::SelectPosition(uint32_t position) {
  // m_count is at least 1, so the subtraction cannot wrap.
  m_position = std::min(position, m_count - 1);
  if (m_equalSteps) {
    if (m_parts.slider != nullptr) m_parts.slider->SetPosition(m_position);
  } else if (m_parts.list != nullptr) {
    m_parts.list->Select(int32_t(m_position));
  }
  if (m_parts.setValueText) m_parts.setValueText(NumberText(SizeAtPosition(m_position)));
}

int32_t BufferSizeModel::SetBufferSize(uint32_t size) {
  const uint32_t position = PositionOfSize(size);
  if (position == m_position) return 1;
  SelectPosition(position);
  return 0;
}

void BufferSizeModel::Announce() {
  if (onSizeChosen) onSizeChosen(SizeAtPosition(m_position));
}

void BufferSizeModel::ChooseListItem(int32_t index) {
  if (m_equalSteps || index < 0 || uint32_t(index) >= m_count) return;
  SelectPosition(uint32_t(index));
  Announce();
}

void BufferSizeModel::MoveSlider(uint32_t position, bool final) {
  if (!m_equalSteps) return;
  SelectPosition(position);
  // During a drag the label follows each position, but only the last one is reported.
  if (final) Announce();
}

void BufferSizeModel::Step(int32_t direction) {
  if (!m_equalSteps) return;
  // At either end of the range a step does nothing and reports nothing.
  if (direction > 0 && m_position + 1 < m_count) {
    SelectPosition(m_position + 1);
    Announce();
  } else if (direction < 0 && m_position > 0) {
    SelectPosition(m_position - 1);
    Announce();
  }
}

}  // namespace ZQ
