// MixMatrix.cpp: gains, transposed copy and row flags of the routing matrix.
#include "cadrel/engine/MixMatrix.h"

#include <utility>

#include "cadrel/engine/LeafConverters.h"
#include "platform/kernel/Pool.h"

namespace cadrel {
namespace {

// Matrix blocks belong to the engine objects.
constexpr kernel::PoolTag kMatrixPoolTag = kernel::MakePoolTag("PcNw");

// The value a block fill writes at (row offset, column offset).
class GainGenerator {
 public:
  GainGenerator(uint32_t pattern, uint64_t value) : m_pattern(pattern), m_value(value) {}
  // Offsets count from the block's corner, not the matrix's: a kDiagonal block at row 2, column 5
  // puts the value at (2, 5), (3, 6) and so on.
  uint64_t ValueAt(uint64_t row, uint64_t column) const {
    switch (m_pattern) {
      case MixMatrix::kConstant:
        return m_value;
      case MixMatrix::kDiagonal:
        return row == column ? m_value : 0;
      case MixMatrix::kEvenCheckerboard:
        return (row + column) % 2 == 0 ? m_value : 0;
      default:
        // FillBlock refuses patterns above kOddCheckerboard before it builds a generator, so only
        // that pattern reaches this branch.
        return (row + column) % 2 == 1 ? m_value : 0;
    }
  }

 private:
  uint32_t m_pattern;
  uint64_t m_value;
};

template <class T>
T* AllocateArray(uint64_t count) {
  // Resize checks its limits before calling this, so the largest request is 64 * 1024 gains of 8
  // bytes, 524288 bytes, and the product cannot overflow.
  return static_cast<T*>(kernel::AllocatePool(size_t(count) * sizeof(T), kMatrixPoolTag));
}

}  // namespace

void MixMatrix::Release() {
  kernel::FreePool(m_gains, kMatrixPoolTag);
  kernel::FreePool(m_rowTable, kMatrixPoolTag);
  kernel::FreePool(m_transposed, kMatrixPoolTag);
  kernel::FreePool(m_columnTable, kMatrixPoolTag);
  // Cleared because the destructor calls Release again after an explicit Release or a failed
  // Resize; stale pointers would then be freed twice.
  m_gains = m_transposed = nullptr;
  m_rowTable = m_columnTable = nullptr;
  m_rows = m_columns = 0;
  m_identityRows = m_zeroRows = 0;
}

// The tables point into the pool blocks, not into the object, so they stay valid when the pointers
// change owner. All eight fields must move together, or sizes and flags would describe the other
// matrix's storage.
void MixMatrix::Swap(MixMatrix& other) {
  std::swap(m_gains, other.m_gains);
  std::swap(m_rowTable, other.m_rowTable);
  std::swap(m_transposed, other.m_transposed);
  std::swap(m_columnTable, other.m_columnTable);
  std::swap(m_rows, other.m_rows);
  std::swap(m_columns, other.m_columns);
  std::swap(m_identityRows, other.m_identityRows);
  std::swap(m_zeroRows, other.m_zeroRows);
}

bool MixMatrix::Resize(uint64_t rows, uint64_t columns) {
  if (rows > kMaxRows || columns > kMaxColumns) return false;
  Release();
  if (rows == 0 || columns == 0) return true;

  m_gains = AllocateArray<uint64_t>(rows * columns);
  m_rowTable = AllocateArray<uint64_t*>(rows);
  m_transposed = AllocateArray<uint64_t>(rows * columns);
  m_columnTable = AllocateArray<uint64_t*>(columns);
  // Some of the four blocks may exist here; Release frees those, and the row and column counts are
  // still 0 from the Release above.
  if (m_gains == nullptr || m_rowTable == nullptr || m_transposed == nullptr ||
      m_columnTable == nullptr) {
    Release();
    return false;
  }
  m_rows = rows;
  m_columns = columns;
  // The pool hands out zeroed blocks: every gain starts at 0.
  for (uint64_t r = 0; r < rows; ++r) m_rowTable[r] = m_gains + r * columns;
  for (uint64_t c = 0; c < columns; ++c) m_columnTable[c] = m_transposed + c * rows;
  for (uint64_t r = 0; r < rows; ++r) {
    // A row at or past the column count has no diagonal element: with 4 rows and 2 columns, rows 2
    // and 3 stay silent and get the zero flag.
    if (r < columns) Store(r, r, kUnityGain);
    UpdateRowFlags(r);
  }
  return true;
}

// Writes both copies so that they cannot drift apart. Callers check the range first and run
// UpdateRowFlags once the row is complete.
void MixMatrix::Store(uint64_t row, uint64_t column, uint64_t gain) {
  m_rowTable[row][column] = gain;
  m_columnTable[column][row] = gain;
}

// Rescans the whole row, since one changed gain does not tell whether the others still fit a flag.
void MixMatrix::UpdateRowFlags(uint64_t row) {
  const uint64_t* gains = m_rowTable[row];
  bool zero = true;
  bool identity = row < m_columns;
  for (uint64_t c = 0; c < m_columns; ++c) {
    zero = zero && gains[c] == 0;
    identity = identity && gains[c] == (c == row ? kUnityGain : 0);
  }
  // kMaxRows keeps row at 63 or below, so the shift stays within the 64-bit word.
  const uint64_t bit = uint64_t(1) << row;
  m_zeroRows = zero ? m_zeroRows | bit : m_zeroRows & ~bit;
  m_identityRows = identity ? m_identityRows | bit : m_identityRows & ~bit;
}

bool MixMatrix::SetGain(uint64_t row, uint64_t column, uint64_t gain) {
  if (row >= m_rows || column >= m_columns) return false;
  Store(row, column, gain);
  UpdateRowFlags(row);
  return true;
}

EngineResult MixMatrix::SetRowGains(uint64_t row, uint64_t firstColumn, const uint64_t* gains,
                                    uint64_t count) {
  // The test on firstColumn comes before the subtraction, which would otherwise wrap. With 8
  // columns, firstColumn 6 allows a count of 2, and firstColumn 8 only an empty range.
  if (row >= m_rows || firstColumn > m_columns || count > m_columns - firstColumn) {
    return kResultFail;
  }
  if (count > 0 && gains == nullptr) return kResultFail;
  for (uint64_t k = 0; k < count; ++k) Store(row, firstColumn + k, gains[k]);
  UpdateRowFlags(row);
  return kResultOk;
}

bool MixMatrix::FillBlock(uint64_t firstRow, uint64_t rowCount, uint64_t firstColumn,
                          uint64_t columnCount, uint32_t pattern, uint64_t value) {
  if (firstRow > m_rows || rowCount > m_rows - firstRow || firstColumn > m_columns ||
      columnCount > m_columns - firstColumn || pattern > kOddCheckerboard) {
    return false;
  }
  const GainGenerator generator(pattern, value);
  for (uint64_t i = 0; i < rowCount; ++i) {
    for (uint64_t j = 0; j < columnCount; ++j) {
      Store(firstRow + i, firstColumn + j, generator.ValueAt(i, j));
    }
    // Once per row, after its last element, so the row is scanned once rather than for each store.
    UpdateRowFlags(firstRow + i);
  }
  return true;
}

}  // namespace cadrel
