/*
 * Checks how hot keys are read from a string table, looked up, and turned into notifications. A
 * binding table maps each key to one notification, while a notification may have several keys. The
 * manager looks a pressed key up in its table and posts the bound notification with the key as
 * parameter. Delivery happens only when the centre processes its queue, so the manager test has to
 * run that step before it can see anything arrive.
 */
#include "zq/system/GlobalHotKeyManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/zq/system/SystemTestSupport.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationClient.h"
#include "zq/system/KeyParam.h"

namespace ZQ {
namespace {

// Builds a string table from id and text pairs, with each text entered as English. The order of
// the list does not decide which binding wins; the sort order of the ids does.
RCPtr<LStringTable> TableOf(
    std::initializer_list<std::pair<const char16_t*, const char16_t*>> texts) {
  LStringTable::EntryMap entries;
  for (const auto& [id, text] : texts) {
    LStringTable::Entry entry;
    entry.texts.emplace(kLanguageEnglish, WideString(text));
    entries.emplace(id, entry);
  }
  return LStringTable::Create(entries);
}

// Turns a name into the id that FindNotification and GetID hand back, so that the checks compare
// an id with an id and not with a raw literal.
NotificationID Id(const char16_t* name) {
  return LNotification::GetNotificationID(name);
}

TEST(KeyBindingTableTest, EntriesWithThePrefixBindTheirKeysFirstComeFirstServed) {
  KeyBindingTable table;
  const RCPtr<LStringTable> strings = TableOf({
      {u"GHK.File.NID_APP_EXIT_REQ", u"Alt+VKEY_F4"},
      {u"GHKX.NID_DIALOG_CLOSED", u"Alt+VKEY_F5"},    // another prefix
      {u"MyGHK.NID_DIALOG_CLOSING", u"Alt+VKEY_F6"},  // not at the start
      {u"GHK.Edit.NID_EDIT_COPY_REQ", u"Ctrl+[3]"},
      {u"GHK.Edit.Other.NID_EDIT_PASTE_REQ", u"Ctrl+[3]"},  // sorts after: dropped
      {u"LHK.NID_EDIT_CUT_REQ", u"Ctrl+[24]"},
  });
  // The prefix must be the whole first part of the id, up to the dot. The notification name is
  // what follows the last dot, and parts between them, such as "File", only group entries.
  EXPECT_EQ(table.LoadFromStringTable(strings, u"GHK"), S_OK);
  EXPECT_EQ(table.FindNotification(KeyCode::FromString(u"Alt+VKEY_F4")), Id(NID_APP_EXIT_REQ));
  // "Ctrl+[3]" is character code 3, found here without the Ctrl modifier. Two entries claim it:
  // "GHK.Edit.NID_EDIT_COPY_REQ" sorts before "GHK.Edit.Other.NID_EDIT_PASTE_REQ" because N comes
  // before O, so copy gets the key.
  EXPECT_EQ(table.FindNotification(KeyCode(char16_t(3), 0)), Id(NID_EDIT_COPY_REQ));
  EXPECT_FALSE(table.HasNotification(NID_EDIT_PASTE_REQ));
  EXPECT_FALSE(table.HasNotification(NID_DIALOG_CLOSED));
  EXPECT_FALSE(table.HasNotification(NID_DIALOG_CLOSING));
  EXPECT_FALSE(table.HasNotification(NID_EDIT_CUT_REQ));
  // An unbound key yields an empty name and not null, which lets callers test the first character
  // without a null check.
  const NotificationID none = table.FindNotification(KeyCode::FromString(u"Alt+VKEY_F5"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], u'\0');
  EXPECT_EQ(table.LoadFromStringTable(nullptr, u"GHK"), E_INVALIDARG);

  // Loading adds to what is there: the local table of a control.
  EXPECT_EQ(table.LoadFromStringTable(strings, u"LHK"), S_OK);
  EXPECT_TRUE(table.HasNotification(NID_EDIT_CUT_REQ));
}

TEST(KeyBindingTableTest, AKeyIsBoundOnceAndANameKeepsItsKeysInOrder) {
  KeyBindingTable table;
  EXPECT_EQ(table.AddBinding(KeyCode(u'a', 0), NID_SELECT_ALL_FIFO_PANEL_REQ), S_OK);
  // Character codes compare without Ctrl and Shift: Ctrl+a is the key a.
  EXPECT_EQ(table.AddBinding(KeyCode(u'a', KeyModifier::kCtrl), NID_EDIT_COPY_REQ), E_INVALIDARG);
  // Repeating an existing pair is refused just like binding the key to another name, so a key
  // cannot appear twice in the list for one notification.
  EXPECT_EQ(table.AddBinding(KeyCode(u'a', 0), NID_SELECT_ALL_FIFO_PANEL_REQ), E_INVALIDARG);
  EXPECT_EQ(table.AddBinding(KeyCode::FromString(u"VKEY_F2"), u""), E_INVALIDARG);
  // The letter as a virtual key is a different key from the character a bound above, and here Ctrl
  // is part of it. It therefore becomes a second key for the same name.
  EXPECT_EQ(table.AddBinding(KeyCode::FromString(u"Ctrl+VKEY_A"), NID_SELECT_ALL_FIFO_PANEL_REQ),
            S_OK);

  const Array<KeyCode> keys = table.GetKeys(NID_SELECT_ALL_FIFO_PANEL_REQ);
  ASSERT_EQ(keys.GetCount(), 2u);
  EXPECT_EQ(keys.GetAt(0).code, uint32_t(u'a'));
  EXPECT_EQ(keys.GetAt(1), KeyCode::FromString(u"Ctrl+VKEY_A"));
  // Taken after the bindings are made, so that only the two lookups with an empty name can affect
  // the comparison.
  const uint32_t names = GetNotificationNameRegistry().GetCount();
  EXPECT_EQ(table.GetKeys(u"").GetCount(), 0u);
  EXPECT_FALSE(table.HasNotification(u""));
  EXPECT_EQ(GetNotificationNameRegistry().GetCount(), names);  // nothing interned
}

TEST(KeyBindingTableTest, TheProgramsExitKeyIsBoundOnlyWhenNoEntryTookAltF4) {
  // What the program's start-up does after loading the global hot keys.
  const auto bindExitKey = [](KeyBindingTable& table) {
    const KeyCode altF4 = KeyCode::FromString(u"Alt+VKEY_F4");
    // The default must come after loading. Bound first, it would hold Alt+F4, and an entry in the
    // string table for that key would be dropped.
    if (table.FindNotification(altF4)[0] == u'\0') table.AddBinding(altF4, NID_APP_EXIT_REQ);
  };
  KeyBindingTable plain;
  bindExitKey(plain);
  EXPECT_TRUE(plain.HasNotification(NID_APP_EXIT_REQ));

  KeyBindingTable taken;
  taken.LoadFromStringTable(TableOf({{u"GHK.View.NID_OPEN_APP_EDITOR_REQ", u"Alt+VKEY_F4"}}),
                            u"GHK");
  bindExitKey(taken);
  // The exit request gets no replacement key: when an entry takes Alt+F4, this start-up step
  // leaves it unbound.
  EXPECT_FALSE(taken.HasNotification(NID_APP_EXIT_REQ));
  EXPECT_EQ(taken.FindNotification(KeyCode::FromString(u"Alt+VKEY_F4")),
            Id(NID_OPEN_APP_EDITOR_REQ));
}

// A client of the application centre that records what reaches it.
class Recorder : public LNotificationClient {
 public:
  NHRESULT OnNotification(const NotificationDistributorRCPtr&,
                          const ConstNotificationRCPtr& notification) override {
    // Keeps a reference to the notification, so its id and parameter can still be examined after
    // delivery has finished.
    received.push_back(notification);
    return NH_HANDLED;
  }
  std::vector<ConstNotificationRCPtr> received;
};

TEST(GlobalHotKeyManagerTest, ABoundKeyIsPostedToTheApplicationCentre) {
  RCPtr<LNotificationCenter> center = GetAppNotificationCenter();
  RCPtr<Recorder> recorder(new Recorder);
  ASSERT_NE(recorder->RegisterForNotification(center, NID_APP_EXIT_REQ), nullptr);
  // The manager is given the centre's posting receiver as its target. That is what puts the
  // notification in a queue instead of delivering it inside HandleKey.
  RCPtr<LGlobalHotKeyManager> manager(
      new LGlobalHotKeyManager(RCPtr<LNotificationReceiver>(center->GetPostingReceiver().Get())));
  manager->GetBindings().LoadFromStringTable(
      TableOf({{u"GHK.File.NID_APP_EXIT_REQ", u"Alt+VKEY_F4"}}), u"GHK");

  // S_FALSE tells the caller that the key is not bound. Nothing is posted for it either, since
  // just one notification arrives below.
  EXPECT_EQ(manager->HandleKey(KeyCode::FromString(u"Alt+VKEY_F5")), S_FALSE);
  // 0x73 is the virtual key F4. The pressed key names the left Alt key as well as Alt in general,
  // while the binding says only Alt, so the lookup has to match regardless of side.
  const KeyCode pressed(uint8_t(0x73), true, 0, KeyModifier::kAlt | KeyModifier::kLeftAlt);
  EXPECT_EQ(manager->HandleKey(pressed), S_OK);
  EXPECT_TRUE(recorder->received.empty());  // posted: delivered when the thread is idle
  center->ProcessNotifications(false);
  ASSERT_EQ(recorder->received.size(), 1u);
  EXPECT_EQ(recorder->received[0]->GetID(), Id(NID_APP_EXIT_REQ));
  const auto* key = dynamic_cast<const LKeyParam*>(recorder->received[0]->GetParameter().Get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetKeyCode().code, pressed.code);
  // The side that the lookup ignored is still reported to the receiver, while the text form of the
  // same parameter names plain Alt.
  EXPECT_EQ(key->sides, KeyCode::kLeftAltSide);
  EXPECT_EQ(key->flag, 1u);
  EXPECT_TRUE(key->passedThrough.empty());
  EXPECT_EQ(key->ToString(), WideString(u"Alt+VKEY_F4"));

  EXPECT_EQ(manager->GetHotKey(NID_APP_EXIT_REQ), KeyCode::FromString(u"Alt+VKEY_F4"));
  // The reverse lookup has no failure result: a notification without a key returns a key code
  // marked kNoKey, which callers must check for.
  EXPECT_EQ(manager->GetHotKey(NID_EDIT_CUT_REQ).code, KeyCode::kNoKey);
  // Ends the registration while recorder and centre are both still held here, before the centre
  // manager is released at the end.
  recorder->UnregisterFromAllNotifications();

  // Without a target a bound key still counts as handled.
  LGlobalHotKeyManager lonely(nullptr);
  lonely.GetBindings().AddBinding(KeyCode(u'q', 0), NID_APP_EXIT_REQ);
  // The result depends on the binding alone and not on whether anyone could be told, so S_OK does
  // not prove that a notification was posted.
  EXPECT_EQ(lonely.HandleKey(KeyCode(u'q', 0)), S_OK);
  LNotificationCenterManager::ReleaseInstance();
}

}  // namespace
}  // namespace ZQ
