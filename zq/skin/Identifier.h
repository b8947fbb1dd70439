// Identifier.h: the interned identifiers of the skin model. ZQ::LSkinIdentifier names a skin
// of an owner (a control class such as "Framework.ComboBox", or the application itself when
// the owner is empty); ZQ::LControlIdentifier names a control within such a skin.
//
// Identifiers are interned by their text form ("owner:skin", with "-App-" as the text of the
// empty owner; a control identifier adds ":control"): Create returns the one registered
// identifier of that text, so two identifier references are equal names exactly when they
// are the same object. Each class keeps its registry sorted by text, compared code unit by
// code unit (case-sensitive), and holds its identifiers by internal references
// (zq/base/InternalRegistry.h): an identifier that only its registry holds leaves it, and a
// later Create of the same text makes a new object.
//
// Threads: no lock; identifiers are created and released on the user-interface thread.
#pragma once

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
