// TrellinkInterfaceTest.cpp: both builds of the library binding against the real library and
// its copy without QORI_GetDeviceInfo: loading by path and beside the executable, missing
// files and exports, the last binding's QORI_ReleaseAll and unload, the one-entry request.
#include "devicecontrol/TrellinkInterface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "trellink/TrellinkTestControl.h"
#include "zq/base/VariantRecord.h"

namespace ZQ {
namespace {

namespace fs = std::filesystem;

// These tests run the same checks over the wide and narrow builds of the binding, loading shared
// libraries by path or by a null path. What the library did is seen from outside: an observer
// installed through a test export logs calls by name, another export hands back the last request,
// and module handle lookups show whether the library is still loaded. The binding count and the
// executable path override reach beyond a single binding, so tests compare counts with a starting
// value and work in a fixed order.
const char kLibrary[] = TRELLINK_LIBRARY_PATH;
const char kWithoutDeviceInfo[] = TRELLINK_WITHOUT_DEVICE_INFO_PATH;

// The calls the library saw, across loads and unloads.
struct CallLog {
  // Guards calls; the observer callback and both counting methods take it.
  std::mutex lock;
  std::vector<std::string> calls;

  // A static function can be handed over as a plain function pointer, so the log itself travels in
  // context.
  static void Observe(void* context, const char* function) {
    auto* log = static_cast<CallLog*>(context);
    std::lock_guard<std::mutex> guard(log->lock);
    log->calls.push_back(function);
  }
  size_t Count(const std::string& function) {
    std::lock_guard<std::mutex> guard(lock);
    return size_t(std::count(calls.begin(), calls.end(), function));
  }
  size_t Total() {
    std::lock_guard<std::mutex> guard(lock);
    return calls.size();
  }
};

// Watches the library at `path` while it is loaded (without a reference of its own).
void Observe(const char* path, CallLog& log) {
  // The library must already be loaded by a binding, otherwise the lookup gives null and the
  // assertion ends this helper, though not the test that called it.
  win32::ModuleHandle module = win32::GetModuleHandleA(path);
  ASSERT_NE(module, nullptr) << path;
  auto setObserver =
      reinterpret_cast<decltype(&TrellinkTest_SetObserver)>(win32::GetProcAddress(module, kTrellinkTestSetObserver));
  ASSERT_NE(setObserver, nullptr);
  // The library keeps a pointer to the log, so the log has to outlive the loaded library,
  // including the calls made while it is being released.
  setObserver(&CallLog::Observe, &log);
}

// Widens or copies character by character, without any decoding, which is right for ASCII only.
template <class Char>
std::basic_string<Char> PathOf(const std::string& path) {
  return std::basic_string<Char>(path.begin(), path.end());  // the test paths are ASCII
}

// A device id of the library's shape (32 bytes); no such device is attached.
template <class DeviceId>
DeviceId SomeDevice() {
  DeviceId device;
  // The bytes after the first four are zero, as the initializer leaves them.
  uint8_t bytes[kQoriDeviceIdValueBytes] = {1, 2, 3, 4};
  device.SetBuffer(bytes, sizeof bytes);
  return device;
}

template <class Build>
class TrellinkInterfaceTest : public testing::Test {
 protected:
  using Binding = TrellinkInterfaceT<Build>;
  using Char = typename Build::Char;

  static std::unique_ptr<Binding> Load(const std::string& path) {
    // A named string keeps the characters alive while the constructor reads them through c_str().
    const std::basic_string<Char> text = PathOf<Char>(path);
    return std::make_unique<Binding>(text.c_str());
  }
};

using Builds = testing::Types<TrellinkWideBuild, TrellinkNarrowBuild>;
// Each TYPED_TEST below runs once per build, with TypeParam as the build.
TYPED_TEST_SUITE(TrellinkInterfaceTest, Builds);

TYPED_TEST(TrellinkInterfaceTest, MissingFileLeavesAUsableBindingThatAnswersMinusOne) {
  auto binding = this->Load("/nonexistent/folder/Trellink.so");
  EXPECT_FALSE(binding->IsLoaded());
  VariantBase devices;
  EXPECT_EQ(binding->FindDevices(nullptr, 0, devices), kTrellinkMissing);
  const auto device = SomeDevice<typename TypeParam::DeviceId>();
  // This call answers with a bool, so a missing library shows as not connected instead of as a
  // status code.
  EXPECT_FALSE(binding->IsDeviceConnected(device, true, 500));
  DeviceInfo info{};
  EXPECT_EQ(binding->GetDeviceInfo(device, info, false), kTrellinkMissing);
  EXPECT_EQ(binding->RequestParamValuesFromArray(device, {7, {}}), kTrellinkMissing);
}

TYPED_TEST(TrellinkInterfaceTest, MissingExportFailsThatCallOnly) {
  const auto device = SomeDevice<typename TypeParam::DeviceId>();
  struct Case {
    const char* path;
    int32_t deviceInfo;
  };
  // Both copies go through the same calls and differ only in the expected GetDeviceInfo result,
  // which shows that one absent export does not disable the others.
  for (const Case& c : {Case{kLibrary, kQoriOk}, Case{kWithoutDeviceInfo, kTrellinkMissing}}) {
    SCOPED_TRACE(c.path);
    auto binding = this->Load(c.path);
    ASSERT_TRUE(binding->IsLoaded());
    DeviceInfo info{};
    EXPECT_EQ(binding->GetDeviceInfo(device, info, false), c.deviceInfo);
    VariantBase devices;
    EXPECT_EQ(binding->FindDevices(nullptr, 0, devices), kQoriOk);
    EXPECT_EQ(devices.GetType(), VariantType::Array);
    typename TypeParam::Value value;
    EXPECT_EQ(binding->GetParamValue(device, {kQoriParamInterfaceVersion, {}}, value), kQoriOk);
    EXPECT_EQ(value.GetType(), VariantType::UInt32);
    EXPECT_EQ(value.GetUInt32(), 1u);
    EXPECT_EQ(binding->GetLocalNetworkDeviceInfo(nullptr, nullptr, nullptr), kQoriNotImplemented);
  }
}

TYPED_TEST(TrellinkInterfaceTest, LastBindingReleasesAllOnceAndUnloads) {
  for (const char* path : {kLibrary, kWithoutDeviceInfo}) {
    SCOPED_TRACE(path);
    // Counts are compared with this starting value, so bindings alive elsewhere in the process
    // would not upset the test.
    const int32_t before = GetTrellinkBindingCount();
    // Declared before the bindings, so it is destroyed after them.
    CallLog log;
    auto first = this->Load(path);
    auto second = this->Load(path);
    EXPECT_EQ(GetTrellinkBindingCount(), before + 2);
    // Installed after both loads, so the log holds only what happens from here on, which is the
    // teardown.
    Observe(path, log);

    first.reset();
    EXPECT_EQ(log.Total(), 0u) << "the first binding to go calls nothing";
    EXPECT_NE(win32::GetModuleHandleA(path), nullptr) << "the second still holds the library";

    second.reset();
    EXPECT_EQ(log.Count("QORI_ReleaseAll"), 1u);
    // With one QORI_ReleaseAll counted, a total of one means that nothing else was called.
    EXPECT_EQ(log.Total(), 1u);
    EXPECT_EQ(win32::GetModuleHandleA(path), nullptr) << "unloaded with the last binding";
    EXPECT_EQ(GetTrellinkBindingCount(), before);
  }
}

TYPED_TEST(TrellinkInterfaceTest, NullPathLoadsTheLibraryBesideTheExecutable) {
  // The test program has a copy of the library in its own folder.
  {
    TrellinkInterfaceT<TypeParam> binding(nullptr);
    ASSERT_TRUE(binding.IsLoaded());
    // One character more than the longest path, for the terminating null.
    char path[win32::kMaxPath + 1];
    win32::GetModuleFileNameA(binding.GetModule(), path, sizeof path);
    char executable[win32::kMaxPath + 1];
    win32::GetModuleFileNameA(nullptr, executable, sizeof executable);
    EXPECT_EQ(fs::path(path), fs::path(executable).parent_path() / kTrellinkLibraryName);
  }

  // An executable named with the platform's separators, elsewhere.
  const fs::path folder = fs::temp_directory_path() / ("trellink-beside-" + std::to_string(getpid()));
  fs::create_directories(folder / "App");
  fs::copy_file(kLibrary, folder / "App" / kTrellinkLibraryName, fs::copy_options::overwrite_existing);
  std::string executable = (folder / "App" / "prog.exe").string();
  // The binding has to find the folder in a path with backslashes, while the copy was made with
  // the host's own separators.
  std::replace(executable.begin(), executable.end(), '/', '\\');
  win32::SetExecutablePathForTesting(executable);
  {
    TrellinkInterfaceT<TypeParam> binding(nullptr);
    ASSERT_TRUE(binding.IsLoaded());
    char path[win32::kMaxPath + 1];
    win32::GetModuleFileNameA(binding.GetModule(), path, sizeof path);
    EXPECT_EQ(fs::path(path), folder / "App" / kTrellinkLibraryName);
  }
  // An executable path as long as the platform allows leaves no room for the library's name.
  win32::SetExecutablePathForTesting("/" + std::string(win32::kMaxPath, 'x'));
  {
    TrellinkInterfaceT<TypeParam> binding(nullptr);
    EXPECT_FALSE(binding.IsLoaded());
  }
  win32::SetExecutablePathForTesting("");
  // Runs after the inner scopes have closed, so no binding made here still holds the copied
  // library.
  fs::remove_all(folder);
}

TYPED_TEST(TrellinkInterfaceTest, RequestFromOneParameterSendsAListOfOneEntry) {
  auto binding = this->Load(kLibrary);
  ASSERT_TRUE(binding->IsLoaded());
  typename TypeParam::Value descriptor;
  // The descriptor is set as narrow text in both builds, and the request is read back below as
  // narrow text too.
  descriptor.SetString("data");
  EXPECT_EQ(binding->RequestParamValuesFromArray(SomeDevice<typename TypeParam::DeviceId>(),
                                                 {7, descriptor}),
            kQoriOk);

  auto copyLastRequest = reinterpret_cast<decltype(&TrellinkTest_CopyLastRequest)>(
      win32::GetProcAddress(binding->GetModule(), kTrellinkTestCopyLastRequest));
  ASSERT_NE(copyLastRequest, nullptr);
  // Called with no buffer, the export returns the size needed; the second call fills a buffer of
  // that size and must report the same size.
  std::vector<unsigned char> record(copyLastRequest(nullptr, 0));
  ASSERT_EQ(copyLastRequest(record.data(), uint32_t(record.size())), record.size());
  VariantBase list;
  // The recorded bytes are a serialized variant, so the list is rebuilt here and checked as the
  // library received it.
  ASSERT_EQ(list.Deserialize(record.data(), uint32_t(record.size())), S_OK);
  ASSERT_EQ(list.GetArrayCount(), 1u);
  VariantBase entry, id, data;
  ASSERT_EQ(list.GetArrayItem(0, entry), 0);
  // The entry is a pair with the id first and the descriptor second: here 7 and "data".
  ASSERT_EQ(entry.GetArrayCount(), 2u);
  entry.GetArrayItem(0, id);
  entry.GetArrayItem(1, data);
  // The type is checked apart from the number, since the id has to arrive as a signed 32-bit
  // integer.
  EXPECT_EQ(id.GetType(), VariantType::Int32);
  EXPECT_EQ(id.GetInt32(), 7);
  EXPECT_STREQ(data.GetString(), "data");
}

}  // namespace
}  // namespace ZQ
