// DeviceDirectory.cpp: see DeviceDirectory.h.
#include "trellink/DeviceDirectory.h"

#include "platform/ks/Guids.h"
#include "platform/registry/Constants.h"
#include "trellink/PackageRegistry.h"

namespace trellink {

namespace {

// Folds only the ASCII letters A to Z and needs no locale; every other character comes back
// unchanged, so accented letters still compare by exact value.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// The length test comes first because the loop indexes both texts with the same i.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Returns 0 to 15 for a digit of either case, and -1 for anything else, which ParseHex passes on
// as its own failure.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  c = Lower(c);
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The hexadecimal number of `digits` characters at `text`, or -1.
int64_t ParseHex(std::u16string_view text, size_t digits) {
  // Only too short a text fails; characters after the first `digits` are ignored, so callers can
  // pass the whole rest of a path or key name.
  if (text.size() < digits) return -1;
  int64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0) return -1;
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 << 4 | 15 = 31.
    value = value << 4 | digit;
  }
  return value;
}

// A REG_SZ value's text: UTF-16 little-endian up to its first terminator.
std::u16string RegistryText(const std::vector<uint8_t>& data) {
  std::u16string text;
  // The bound i + 1 drops an odd last byte and makes empty data an empty text, so data[i + 1]
  // stays in range.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = char16_t(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

}  // namespace

// Keeps a path only if it passes three tests: control filter reference, readable vendor and
// product id, and an instance id that is ready. A path left out now is tried again by the next
// scan.
std::vector<DeviceEntry> DeviceDirectory::Scan() {
  std::vector<DeviceEntry> entries;
  win32::IDeviceIoTransport* io = m_services.DeviceIo();
  if (io == nullptr) return entries;
  for (std::u16string& path : io->EnumerateInterfaces(ks::KSCATEGORY_TOPOLOGY)) {
    DeviceEntry entry;
    if (!IsControlFilterPath(path) || !ParseVendorProduct(path, entry.vendorId, entry.productId)) {
      continue;
    }
    entry.deviceId = MakeDeviceId(entry.vendorId, entry.productId);
    if (!LookUpInstanceId(entry.deviceId, path, entry.instanceId)) continue;
    // The path is moved out only after the lookup, which still needs it as map key and for
    // comparison with LastPath.
    entry.path = std::move(path);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Writes the high half of each byte first, so the bytes 01 DE become "01DE"; ParseKeyName reads
// the same order back.
std::u16string DeviceDirectory::KeyName(const Id16& id) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (uint8_t byte : id) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Accepts lower-case digits too. On a bad digit the bytes before it are already written to `id`,
// so callers must not use `id` after false.
bool DeviceDirectory::ParseKeyName(std::u16string_view text, Id16& id) {
  if (text.size() != 2 * id.size()) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const int64_t byte = ParseHex(text.substr(2 * i), 2);
    if (byte < 0) return false;
    id[i] = uint8_t(byte);
  }
  return true;
}

bool DeviceDirectory::ParseVendorProduct(std::u16string_view path, uint32_t& vendorId,
                                         uint32_t& productId) {
  // "...vid_xxxx&pid_xxxx..." anywhere in the path's hardware id part.
  static constexpr std::u16string_view kVid = u"vid_";
  static constexpr std::u16string_view kPid = u"&pid_";
  // The sum stands on the left so that a path shorter than the 17 characters of the pattern ends
  // the loop at once instead of wrapping an unsigned subtraction.
  for (size_t at = 0; at + kVid.size() + 4 + kPid.size() + 4 <= path.size(); ++at) {
    if (!EqualIgnoringCase(path.substr(at, kVid.size()), kVid)) continue;
    // For "vid_1234&pid_ABCD" found at 0, pidAt is 8 and the product digits start at 13.
    const size_t pidAt = at + kVid.size() + 4;
    if (!EqualIgnoringCase(path.substr(pidAt, kPid.size()), kPid)) continue;
    const int64_t vendor = ParseHex(path.substr(at + kVid.size()), 4);
    const int64_t product = ParseHex(path.substr(pidAt + kPid.size()), 4);
    // The first place where both markers match decides: bad digits there end the search, and the
    // outputs keep their old values.
    if (vendor < 0 || product < 0) return false;
    vendorId = uint32_t(vendor);
    productId = uint32_t(product);
    return true;
  }
  return false;
}

// The whole text after the last backslash must equal the identifier, apart from case; a path
// without a backslash is refused.
bool DeviceDirectory::IsControlFilterPath(std::u16string_view path) {
  const size_t slash = path.find_last_of(u'\\');
  if (slash == std::u16string_view::npos) return false;
  const std::u16string_view reference = path.substr(slash + 1);
  return EqualIgnoringCase(reference, package::kDriverIdentifier);
}

Id16 DeviceDirectory::MakeDeviceId(uint32_t vendorId, uint32_t productId) {
  Id16 id = {0x01, 0x02, 0x03, 0x04};
  for (int i = 0; i < 4; ++i) {
    // Low byte first: vendor 0x1234 fills bytes 4 to 7 with 34 12 00 00.
    id[4 + i] = uint8_t(vendorId >> (8 * i));
    id[8 + i] = uint8_t(productId >> (8 * i));
  }
  id[12] = 0xDE;
  id[13] = 0xCA;
  id[14] = 0xFB;
  id[15] = 0xAD;
  return id;
}

bool DeviceDirectory::LookUpInstanceId(const Id16& deviceId, const std::u16string& path,
                                       Id16& instanceId) {
  // A remembered path is answered without touching the registry.
  if (auto found = m_instanceIds.find(path); found != m_instanceIds.end()) {
    instanceId = found->second;
    return true;
  }
  const std::u16string instances = std::u16string(package::kDriverKeyPath) + u"\\" +
                                   KeyName(deviceId) + u"\\" + package::kInstancesKeyName;
  std::vector<std::u16string> names;
  if (m_services.EnumRegistrySubKeys(instances, registry::View::Bits32, &names)) {
    for (const std::u16string& name : names) {
      uint32_t type = 0;
      std::vector<uint8_t> data;
      // The order matters: the name is parsed before it is used for a query, and the type is
      // checked before the bytes are read as text. Parsing writes straight into instanceId, even
      // for keys that are then passed over.
      if (!ParseKeyName(name, instanceId) ||
          !m_services.QueryRegistryValue(instances + u"\\" + name, registry::View::Bits32,
                                         package::kLastPathValue, &type, &data) ||
          type != REG_SZ || !EqualIgnoringCase(RegistryText(data), path)) {
        continue;
      }
      // Only ids read from the registry are remembered. The all-zero answer below is not, so a key
      // that appears later is still found.
      m_instanceIds.emplace(path, instanceId);
      return true;
    }
  }
  // Without the installer's driver key the driver writes no LastPath: zeros. With it, the
  // driver writes the key as it starts the device, so a path seen before that is not ready.
  std::vector<std::u16string> driverKeys;
  // Clears what the keys passed over in the loop left behind.
  instanceId = Id16{};
  return !m_services.EnumRegistrySubKeys(package::kDriverKeyPath, registry::View::Bits32,
                                         &driverKeys);
}

}  // namespace trellink
