// PlatformClipboard.h: the system clipboard as the clipboard service (Clipboard.h) uses it,
// and InProcessClipboard, a system clipboard kept inside the process until the window
// system's selection takes its place.
//
// The model is the one the service was written for: one clipboard shared by every program,
// owned by the program that emptied it last, holding data by format; a sequence number that
// changes with every change of its contents; a format put without data (rendered on request,
// here never); and a message to the previous owner when another program (or the owner itself)
// empties it. Data read from it is bounded by the size the owner gave, terminator or not.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ZQ {

// Clipboard formats: UTF-16 text with its terminating zero, UTF-8 text with its zero byte,
// and the marker of an object that stays inside the program (no data).
inline constexpr uint32_t CF_TEXT = 1;
inline constexpr uint32_t CF_UNICODETEXT = 13;
inline constexpr uint32_t CF_PRIVATEFIRST = 0x200;

class IPlatformClipboard {
 public:
  virtual uint32_t GetSequenceNumber() const = 0;
  virtual bool IsFormatAvailable(uint32_t format) const = 0;
  // Whether this program owns the clipboard (emptied it last).
  virtual bool IsOwner() const = 0;
  // Opening is needed for the four calls below; it fails while another program has it open.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // Removes every format and makes this program the owner; the previous owner is told first.
  virtual bool Empty() = 0;
  // Puts `size` bytes in the format, or, with null data, the format alone (rendered on
  // request).
  virtual bool SetData(uint32_t format, const void* data, size_t size) = 0;
  // The bytes of a format that holds data.
  virtual bool GetData(uint32_t format, std::vector<uint8_t>* data) const = 0;

 protected:
  ~IPlatformClipboard() = default;
};

// The process's clipboard, or null before one is installed. The caller keeps it alive while
// it is installed.
void SetPlatformClipboard(IPlatformClipboard* clipboard);
IPlatformClipboard* GetPlatformClipboard();

// One program's view of a clipboard shared through a Board: several views on one board are
// several programs.
class InProcessClipboard final : public IPlatformClipboard {
 public:
  // The shared clipboard itself.
  class Board {
   public:
    Board() = default;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

   private:
    friend class InProcessClipboard;
    uint32_t sequence = 1;
    const InProcessClipboard* owner = nullptr;
    const InProcessClipboard* openedBy = nullptr;
    std::map<uint32_t, std::vector<uint8_t>> data;  // by format
    std::map<uint32_t, bool> delayed;               // formats put without data
  };

  // `onLost` runs when another view (or this one) empties the board while this view owns it:
  // the window system's "clipboard destroyed" message.
  InProcessClipboard(Board& board, std::function<void()> onLost = {})
      : m_board(board), m_onLost(std::move(onLost)) {}
  ~InProcessClipboard();
  InProcessClipboard(const InProcessClipboard&) = delete;
  InProcessClipboard& operator=(const InProcessClipboard&) = delete;

  void SetLostHandler(std::function<void()> onLost) { m_onLost = std::move(onLost); }

  uint32_t GetSequenceNumber() const override { return m_board.sequence; }
  bool IsFormatAvailable(uint32_t format) const override;
  bool IsOwner() const override { return m_board.owner == this; }
  bool Open() override;
  void Close() override;
  bool Empty() override;
  bool SetData(uint32_t format, const void* data, size_t size) override;
  bool GetData(uint32_t format, std::vector<uint8_t>* data) const override;

 private:
  bool IsOpen() const { return m_board.openedBy == this; }

  Board& m_board;
  std::function<void()> m_onLost;
};

}  // namespace ZQ
