// Identifier.h: the interned identifiers of the skin model. ZQ::LSkinIdentifier names a skin
// of an owner (a control class such as "Framework.ComboBox", or the application itself when
// the owner is empty); ZQ::LControlIdentifier names a control within such a skin.
//
// Identifiers are interned by their names (owner and skin; a control identifier adds the
// control name), with "-App-" standing for the empty owner: Create returns the one registered
// identifier of those names, so two identifier references are equal names exactly when they
// are the same object. The text form ("owner:skin", "-App-:skin", then ":control") is for
// people and files; two identifiers may share it when a name holds ":" ("a:b" + "c" and
// "a" + "b:c"), so it is no key. Each class keeps its registry sorted by names, compared code
// unit by code unit (case-sensitive), and holds its identifiers by internal references
// (zq/base/InternalRegistry.h): an identifier that only its registry holds leaves it, and a
// later Create of the same text makes a new object.
//
// Threads: no lock; identifiers are created and released on the user-interface thread.
#pragma once

#include <array>

#include "zq/base/InternalRegistry.h"
#include "zq/base/StringT.h"

namespace ZQ {

class LSkinIdentifier : public LRegisteredObject {
 public:
  // The registered identifier of that owner and skin. An empty owner and "-App-" are one.
  static RCPtr<LSkinIdentifier> Create(const WideString& owner, const WideString& skin);
  static const InternalRegistry<LSkinIdentifier>& GetRegistry();

  const WideString& GetOwnerName() const { return m_owner; }
  const WideString& GetSkinName() const { return m_skin; }
  // owner + ":" + skin; "-App-:" + skin for the empty owner.
  WideString ToString() const override { return m_text; }
  const WideString& GetText() const { return m_text; }
  // The registry's key: the owner ("-App-" read as empty) and the skin name.
  std::array<WideString::View, 2> GetKey() const;
  ZQRESULT ReleaseInternalReferences() override;

 private:
  LSkinIdentifier(const WideString& owner, const WideString& skin);
  ~LSkinIdentifier() override;
  static InternalRegistry<LSkinIdentifier>& Registry();

  WideString m_owner;
  WideString m_skin;
  WideString m_text;
};

class LControlIdentifier : public LRegisteredObject {
 public:
  // The registered identifier of that control in the skin (owner, skin); null for an empty
  // control name, which registers nothing.
  static RCPtr<LControlIdentifier> Create(const WideString& owner, const WideString& skin,
                                          const WideString& control);
  static const InternalRegistry<LControlIdentifier>& GetRegistry();

  const WideString& GetControlName() const { return m_control; }
  const RCPtr<LSkinIdentifier>& GetSkinIdentifier() const { return m_skin; }
  // The skin identifier's text + ":" + control name.
  WideString ToString() const override { return m_text; }
  const WideString& GetText() const { return m_text; }
  // The registry's key: the skin identifier's key and the control name.
  std::array<WideString::View, 3> GetKey() const;
  ZQRESULT ReleaseInternalReferences() override;

 private:
  LControlIdentifier(const WideString& control, const RCPtr<LSkinIdentifier>& skin);
  ~LControlIdentifier() override;
  static InternalRegistry<LControlIdentifier>& Registry();

  WideString m_control;
  RCPtr<LSkinIdentifier> m_skin;
  WideString m_text;
};

}  // namespace ZQ
