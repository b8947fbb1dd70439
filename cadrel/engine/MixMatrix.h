// MixMatrix.h: the routing matrix of the mix engine. Rows are sources (client render channels,
// then active hardware capture channels), columns are the device's active render channels;
// each element is a Q32.32 gain (0x100000000 = 1.0). Besides the gains it keeps a transposed
// copy and two flags per row (identity route, silent) that let the engine skip the general
// mixing path.
//
// Invariant after every call: the transposed storage is the transpose of the gains and both
// flag words match the rows. Flags are 64-bit words, bit r for row r, exact for every row.
//
// No lock: the mix engine serialises every call under its main spin lock. Resize allocates
// (non-paged pool, tag 'PcNw'); everything else runs at any IRQL up to DISPATCH_LEVEL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cadrel/engine/EngineResult.h"

namespace cadrel {

class MixMatrix {
 public:
  static constexpr uint64_t kMaxRows = 64;
  // Columns are ring channels: at most 32 groups of 32.
  static constexpr uint64_t kMaxColumns = 32 * 32;

  // Patterns of FillBlock.
  enum Pattern : uint32_t {
    kConstant = 0,          // every element
    kDiagonal = 1,          // where row offset == column offset
    kEvenCheckerboard = 2,  // where row offset + column offset is even
    kOddCheckerboard = 3,   // where row offset + column offset is odd
  };

  MixMatrix() = default;
  ~MixMatrix() { Release(); }
  MixMatrix(const MixMatrix&) = delete;
  MixMatrix& operator=(const MixMatrix&) = delete;

  // Rebuilds the matrix as rows x columns with the identity route: gain (r, r) = 1.0 for every
  // row below the column count, 0 elsewhere. More than 64 rows (or kMaxColumns columns):
  // false, matrix unchanged. Rows or columns 0: true, empty. Allocation failure: false, empty.
  bool Resize(uint64_t rows, uint64_t columns);
  // Frees everything; no rows, no columns, no flags.
  void Release();
  // Exchanges contents with `other` (nothing is allocated or freed).
  void Swap(MixMatrix& other);

  // false (nothing written) when row or column is out of range.
  bool SetGain(uint64_t row, uint64_t column, uint64_t gain);
  // Sets gains[0 .. count-1] into the row from firstColumn. kResultFail when the row is out
  // of range or the columns run past the last one (nothing written).
  [[nodiscard]] EngineResult SetRowGains(uint64_t row, uint64_t firstColumn, const uint64_t* gains,
                                         uint64_t count);
  // Sets every element of the block to the pattern's value at (row offset, column offset).
  // false (nothing written) when the block leaves the matrix or the pattern is unknown.
  bool FillBlock(uint64_t firstRow, uint64_t rowCount, uint64_t firstColumn, uint64_t columnCount,
                 uint32_t pattern, uint64_t value);

  uint64_t GetRowCount() const { return m_rows; }
  uint64_t GetColumnCount() const { return m_columns; }
  // The address of each row (column-count gains), and of each column of the transposed copy
  // (row-count gains); null when the matrix is empty.
  const uint64_t* const* GetRowTable() const { return m_rowTable; }
  const uint64_t* const* GetColumnTable() const { return m_columnTable; }
  // Unchecked: row and column must be in range.
  uint64_t GetGain(uint64_t row, uint64_t column) const { return m_rowTable[row][column]; }
  uint64_t GetIdentityRowFlags() const { return m_identityRows; }
  uint64_t GetZeroRowFlags() const { return m_zeroRows; }
  bool IsIdentityRow(uint64_t row) const { return row < m_rows && (m_identityRows >> row & 1u); }
  bool IsZeroRow(uint64_t row) const { return row < m_rows && (m_zeroRows >> row & 1u); }

 private:
  void Store(uint64_t row, uint64_t column, uint64_t gain);
  void UpdateRowFlags(uint64_t row);

  uint64_t* m_gains = nullptr;         // rows x columns, row after row
  uint64_t** m_rowTable = nullptr;     // address of each row
  uint64_t* m_transposed = nullptr;    // columns x rows, column after column
  uint64_t** m_columnTable = nullptr;  // address of each column of the transposed copy
  uint64_t m_rows = 0;
  uint64_t m_columns = 0;
  uint64_t m_identityRows = 0;  // bit r: gain (r, r) is 1.0, every other gain of row r is 0
  uint64_t m_zeroRows = 0;      // bit r: every gain of row r is 0
};

}  // namespace cadrel
