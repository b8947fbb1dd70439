/*
 * Checks the kernel registry calls from two sides: through key handles, as a driver uses them, and
 * through the machine store and its registry.reg file, where the same keys and values must turn
 * up. The fixture puts the installer's key into a temporary store first, because CreateKey adds no
 * more than the last component of a path. The tests then create the device key below it and write
 * or query values. Some also delete the key, damage the file, make an allocation fail or raise the
 * IRQL to see which status comes back. After a test the number of live handle blocks in the pool
 * must be what it was at the start.
 */
#include "platform/kernel/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Verifier.h"
#include "platform/registry/MachineState.h"

namespace kernel {
namespace {

using registry::Root;
using registry::View;

// Has to be the tag that key handles are allocated under. The leak check and the injected
// allocation failure both select blocks by it, so with a different tag the leak check would
// compare unrelated counts and pass.
constexpr PoolTag kKeyTag = MakePoolTag("RgKy");
constexpr ACCESS_MASK kGenericRead = 0x80000000;
// The installer's key and the per-device key below it that the driver creates.
constexpr std::u16string_view kDriversKey =
    u"Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}";
// Names the key below kDriversKey as a kernel path: \Registry\Machine takes the place of
// Root::LocalMachine. Wow6432Node is spelled out, so a change to one of the two constants has to
// be made in the other too.
constexpr std::u16string_view kDeviceKey =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\"
    u"{c0a31541-e0d5-422e-8f10-3d81b522eab1}\\0102030434120000CDAB0000DECAFBAD";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // AllComponents builds the whole chain of parents in one call, which the kernel CreateKey
    // refuses to do. The device key itself is left out, so that tests can see it being created.
    ASSERT_EQ(registry::MachineStore().CreateKey(Root::LocalMachine, kDriversKey, View::Bits64,
                                                 registry::CreateMode::AllComponents, nullptr),
              registry::Status::Ok);
    // A baseline rather than an assumed zero, so blocks that were alive before the test do not
    // count against it.
    m_liveHandles = GetPoolTagStats(kKeyTag).liveBlocks;
  }
  // ScopedKey objects are locals of the test body and are gone by now, so a surplus block here
  // means a handle that was not closed.
  void TearDown() override { EXPECT_EQ(GetPoolTagStats(kKeyTag).liveBlocks, m_liveHandles); }

  // As a member it is in place before SetUp writes to the machine store and stays until after
  // TearDown, so keys created by one test do not show up in the next.
  registry::ScopedTemporaryStore m_scope;
  size_t m_liveHandles = 0;
};

TEST_F(RegistryTest, CreateKeyCreatesOnlyTheLastComponent) {
  // Three components are missing here: the device key, Instances and 0. The call has to fail as a
  // whole, and the OpenKey after it shows that not even the first of the three was left behind.
  std::u16string deeper = std::u16string(kDeviceKey) + u"\\Instances\\0";
  ScopedKey key;
  uint32_t disposition = 0;
  EXPECT_EQ(CreateKey(key.Receive(), KEY_SET_VALUE, deeper, REG_OPTION_NON_VOLATILE, &disposition),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(key.Get(), nullptr);
  EXPECT_EQ(OpenKey(key.Receive(), KEY_READ, kDeviceKey), STATUS_OBJECT_NAME_NOT_FOUND);

  ASSERT_EQ(
      CreateKey(key.Receive(), KEY_SET_VALUE, kDeviceKey, REG_OPTION_NON_VOLATILE, &disposition),
      STATUS_SUCCESS);
  EXPECT_NE(key.Get(), nullptr);
  EXPECT_EQ(disposition, uint32_t(REG_CREATED_NEW_KEY));
  EXPECT_EQ(GetPoolTagStats(kKeyTag).liveBlocks, m_liveHandles + 1);  // a handle is a record
  // Kernel paths ignore letter case like every other name.
  std::u16string upper(kDeviceKey);
  // Folds the complete path, the \Registry\Machine prefix included, so the match cannot depend on
  // the case of any component.
  for (char16_t& c : upper) c = registry::FoldUnit(c);
  // Receive is called while key still holds the handle from the first creation. If that one were
  // not closed, the count in TearDown would be one too high.
  ASSERT_EQ(CreateKey(key.Receive(), KEY_SET_VALUE, upper, REG_OPTION_NON_VOLATILE, &disposition),
            STATUS_SUCCESS);
  EXPECT_EQ(disposition, uint32_t(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(OpenKey(key.Receive(), KEY_READ, kDeviceKey), STATUS_SUCCESS);

  struct BadPath {
    const char* what;
    std::u16string_view path;
    NTSTATUS expected;
  };
  // A path that breaks the syntax gives STATUS_OBJECT_NAME_INVALID, while a well-formed one that
  // leads to no known root gives STATUS_OBJECT_NAME_NOT_FOUND.
  const BadPath badPaths[] = {
      {"relative path", u"Registry\\Machine\\Software", STATUS_OBJECT_NAME_INVALID},
      {"outside the registry", u"\\Device\\Software", STATUS_OBJECT_NAME_NOT_FOUND},
      {"unknown hive", u"\\Registry\\Nowhere\\Software", STATUS_OBJECT_NAME_NOT_FOUND},
      {"trailing backslash", u"\\Registry\\Machine\\", STATUS_OBJECT_NAME_INVALID},
      {"empty component", u"\\Registry\\Machine\\Software\\\\X", STATUS_OBJECT_NAME_INVALID},
  };
  for (const BadPath& bad : badPaths) {
    SCOPED_TRACE(bad.what);
    EXPECT_EQ(CreateKey(key.Receive(), KEY_SET_VALUE, bad.path), bad.expected);
    // Before the first round key held an open handle, so null also shows that a failed call leaves
    // no stale handle in it.
    EXPECT_EQ(key.Get(), nullptr);
  }
  EXPECT_EQ(CreateKey(key.Receive(), KEY_SET_VALUE, kDeviceKey, /*volatile*/ 1),
            STATUS_INVALID_PARAMETER);
}

// What the driver writes under the installer's key is what a 32-bit user-mode client reads
// through the Software key, and what the registry file shows.
TEST_F(RegistryTest, DriverValuesReachTheSharedStoreAndItsFile) {
  ScopedKey key;
  ASSERT_EQ(CreateKey(key.Receive(), KEY_SET_VALUE, kDeviceKey), STATUS_SUCCESS);
  uint32_t count = 1;
  ASSERT_EQ(SetValueKey(key.Get(), u"MidiRenderPortCount", REG_DWORD, &count, sizeof count),
            STATUS_SUCCESS);
  const char16_t name[] = u"ZAVRO GO +";
  // sizeof counts the terminating NUL: 10 characters and the NUL make 22 bytes. The store must
  // return that size, while the file shows the text without the NUL.
  ASSERT_EQ(SetValueKey(key.Get(), u"RenderPort0", REG_SZ, name, sizeof name), STATUS_SUCCESS);

  registry::Value value;
  // The path has no Wow6432Node; the 32-bit view supplies it. That this finds the driver's value
  // proves both sides meet in one key.
  ASSERT_EQ(registry::MachineStore().GetValue(
                Root::LocalMachine,
                u"Software\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}\\"
                u"0102030434120000CDAB0000DECAFBAD",
                View::Bits32, u"RenderPort0", &value),
            registry::Status::Ok);
  EXPECT_EQ(value.type, REG_SZ);
  EXPECT_EQ(value.data.size(), sizeof name);

  // The handle is still open at this point, so the values must have been written to the file by
  // the time SetValueKey returned, not when the key is closed.
  std::ifstream file(m_scope.Folder() + "/registry.reg");
  std::stringstream text;
  text << file.rdbuf();
  // The search text starts at the last component of the section header, so the match does not
  // depend on how the parents are written. It does require the two values to follow directly, in
  // the order they were set.
  EXPECT_NE(text.str().find("\\0102030434120000CDAB0000DECAFBAD]\n"
                            "\"MidiRenderPortCount\"=dword:00000001\n"
                            "\"RenderPort0\"=\"ZAVRO GO +\"\n"),
            std::string::npos)
      << text.str();
}

TEST_F(RegistryTest, QueryValueChecksTheCallersBufferAndReportsTheType) {
  ScopedKey writer;
  ASSERT_EQ(CreateKey(writer.Receive(), KEY_ALL_ACCESS, kDeviceKey), STATUS_SUCCESS);
  const char16_t text[] = u"ZAVRO GO +";  // 22 bytes with its NUL
  uint32_t delay = 7;
  // The same four bytes as a little-endian DWORD of 7, so only the stored type can tell this value
  // from CallbackDelay.01.
  const uint8_t blob[4] = {7, 0, 0, 0};
  ASSERT_EQ(SetValueKey(writer.Get(), u"Name", REG_SZ, text, sizeof text), STATUS_SUCCESS);
  ASSERT_EQ(SetValueKey(writer.Get(), u"CallbackDelay.01", REG_DWORD, &delay, 4), STATUS_SUCCESS);
  ASSERT_EQ(SetValueKey(writer.Get(), u"Blob", REG_BINARY, blob, 4), STATUS_SUCCESS);
  ASSERT_EQ(SetValueKey(writer.Get(), u"Empty", REG_BINARY, nullptr, 0), STATUS_SUCCESS);
  ScopedKey key;
  ASSERT_EQ(OpenKey(key.Receive(), KEY_READ, kDeviceKey), STATUS_SUCCESS);

  struct Case {
    const char* what;
    std::u16string_view name;
    uint32_t length;
    NTSTATUS status;
    // The 12 fixed bytes plus the data, such as 12 + 22 = 34 for Name. It is reported even when
    // the buffer is too small, so that a caller can allocate that much and ask again.
    uint32_t resultLength;
    bool headerWritten;
    uint32_t type;
    uint32_t dataLength;
  };
  // Name has two thresholds. Below 12 bytes nothing is written and the status is
  // STATUS_BUFFER_TOO_SMALL; from 12 to 33 the header is filled in and the status is
  // STATUS_BUFFER_OVERFLOW; from 34 on the data is there too.
  const Case cases[] = {
      {"no buffer", u"Name", 0, STATUS_BUFFER_TOO_SMALL, 34, false, 0, 0},
      {"less than the fixed part", u"Name", 11, STATUS_BUFFER_TOO_SMALL, 34, false, 0, 0},
      {"fixed part only", u"Name", 12, STATUS_BUFFER_OVERFLOW, 34, true, REG_SZ, 22},
      {"one byte short", u"Name", 33, STATUS_BUFFER_OVERFLOW, 34, true, REG_SZ, 22},
      {"exact size", u"Name", 34, STATUS_SUCCESS, 34, true, REG_SZ, 22},
      {"more than needed", u"Name", 64, STATUS_SUCCESS, 34, true, REG_SZ, 22},
      {"dword", u"callbackdelay.01", 16, STATUS_SUCCESS, 16, true, REG_DWORD, 4},
      {"binary of dword size keeps its type", u"Blob", 16, STATUS_SUCCESS, 16, true, REG_BINARY, 4},
      {"no data", u"Empty", 12, STATUS_SUCCESS, 12, true, REG_BINARY, 0},
      {"missing value", u"Missing", 64, STATUS_OBJECT_NAME_NOT_FOUND, 0xEEEEEEEE, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer is 64 bytes whatever length the call is told, so a write beyond the stated length
    // lands in the 0xCC fill and can be seen.
    std::vector<uint8_t> buffer(64, 0xCC);
    // A marker that no real answer gives: for a missing value the call must leave the caller's
    // variable alone, and the table expects the marker back.
    uint32_t resultLength = 0xEEEEEEEE;
    EXPECT_EQ(QueryValueKey(key.Get(), c.name, KeyValuePartialInformation,
                            c.length == 0 ? nullptr : buffer.data(), c.length, &resultLength),
              c.status);
    EXPECT_EQ(resultLength, c.resultLength);
    KEY_VALUE_PARTIAL_INFORMATION header;
    // Takes out just the three 32-bit fields of the fixed part. When no header was written this
    // copies fill bytes, which the branch below never looks at.
    memcpy(&header, buffer.data(), 12);
    if (!c.headerWritten) {
      EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xCC));
      continue;
    }
    EXPECT_EQ(header.TitleIndex, 0u);
    EXPECT_EQ(header.Type, c.type);
    EXPECT_EQ(header.DataLength, c.dataLength);
    if (c.status == STATUS_SUCCESS) {
      // For Name this is byte 34, the first one after the 22 bytes of data.
      EXPECT_EQ(buffer[12 + c.dataLength], 0xCC) << "wrote past the data";
    } else {
      // Data is copied whole or not at all: with a length of 33 there is room for 21 of the 22
      // bytes, yet not one may be written.
      EXPECT_EQ(buffer[12], 0xCC) << "data copied although it did not fit";
    }
  }
  uint8_t answer[64];
  uint32_t resultLength = 0;
  ASSERT_EQ(QueryValueKey(key.Get(), u"Name", KeyValuePartialInformation, answer, sizeof answer,
                          &resultLength),
            STATUS_SUCCESS);
  EXPECT_EQ(memcmp(answer + 12, text, sizeof text), 0);
  EXPECT_EQ(QueryValueKey(key.Get(), u"Name", KeyValueFullInformation, answer, sizeof answer,
                          &resultLength),
            STATUS_INVALID_PARAMETER);
}

TEST_F(RegistryTest, HandlesEnforceTheirAccessAndOutliveTheirKey) {
  ScopedKey writeOnly, readOnly, generic;
  ASSERT_EQ(CreateKey(writeOnly.Receive(), KEY_SET_VALUE, kDeviceKey), STATUS_SUCCESS);
  ASSERT_EQ(OpenKey(readOnly.Receive(), KEY_READ, kDeviceKey), STATUS_SUCCESS);
  ASSERT_EQ(OpenKey(generic.Receive(), kGenericRead, kDeviceKey), STATUS_SUCCESS);
  uint32_t value = 3;
  uint8_t answer[16];
  uint32_t resultLength = 0;
  // Denied by the access the handle was opened with, not by the key: the same write through
  // writeOnly succeeds on the next line.
  EXPECT_EQ(SetValueKey(readOnly.Get(), u"v", REG_DWORD, &value, 4), STATUS_ACCESS_DENIED);
  EXPECT_EQ(SetValueKey(writeOnly.Get(), u"v", REG_DWORD, &value, 4), STATUS_SUCCESS);
  EXPECT_EQ(QueryValueKey(writeOnly.Get(), u"v", KeyValuePartialInformation, answer, sizeof answer,
                          &resultLength),
            STATUS_ACCESS_DENIED);
  EXPECT_EQ(QueryValueKey(generic.Get(), u"v", KeyValuePartialInformation, answer, sizeof answer,
                          &resultLength),
            STATUS_SUCCESS);

  // Another process deletes the key while the handles are open.
  ASSERT_EQ(registry::MachineStore().DeleteKey(Root::LocalMachine, kDriversKey, View::Bits64, true),
            registry::Status::Ok);
  // The key's parent was deleted together with what lies below it. Each handle is used here for an
  // operation its access permits, so STATUS_ACCESS_DENIED cannot hide the answer about the deleted
  // key. TearDown then confirms that closing such handles still frees their blocks.
  EXPECT_EQ(QueryValueKey(readOnly.Get(), u"v", KeyValuePartialInformation, answer, sizeof answer,
                          &resultLength),
            STATUS_KEY_DELETED);
  EXPECT_EQ(SetValueKey(writeOnly.Get(), u"v", REG_DWORD, &value, 4), STATUS_KEY_DELETED);
  EXPECT_EQ(CloseKey(nullptr), STATUS_INVALID_HANDLE);
}

TEST_F(RegistryTest, OutOfPoolCreatesNothing) {
  // Makes the first allocation under the handle tag fail, which is the one CreateKey needs for its
  // handle.
  FailNthAllocation(kKeyTag, 1);
  ScopedKey key;
  EXPECT_EQ(CreateKey(key.Receive(), KEY_SET_VALUE, kDeviceKey), STATUS_INSUFFICIENT_RESOURCES);
  ClearPoolFaults();
  EXPECT_EQ(key.Get(), nullptr);
  // The failed call must not leave a key in the store for which the caller never got a handle. The
  // fault is cleared first so that this status speaks of the key and not of the pool.
  EXPECT_EQ(OpenKey(key.Receive(), KEY_READ, kDeviceKey), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryTest, EveryCallAtDispatchLevelIsAViolation) {
  ScopedKey key;
  ASSERT_EQ(CreateKey(key.Receive(), KEY_ALL_ACCESS, kDeviceKey), STATUS_SUCCESS);
  // A bare handle, because the test closes it itself at dispatch level; a ScopedKey would close it
  // a second time.
  KeyHandle raw = nullptr;
  ASSERT_EQ(OpenKey(&raw, KEY_READ, kDeviceKey), STATUS_SUCCESS);
  uint32_t value = 1;
  uint8_t answer[16];
  uint32_t resultLength = 0;

  ScopedViolationCapture capture;
  {
    ScopedDispatchLevel dispatch;
    KeyHandle other = nullptr;
    EXPECT_EQ(CreateKey(&other, KEY_SET_VALUE, std::u16string(kDeviceKey) + u"\\Sub"),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(OpenKey(&other, KEY_READ, kDeviceKey), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(SetValueKey(key.Get(), u"v", REG_DWORD, &value, 4), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(QueryValueKey(key.Get(), u"v", KeyValuePartialInformation, answer, sizeof answer,
                            &resultLength),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(WriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kDeviceKey, u"v", REG_DWORD, &value, 4),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(CloseKey(raw), STATUS_SUCCESS);  // reported, but the handle does not leak
  }
  // One violation for each of the six calls in the block. CloseKey came last, so the latest text
  // has to name it.
  EXPECT_EQ(capture.Count(Violation::IrqlTooHigh), 6u);
  EXPECT_NE(std::string(capture.LastText()).find("CloseKey"), std::string::npos);
  uint32_t type = 0;
  size_t size = 0;
  // Both SetValueKey and WriteRegistryValue tried to write v, so its absence shows that a refused
  // call changes nothing.
  EXPECT_EQ(
      registry::MachineStore().QueryValue(
          Root::LocalMachine, std::u16string(kDriversKey) + u"\\0102030434120000CDAB0000DECAFBAD",
          View::Bits64, u"v", &type, {}, &size),
      registry::Status::ValueNotFound);
}

TEST_F(RegistryTest, WriteRegistryValueIsRelativeToTheWellKnownKeys) {
  // Only the parent is prepared. {GUID-1} is left for WriteRegistryValue to create, which it can
  // do because that is the last component.
  ASSERT_EQ(registry::MachineStore().CreateKey(
                Root::LocalMachine, u"System\\CurrentControlSet\\Control\\MediaCategories",
                View::Bits64, registry::CreateMode::AllComponents, nullptr),
            registry::Status::Ok);
  const char16_t name[] = u"Line 1/2";
  uint32_t zero = 0;
  EXPECT_EQ(WriteRegistryValue(RTL_REGISTRY_CONTROL, u"\\MediaCategories\\{GUID-1}", u"Name",
                               REG_SZ, name, sizeof name),
            STATUS_SUCCESS);
  // Without the leading backslash this must reach the same key as the call before; the two values
  // listed together below prove it.
  EXPECT_EQ(WriteRegistryValue(RTL_REGISTRY_CONTROL, u"MediaCategories\\{GUID-1}", u"Display",
                               REG_DWORD, &zero, 4),
            STATUS_SUCCESS);
  std::vector<registry::Value> values;
  ASSERT_EQ(
      registry::MachineStore().EnumValues(
          Root::LocalMachine, u"System\\CurrentControlSet\\Control\\MediaCategories\\{GUID-1}",
          View::Bits64, &values),
      registry::Status::Ok);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, u"Name");
  EXPECT_EQ(values[1].name, u"Display");
  // Missing does not exist and is not the last component, so it is not created on the way.
  EXPECT_EQ(
      WriteRegistryValue(RTL_REGISTRY_SERVICES, u"Missing\\Cadrel", u"v", REG_DWORD, &zero, 4),
      STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(WriteRegistryValue(99, u"x", u"v", REG_DWORD, &zero, 4), STATUS_INVALID_PARAMETER);
}

// A driver sees when its value did not reach the file: the registry file in another format
// refuses the change, and a file that cannot be read fails it.
TEST_F(RegistryTest, AChangeTheFileDidNotTakeFailsTheCall) {
  const std::string path = m_scope.Folder() + "/registry.reg";
  uint32_t one = 1;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; that is why the path
    // is passed in.
    void (*damage)(const std::string& path);
    NTSTATUS expected;
  };
  const Case cases[] = {
      {"another format", [](const std::string& path) { std::ofstream(path) << "REGEDIT4\n"; },
       STATUS_REGISTRY_CORRUPT},
      {"not a file",
       [](const std::string& path) {
         // The file has to go first, since a directory cannot be created where a file of that name
         // exists.
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       },
       STATUS_REGISTRY_IO_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedKey key;
    // Runs while the file is still good, so the damage is met by SetValueKey alone. In the second
    // round the key already exists and is just opened.
    ASSERT_EQ(CreateKey(key.Receive(), KEY_SET_VALUE, kDeviceKey), STATUS_SUCCESS);
    std::stringstream good;
    good << std::ifstream(path).rdbuf();
    c.damage(path);
    EXPECT_EQ(SetValueKey(key.Get(), u"v", REG_DWORD, &one, sizeof one), c.expected);
    // remove_all copes with both kinds of damage, a file or a directory. Writing the saved text
    // back lets the next round's CreateKey find a readable store.
    std::filesystem::remove_all(path);
    std::ofstream(path) << good.str();
  }
}

}  // namespace
}  // namespace kernel
