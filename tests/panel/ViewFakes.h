// ViewFakes.h: a fake engine and fake widgets for the device views' logic: the engine records
// the writes and answers the device list, the device search and the latencies as a test sets
// them; the selector and slider keep what the views show and play the user's choices.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "panel/Text.h"
#include "panel/views/BufferSizeModel.h"
#include "panel/views/Selector.h"
#include "panel/views/ViewEngine.h"

namespace ZQ::test {

inline VariantFast Int(int32_t value) { return VariantFast(value); }
inline VariantFast Bool(bool value) {
  VariantFast result;
  result.SetBool(value);
  return result;
}
inline VariantFast Double(double value) {
  VariantFast result;
  result.SetDouble(value);
  return result;
}
// The list's backing array ends with the calling expression, so the items are handed over here,
// while it is still alive. Calls may nest to build lists of lists, and an empty list gives a count
// of 0.
inline VariantFast ArrayOf(std::initializer_list<VariantFast> items) {
  VariantFast result;
  result.SetArray(std::data(items), uint32_t(items.size()));
  return result;
}
// Raw bytes in memory order: 0x20, 0x01, 0, 0 stands for the 32-bit little-endian number 288.
inline VariantFast Bytes(std::initializer_list<uint8_t> bytes) {
  VariantFast result;
  result.SetBuffer(std::data(bytes), uint32_t(bytes.size()));
  return result;
}

inline std::string Utf8(const WideString& text) { return ToUtf8(text); }

// One recorded SetParamValue call. The value is kept as a double whatever its type, which holds an
// int32 exactly; the type field tells an Int32 1 from a Double 1.0.
struct Write {
  int32_t id;
  VariantType type;
  double value;
};

class FakeEngine : public IViewEngine {
 public:
  ZQRESULT SetParamValue(const Descriptor& descriptor, const VariantFast& value) override {
    // Recorded before the connection is looked at, so a write that fails is in the list too.
    writes.push_back({descriptor.id, value.GetType(), value.GetDouble()});
    return connected ? 0 : E_FAIL;
  }
  ZQRESULT GetParamValue(const Descriptor& descriptor, VariantFast& out) override {
    const auto found = values.find(descriptor.id);
    if (found == values.end()) {
      // Emptied on failure, so a caller that ignores the result can't go on with an older value.
      out = VariantFast();
      return E_FAIL;
    }
    out = found->second;
    return 0;
  }
  // The list stays empty; a test steers the caller through the result alone.
  ZQRESULT GetDeviceList(Array<VariantBase>& out) override {
    out.SetCount(0);
    return deviceListResult;
  }
  ZQRESULT FindDevices(Array<VariantBase>& out) override {
    ++findCalls;
    out.SetCount(0);
    // The devices are filled in even when findResult is a failure, so a caller that skips the
    // result check would act on them and be noticed.
    for (int32_t id : present) {
      VariantBase device;
      device.SetInt32(id);
      out.Add(device);
    }
    return findResult;
  }
  void GetConnectedDeviceId(VariantBase& out) override {
    out.Clear();
    if (connectedId != 0) out.SetInt32(connectedId);
  }
  // Records the request only: connectedId stays as the test set it, so the next check sees the
  // same remembered device.
  ZQRESULT ConnectDevice(const VariantBase& deviceId, bool retry) override {
    connects.push_back({deviceId.GetInt32(), retry});
    return 0;
  }
  ZQRESULT SetDeviceSearchEnabled(bool on) override {
    searchEnabled = on;
    return 0;
  }
  int32_t GetFirstParamID() const override { return 0; }

  std::vector<Write> writes;
  std::map<int32_t, VariantFast> values;
  bool connected = true;
  ZQRESULT deviceListResult = 0;
  ZQRESULT findResult = 0;
  std::vector<int32_t> present;
  int32_t connectedId = 0;  // 0: none remembered
  std::vector<std::pair<int32_t, bool>> connects;
  int findCalls = 0;
  bool searchEnabled = false;
};

class FakeSelector : public ISelector {
 public:
  void SetItems(const std::vector<WideString>& texts) override {
    items.clear();
    for (const WideString& text : texts) items.push_back(Utf8(text));
    // Refilling drops the selection without calling onChosen, even when reportsProgrammaticChanges
    // is set.
    selected = -1;
    ++fills;
  }
  uint32_t GetItemCount() const override { return uint32_t(items.size()); }
  void Select(int32_t index) override {
    // Kept to report real changes only: selecting the current item again calls nothing.
    const int32_t was = selected;
    // Out of range means no selection: with two items, 1 is kept while 2 and -1 both give -1.
    selected = index >= 0 && uint32_t(index) < items.size() ? index : -1;
    // A widget that reports its programmatic changes as choices (as a combo box's selection
    // notification does), to show that nothing is written back all the same.
    if (reportsProgrammaticChanges && selected != was && selected >= 0 && onChosen) onChosen(selected);
  }
  int32_t GetSelected() const override { return selected; }
  void SetText(const WideString& value) override { text = Utf8(value); }
  void SetEnabled(bool value) override { enabled = value; }
  void SetVisible(bool value) override { visible = value; }
  // The user picks item `index`.
  void Choose(int32_t index) {
    // Set before the callback, so a handler that asks GetSelected sees the new choice. The index
    // isn't checked against the items.
    selected = index;
    if (onChosen) onChosen(index);
  }

  std::vector<std::string> items;
  int32_t selected = -1;
  std::string text;
  bool enabled = true;
  bool visible = true;
  int fills = 0;
  bool reportsProgrammaticChanges = false;
};

class FakeSlider : public IPositionSlider {
 public:
  void SetPositionCount(uint32_t value) override { count = value; }
  void SetPosition(uint32_t value) override { position = value; }
  // The user's drag: unlike SetPosition it calls onMoved. The position isn't limited to count.
  void Move(uint32_t value, bool final) {
    position = value;
    if (onMoved) onMoved(value, final);
  }
  uint32_t count = 0;
  uint32_t position = 0;
};

// The buffer-size model over fake widgets, recording its announcements.
struct BufferSizeBench {
  FakeSelector list;
  FakeSlider slider;
  bool powersOfTwo = true;
  std::string valueText;
  std::vector<uint32_t> announced;
  // Declared last, because members are built in order and the model gets pointers to the widgets
  // and callbacks that write the fields above; it is also destroyed first. The captured this ties
  // the model to this very object, so a copied bench would still drive the old one.
  BufferSizeModel model{BufferSizeParts{&list, &slider,
                                        [this](bool p) { powersOfTwo = p; },
                                        [this](const WideString& t) { valueText = Utf8(t); }}};
  BufferSizeBench() {
    model.onSizeChosen = [this](uint32_t size) { announced.push_back(size); };
  }
};

}  // namespace ZQ::test
