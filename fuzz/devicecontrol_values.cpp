// Fuzz target for the values the device-control library delivers to the control panel: one
// serialized set of [value, id, descriptor] entries, as the root module receives it, and each
// entry's descriptor taken as a key path into the parameter cache.
//
// Properties, for any input taken as one record:
//   - the root module applies the set without crashing or throwing, whatever the entries;
//   - an id of the root's 12 whose entries all carry an empty descriptor ends up holding the
//     last value given for it;
//   - for every entry, the cache's SetValue at [id mod 12, descriptor] and a GetValue of the
//     same key agree: a refused key is refused by both; a stored value reads back equal; an
//     empty value under a path leaves nothing there to read.
// Rejecting input is fine.
#include <cstddef>
#include <cstdint>
#include <map>

#include "devicecontrol/LRootModule.h"
#include "fuzz/FuzzCheck.h"

namespace {

// A communication object without a library, as the root module's link.
class NoLibrary : public ZQ::LDeviceCommunicationBase {
 public:
  int32_t GetInterfaceKind() const override { return 1; }
};

void CheckKeys(const ZQ::VariantFast& set) {
  ZQ::LParamCache cache;
  for (uint32_t i = 0; i < set.GetArrayCount(); ++i) {
    const ZQ::VariantFast entry = set.GetItem(i);
    const ZQ::VariantFast value = entry.GetItem(0);
    const ZQ::VariantFast path = entry.GetItem(2);
    const ZQ::ParamDescriptorEx key =
        ZQ::LParamCache::MakeKey(entry.GetItem(1).GetUInt32() % 12, path);
    const int32_t stored = cache.SetValue(key, value, false);
    ZQ::VariantFast out;
    const int32_t read = cache.GetValue(key, out);
    if (stored < 0) {
      FUZZ_CHECK(stored == -1 && read == -1 && out.IsEmpty());
    } else if (!value.IsEmpty() || path.IsEmpty()) {
      FUZZ_CHECK(read == 0 && out.IsEqual(value));
    } else {
      FUZZ_CHECK(read == 1 && out.IsEmpty());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  ZQ::ParamValuesEx set;
  if (set.Deserialize(data, uint32_t(size)) < 0) return 0;

  ZQ::RCPtr<ZQ::LRootModule> root = ZQ::LRootModule::Create(false);
  ZQ::RCPtr<ZQ::LParamCache> cache(new ZQ::LParamCache);
  ZQ::RCPtr<ZQ::LDeviceCommunicationBase> link(new NoLibrary);
  root->Attach(nullptr, nullptr, cache, link, 0);
  root->OnParamValues(set);

  // The last whole value of each of the root's ids, where no entry of that id had a path.
  std::map<int32_t, ZQ::VariantFast> last;
  std::map<int32_t, bool> pathed;
  for (uint32_t i = 0; i < set.GetArrayCount(); ++i) {
    const ZQ::VariantFast entry = set.GetItem(i);
    if (!entry.IsArray() || entry.GetArrayCount() != 3) continue;
    const int32_t id = entry.GetItem(1).GetInt32();
    if (id < 0 || id >= ZQ::IRootModule::kParamCount) continue;
    if (!entry.GetItem(2).IsEmpty()) pathed[id] = true;
    last[id] = entry.GetItem(0);
  }
  for (const auto& [id, value] : last) {
    if (pathed[id]) continue;
    ZQ::VariantFast held;
    FUZZ_CHECK(root->GetParamValue({id, ZQ::VariantFast()}, held) == 0);
    FUZZ_CHECK(held.IsEqual(value));
  }
  root = nullptr;

  CheckKeys(set);
  return 0;
}
