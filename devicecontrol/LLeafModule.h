// LLeafModule.h: the leaf parameter modules, which own the device's parameter ids: the
// common leaf behaviour (LLeafModule) and the four leaves, each a block at a fixed offset
// from the root module's FirstParamID:
//   ZQ::LVersions                   offset 0, 2 ids   versions (as the device reports them)
//   ZQ::LDriverStandardProperties   offset 2, 7 ids   buffer size, its range, sample rate,
//                                                     rate list, clock source, clock sources,
//                                                     clock state
//   ZQ::LAudioStatus                offset 9, 2 ids   streaming, second status flag
//   ZQ::LHardwareConfig             offset 11, 1 id   hardware configuration
// A leaf keeps no value: a value travels up to the root module and is cached there. A
// device built-in id (-256 to -129) written to a leaf by the program goes straight to the
// device through the root module's communication object.
#pragma once

#include <cstdint>
#include <string>

#include "devicecontrol/LParameterizedModule.h"

namespace ZQ {

template <class Interface>
class LLeafModule : public Interface {
 public:
  using Descriptor = LParameterizedModule::Descriptor;

  // Stores both, then requires the id's distance from the top module's FirstParamID to be
  // this leaf's offset ("Invalid FirstParamID" otherwise).
  void SetFirstParamID(LParameterizedModule* parent, int32_t firstParamId) override;
  // A device built-in: sent to the device unless it came from there; 1, or the failure when
  // the device refused it or there is no device link (E_FAIL). Another negative id or an id
  // outside the block: -1. Otherwise passed up to the root.
  ZQRESULT SetParamValueLocal(const Descriptor& descriptor, const VariantFast& value,
                              bool fromDevice) override;
  // The value from the root's cache; an id outside the block is a logic error.
  VariantFast GetParamValueLocal(const Descriptor& descriptor) override;
  // The default of an id of the block; any other id is a logic error.
  VariantFast GetParamValueDefault(int32_t id) override;
  // The initialisation hook that Create calls; nothing here.
  virtual void InitializeModule() {}

  int32_t GetOffset() const { return m_offset; }

 protected:
  LLeafModule(const char* className, int32_t offset, int32_t paramCount)
      : Interface(paramCount), m_className(className), m_offset(offset) {}

  // The default of the id `offset` places after this leaf's first.
  virtual VariantFast DefaultAt(int32_t offset) const = 0;

 private:
  std::string Method(const char* name) const { return std::string(m_className) + "::" + name; }
  // Whether `id` lies in [FirstParamID, FirstParamID + paramCount).
  bool Owns(int32_t id) const;

  const char* const m_className;
  const int32_t m_offset;
};

class LVersions final : public LLeafModule<IVersions> {
 public:
  static constexpr int32_t kOffset = 0;
  static constexpr int32_t kParamCount = 2;
  static RCPtr<LVersions> Create();

 private:
  LVersions() : LLeafModule("ZQ::LVersions", kOffset, kParamCount) {}
  VariantFast DefaultAt(int32_t offset) const override;
};

class LDriverStandardProperties final : public LLeafModule<IDriverStandardProperties> {
 public:
  static constexpr int32_t kOffset = 2;
  static constexpr int32_t kParamCount = 7;
  // The clock source type of the default source: 's', 'p', 'd', 'f' packed, first in the
  // most significant byte.
  static constexpr int32_t kSpdifClockType = 0x73706466;
  static RCPtr<LDriverStandardProperties> Create();

 private:
  LDriverStandardProperties()
      : LLeafModule("ZQ::LDriverStandardProperties", kOffset, kParamCount) {}
  VariantFast DefaultAt(int32_t offset) const override;
};

class LAudioStatus final : public LLeafModule<IAudioStatus> {
 public:
  static constexpr int32_t kOffset = 9;
  static constexpr int32_t kParamCount = 2;
  static RCPtr<LAudioStatus> Create();

 private:
  LAudioStatus() : LLeafModule("ZQ::LAudioStatus", kOffset, kParamCount) {}
  VariantFast DefaultAt(int32_t offset) const override;
};

class LHardwareConfig final : public LLeafModule<IHardwareConfig> {
 public:
  static constexpr int32_t kOffset = 11;
  static constexpr int32_t kParamCount = 1;
  static RCPtr<LHardwareConfig> Create();

 private:
  LHardwareConfig() : LLeafModule("ZQ::LHardwareConfig", kOffset, kParamCount) {}
  VariantFast DefaultAt(int32_t offset) const override;
};

extern template class LLeafModule<IVersions>;
extern template class LLeafModule<IDriverStandardProperties>;
extern template class LLeafModule<IAudioStatus>;
extern template class LLeafModule<IHardwareConfig>;

}  // namespace ZQ
