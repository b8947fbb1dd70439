/*
 * Tests LRegistryKey against a temporary registry store: how stored bytes become variants, how
 * sub-keys are listed and opened, which of the two views is read, and what a failure leaves
 * behind. The tests put data into the store and read it back through a key object, which stands
 * for a root, a path and a view flag and is closed again between calls. The last test writes its
 * values with the kernel routines and reads them through the 32-bit view, which ties the driver's
 * names and paths to those the panel uses.
 */
#include "zq/system/RegistryKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cadrel/driver/MidiPortNamePublisher.h"
#include "cadrel/engine/DeviceKeyName.h"
#include "platform/kernel/Registry.h"
#include "platform/registry/MachineState.h"
#include "tests/zq/system/SystemTestSupport.h"
#include "zq/base/StringArray.h"
#include "zq/base/VariantEx.h"

namespace ZQ {
namespace {

using registry::Root;
using registry::View;

constexpr char16_t kDriversKey[] = u"Software\\Halvern\\Audio\\Drivers";

std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + size);
}
// Gives the bytes in the host's order, two per unit. With terminated false the closing zero unit
// is left out, as registry string data may lack it.
std::vector<uint8_t> Utf16(std::u16string_view text, bool terminated = true) {
  std::u16string units(text);
  if (terminated) units.push_back(u'\0');
  return Bytes(units.data(), units.size() * sizeof(char16_t));
}
std::vector<uint8_t> Record(const VariantEx& value) {
  std::vector<uint8_t> bytes(value.GetSerializedSize());
  EXPECT_EQ(value.Serialize(bytes.data(), uint32_t(bytes.size())), int32_t(bytes.size()));
  return bytes;
}

// googletest builds a new fixture, and with it a new m_store, for each test.
class RegistryKeyTest : public ::testing::Test {
 protected:
  // The installer's role: keys and values written straight into the store.
  static void Write(View view, std::u16string_view path, std::u16string_view name, uint32_t type,
                    const std::vector<uint8_t>& data) {
    // CreateKey must succeed on a key that exists, since tests write several values under one
    // path. A failed ASSERT leaves Write alone and not the calling test, which then goes on.
    ASSERT_EQ(registry::MachineStore().CreateKey(Root::LocalMachine, path, view,
                                                 registry::CreateMode::AllComponents, nullptr),
              registry::Status::Ok);
    ASSERT_EQ(registry::MachineStore().SetValue(Root::LocalMachine, path, view, name, type, data),
              registry::Status::Ok);
  }

  registry::ScopedTemporaryStore m_store;
};

// A variant that shows whether a failed read touched it.
VariantEx Untouched() {
  // No case stores an Int32 of -77, so both the type and the number reveal a change.
  VariantEx v;
  v.SetInt32(-77);
  return v;
}

TEST_F(RegistryKeyTest, ValuesReadAsTheirTypeSays) {
  VariantEx int7;
  int7.SetInt32(7);
  std::vector<uint8_t> cutRecord = Record(int7);
  cutRecord.pop_back();
  std::vector<uint8_t> badType = Record(int7);
  badType[8] = 0x63;  // a type code no variant has
  // Read as a signed 32-bit number this would be -2; the expected text 4294967294 needs the top
  // bit to count as value.
  const uint32_t big = 0xFFFFFFFE;

  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> data;
    ZQRESULT result;
    VariantType expectedType;  // when the read succeeds
    std::string text;          // of a String, or the decimal value of a number
  };
  // Rows that expect E_FAIL leave the type and text empty, as the loop ends their checks before
  // using them. The REG_QWORD row shows that eight bytes of that type are refused rather than
  // returned as a number.
  const Case cases[] = {
      {"a DWORD above 0x7FFFFFFF is unsigned", REG_DWORD, Bytes(&big, 4), S_OK, VariantType::UInt32,
       "4294967294"},
      {"an empty string is an empty text", REG_SZ, Utf16(u""), S_OK, VariantType::String, ""},
      {"a string value without bytes is an empty text", REG_SZ, {}, S_OK, VariantType::String, ""},
      {"a string becomes UTF-8", REG_SZ, Utf16(u"Caf\u00e9"), S_OK, VariantType::String,
       "Caf\xC3\xA9"},
      {"text ends at the first zero", REG_SZ, Utf16(std::u16string_view(u"one\0two", 7)), S_OK,
       VariantType::String, "one"},
      {"an unterminated string ends with its data", REG_SZ, Utf16(u"abc", false), S_OK,
       VariantType::String, "abc"},
      {"an odd trailing byte is no unit", REG_SZ,
       [] {
         // Five bytes: two whole units for "ab" and half a unit, which must be dropped rather than
         // completed from beyond the data.
         std::vector<uint8_t> d = Utf16(u"ab", false);
         d.push_back('c');
         return d;
       }(),
       S_OK, VariantType::String, "ab"},
      {"an expandable string reads as it stands", REG_EXPAND_SZ, Utf16(u"%ProgramFiles%\\Panel"),
       S_OK, VariantType::String, "%ProgramFiles%\\Panel"},
      {"a serialized record", REG_BINARY, Record(int7), S_OK, VariantType::Int32, "7"},
      {"a cut record is refused", REG_BINARY, cutRecord, E_FAIL, {}, {}},
      {"an unknown type code is refused", REG_BINARY, badType, E_FAIL, {}, {}},
      {"bytes that are no record are refused",
       REG_QWORD,
       std::vector<uint8_t>(8, 0x11),
       E_FAIL,
       {},
       {}},
      {"an empty binary value is refused", REG_BINARY, {}, E_FAIL, {}, {}},
      {"a DWORD of three bytes is refused", REG_DWORD, {1, 2, 3}, E_FAIL, {}, {}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // A value name of its own for each row, Va for the first and Vn for the fourteenth, keeps one
    // row from reading what another wrote.
    const std::u16string name = u"V" + std::u16string(1, char16_t(u'a' + i));
    Write(View::Bits32, kDriversKey, name, c.type, c.data);
    ConstRCPtr<LRegistryKey> key = LRegistryKey::Create(2, kDriversKey, false);
    VariantEx out = Untouched();
    ASSERT_EQ(key->GetValue(name.c_str(), out), c.result);
    if (Failed(c.result)) {
      EXPECT_EQ(out.GetType(), VariantType::Int32);
      EXPECT_EQ(out.GetInt32(), -77);
      continue;
    }
    EXPECT_EQ(out.GetType(), c.expectedType);
    if (c.expectedType == VariantType::String) {
      EXPECT_EQ(std::string(out.GetString()), c.text);
    } else {
      EXPECT_EQ(std::to_string(out.GetUInt64()), c.text);
    }
  }
}

TEST_F(RegistryKeyTest, AMissingKeyValueOrRootFailsEverythingAndChangesNothing) {
  Write(View::Bits32, kDriversKey, u"Present", REG_SZ, Utf16(u"x"));
  struct Case {
    const char* what;
    int32_t root;
    const char16_t* path;
    const char16_t* value;
    // Sets the missing value apart from the other rows: its key exists, so listing sub-keys
    // succeeds while reading the value still fails.
    bool keyExists;
  };
  const Case cases[] = {
      {"root id 4", 4, kDriversKey, u"Present", false},
      {"root id -1", -1, kDriversKey, u"Present", false},
      {"a missing path", 2, u"Software\\Nobody", u"Present", false},
      {"a missing value", 2, kDriversKey, u"Absent", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Create hands back a usable object even for a bad root id or path; the failure appears in the
    // calls made on it.
    ConstRCPtr<LRegistryKey> key = LRegistryKey::Create(c.root, c.path, false);
    VariantEx out = Untouched();
    EXPECT_EQ(key->GetValue(c.value, out), E_FAIL);
    EXPECT_EQ(out.GetInt32(), -77);
    WideStringArray names;
    EXPECT_EQ(key->GetSubKeyNames(names), c.keyExists ? S_OK : E_FAIL);
    EXPECT_TRUE(key->OpenSubKey(u"Anything").IsNull());
    EXPECT_FALSE(key->IsOpen());
  }
  EXPECT_EQ(LRegistryKey::GetRootKey(2), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(LRegistryKey::GetRootKey(4), kInvalidRootKey);
}

TEST_F(RegistryKeyTest, SubKeysAreListedAndOpenedOnlyInTheirOwnSpelling) {
  const std::u16string base = std::u16string(kDriversKey);
  // Writing the sub-key also creates its parents, as CreateMode::AllComponents asks. {Device} is
  // written before Other, so the order checked below cannot be that of creation.
  Write(View::Bits32, base + u"\\{Device}", u"LastPath", REG_SZ, Utf16(u"\\\\?\\usb#1"));
  Write(View::Bits32, base + u"\\Other", u"X", REG_DWORD, {1, 0, 0, 0});

  ConstRCPtr<LRegistryKey> drivers = LRegistryKey::Create(2, kDriversKey, false);
  WideStringArray names;
  ASSERT_EQ(drivers->GetSubKeyNames(names), S_OK);
  ASSERT_EQ(names.GetCount(), 2u);
  // The registry's enumeration order: by upper-cased name, so "OTHER" before "{DEVICE}".
  EXPECT_EQ(names.GetAt(0), WideString(u"Other"));
  // In upper case O is 0x4F and the brace is 0x7B, so the brace sorts after the letters.
  EXPECT_EQ(names.GetAt(1), WideString(u"{Device}"));

  // The registry would open "OTHER"; the key list compares exactly.
  EXPECT_TRUE(drivers->OpenSubKey(u"OTHER").IsNull());
  ConstRCPtr<LRegistryKey> device = drivers->OpenSubKey(u"{Device}");
  ASSERT_FALSE(device.IsNull());
  EXPECT_EQ(device->GetPath(), WideString((base + u"\\{Device}").c_str()));
  // The child takes the view flag of its parent; otherwise the read of LastPath would look in the
  // other view.
  EXPECT_FALSE(device->IsView64());
  VariantEx path;
  ASSERT_EQ(device->GetValue(u"LastPath", path), S_OK);
  EXPECT_STREQ(path.GetString(), "\\\\?\\usb#1");

  // A key at the root names its sub-keys without a leading separator.
  ConstRCPtr<LRegistryKey> root = LRegistryKey::Create(2, u"", false);
  ConstRCPtr<LRegistryKey> software = root->OpenSubKey(u"Software");
  ASSERT_FALSE(software.IsNull());
  EXPECT_EQ(software->GetPath(), WideString(u"Software"));

  // A key without sub-keys lists none and succeeds.
  ASSERT_EQ(device->GetSubKeyNames(names), S_OK);
  // The array still held two names from the first listing, so a count of 0 shows that the call
  // replaces its contents.
  EXPECT_EQ(names.GetCount(), 0u);
}

TEST_F(RegistryKeyTest, TheFlagChoosesBetweenTheProgramsViewAndTheNativeOne) {
  // The same path and name hold a different text in each view, so a read reveals the view it came
  // from.
  Write(View::Bits32, kDriversKey, u"Where", REG_SZ, Utf16(u"32-bit view"));
  Write(View::Bits64, kDriversKey, u"Where", REG_SZ, Utf16(u"64-bit view"));
  VariantEx own;
  VariantEx native;
  ASSERT_EQ(LRegistryKey::Create(2, kDriversKey, false)->GetValue(u"Where", own), S_OK);
  ASSERT_EQ(LRegistryKey::Create(2, kDriversKey, true)->GetValue(u"Where", native), S_OK);
  EXPECT_STREQ(own.GetString(), "32-bit view");
  EXPECT_STREQ(native.GetString(), "64-bit view");
}

TEST_F(RegistryKeyTest, TheKeyIsClosedBetweenCallsSoADeletedKeyFailsCleanly) {
  Write(View::Bits32, kDriversKey, u"N", REG_DWORD, {5, 0, 0, 0});
  // The same object serves both reads, so the second must look the key up again and find it gone.
  ConstRCPtr<LRegistryKey> key = LRegistryKey::Create(2, kDriversKey, false);
  VariantEx out;
  ASSERT_EQ(key->GetValue(u"N", out), S_OK);
  EXPECT_FALSE(key->IsOpen());
  // Another process removes the key between two calls.
  ASSERT_EQ(registry::MachineStore().DeleteKey(Root::LocalMachine, kDriversKey, View::Bits32, true),
            registry::Status::Ok);
  EXPECT_EQ(key->GetValue(u"N", out), E_FAIL);
  EXPECT_EQ(out.GetUInt32(), 5u);
}

TEST_F(RegistryKeyTest, PortNamesTheDriverPublishesAreReadByThePanel) {
  // The installer made the driver-identifier key; the driver adds the device's key below it
  // with the kernel's registry routines, as its port-name publisher does.
  ASSERT_EQ(registry::MachineStore().CreateKey(Root::LocalMachine,
                                               u"Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\"
                                               u"{c0a31541-e0d5-422e-8f10-3d81b522eab1}",
                                               View::Bits64, registry::CreateMode::AllComponents,
                                               nullptr),
            registry::Status::Ok);
  char16_t deviceKey[cadrel::kDeviceKeyNameCapacity];
  // The result is used twice, in the kernel path and in OpenSubKey, which compares names exactly,
  // so both sides need the same spelling.
  ASSERT_EQ(cadrel::FormatDeviceKeyName(0x1F3C, 0x0A27, deviceKey, std::size(deviceKey)),
            STATUS_SUCCESS);
  const std::u16string kernelPath =
      std::u16string(cadrel::kDriverIdentifierKeyPath) + u"\\" + deviceKey;
  {
    // The block ends the life of the kernel key object before the panel's side reads.
    // KEY_SET_VALUE suffices, as values are written here and none read.
    kernel::ScopedKey key;
    ASSERT_EQ(kernel::CreateKey(key.Receive(), KEY_SET_VALUE, kernelPath), STATUS_SUCCESS);
    const uint32_t count = 1;
    ASSERT_EQ(kernel::SetValueKey(key.Get(), u"MidiRenderPortCount", REG_DWORD, &count, 4),
              STATUS_SUCCESS);
    const char16_t name[] = u"ZAVRO GO + MIDI";
    // The size includes the terminating zero: 15 characters and the zero make 16 units, or 32
    // bytes.
    ASSERT_EQ(kernel::SetValueKey(key.Get(), u"RenderPort0", REG_SZ, name, sizeof name),
              STATUS_SUCCESS);
  }

  // The panel, a 32-bit program, reads the installer's path in its own view.
  ConstRCPtr<LRegistryKey> driver = LRegistryKey::Create(
      LRegistryKey::kLocalMachine,
      u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}", false);
  // The panel's path lacks Wow6432Node because the 32-bit view redirects Software there; it
  // reaches the key created above through the 64-bit view.
  ConstRCPtr<LRegistryKey> device = driver->OpenSubKey(deviceKey);
  ASSERT_FALSE(device.IsNull());
  VariantEx count;
  VariantEx name;
  ASSERT_EQ(device->GetValue(u"MidiRenderPortCount", count), S_OK);
  ASSERT_EQ(device->GetValue(u"RenderPort0", name), S_OK);
  EXPECT_EQ(count.GetType(), VariantType::UInt32);
  EXPECT_EQ(count.GetUInt32(), 1u);
  EXPECT_STREQ(name.GetString(), "ZAVRO GO + MIDI");
}

}  // namespace
}  // namespace ZQ
