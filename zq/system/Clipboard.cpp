/*
 * Text read from the clipboard is decoded by TextOfBlock into a new string object, and SetContents
 * encodes the other way. A completed read or write leaves the object in m_contents and the
 * clipboard's sequence number in m_sequenceNumber, which tells the next GetContents whether it can
 * skip the clipboard. Edit requests enter at OnNotification, pass through m_handler to a handler
 * per command and end in HandleEditCommand. That and CanPerformEditOnFocus both ask TargetFor, so
 * enabling and executing follow the same test. Requests are dispatched only after Initialize has
 * succeeded.
 */
#include "zq/system/Clipboard.h"

#include <string>
#include <vector>

#include "zq/base/Exception.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/system/ApplicationShell.h"
#include "zq/system/PlatformClipboard.h"

namespace ZQ {

namespace {

// The edit target that would take the command, or null.
RCPtr<IEditTarget> TargetFor(EditCommand command) {
  IApplicationShell* shell = GetApplicationShell();
  if (shell == nullptr) return nullptr;
  RCPtr<IEditTarget> target = shell->GetFocusEditTarget();
  if (target.IsNull() || !target->IsEditTarget() || !target->CanPerformEdit(command)) {
    return nullptr;
  }
  return target;
}

// UTF-8 bytes up to the first zero as UTF-16, each ill-formed sequence (a stray or missing
// continuation byte, an overlong form, an encoded surrogate, a value past U+10FFFF) replaced
// by U+FFFD: another program's text is never cut at its first bad byte.
std::u16string DecodeUtf8Leniently(const std::vector<uint8_t>& block) {
  std::u16string out;
  size_t end = 0;
  while (end < block.size() && block[end] != 0) ++end;
  // No increment in the loop header: each path through the body advances i by at least one byte
  // itself.
  for (size_t i = 0; i < end;) {
    const uint8_t lead = block[i];
    if (lead < 0x80) {
      out.push_back(char16_t(lead));
      ++i;
      continue;
    }
    size_t count = 0;
    uint32_t value = 0;
    // Bounds for the first continuation byte only; later ones may be anything from 0x80 to 0xBF.
    uint8_t low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of values below 0x80.
    // They, stray continuation bytes and F5 to FF keep count at 0 and so fail.
    if (lead >= 0xC2 && lead <= 0xDF) {
      count = 1;
      value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      count = 2;
      value = lead & 0x0Fu;
      // After E0 a second byte below A0 would encode a value under 0x800 (overlong); after ED one
      // above 9F would encode a surrogate.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      count = 3;
      value = lead & 0x07u;
      // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
      // U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    size_t taken = 1;
    bool good = count > 0;
    for (size_t k = 0; good && k < count; ++k) {
      const size_t at = i + 1 + k;
      // Beyond the end a zero stands in, which is below every minimum, so a sequence cut short
      // fails without reading outside the block.
      const uint8_t byte = at < end ? block[at] : 0;
      const uint8_t min = k == 0 ? low : 0x80;
      const uint8_t max = k == 0 ? high : 0xBF;
      if (byte < min || byte > max) {
        good = false;
        break;
      }
      // E2 82 AC: the lead gives 2, then 2 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C = 0x20AC.
      value = value << 6 | (byte & 0x3Fu);
      ++taken;
    }
    // The byte that broke the sequence is not consumed but examined next as a lead: E2 82 41 gives
    // U+FFFD and then 'A'.
    if (!good) {
      out.push_back(u'\xFFFD');
      i += taken;  // the lead and the continuation bytes that were right so far
      continue;
    }
    // Values past the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, giving D83D and
    // DE00.
    if (value >= 0x10000) {
      value -= 0x10000;
      out.push_back(char16_t(0xD800 + (value >> 10)));
      out.push_back(char16_t(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(char16_t(value));
    }
    i += taken;
  }
  return out;
}

// The text of a clipboard block: UTF-16 units or UTF-8 bytes up to the first zero, and never
// past the block, whether or not its owner put a terminator.
WideString TextOfBlock(uint32_t format, const std::vector<uint8_t>& block) {
  WideString text;
  if (format == CF_UNICODETEXT) {
    // The division drops an odd last byte, so 2 * i + 1 below stays inside the block.
    std::u16string units(block.size() / sizeof(char16_t), u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
      units[i] = char16_t(block[2 * i] | block[2 * i + 1] << 8);
    }
    // Going through c_str() ends the text at the first zero; the string's own terminator serves
    // when the block has none.
    text = WideString(units.c_str());
  } else {
    const std::u16string units = DecodeUtf8Leniently(block);
    text.Assign(units.c_str(), int32_t(units.size()));
  }
  return text;
}

}  // namespace

ConstRCPtr<LRefCountedObject> MakeStringObject(const WideString& text) {
  return ConstRCPtr<LRefCountedObject>(new LStringObject(text));
}

RCPtr<LClipboard> LClipboard::Create() {
  return RCPtr<LClipboard>(new LClipboard);
}

LClipboard::~LClipboard() = default;

ZQRESULT LClipboard::Initialize() {
  m_handler = std::make_unique<LNotificationHandler<LClipboard>>(this);
  const NotificationDistributorRCPtr center(GetAppNotificationCenter().Get());
  struct Registration {
    const char16_t* name;
    LNotificationHandler<LClipboard>::Handler handler;
  };
  const Registration registrations[] = {
      {NID_EDIT_CUT_REQ, &LClipboard::OnEditCutReqNotification},
      {NID_EDIT_COPY_REQ, &LClipboard::OnEditCopyReqNotification},
      {NID_EDIT_PASTE_REQ, &LClipboard::OnEditPasteReqNotification},
      {NID_EDIT_DELETE_REQ, &LClipboard::OnEditDeleteReqNotification},
  };
  // A failing result is thrown only to be caught here, so returned and thrown failures both end as
  // E_FAIL and the specific code is not passed on.
  try {
    for (const Registration& r : registrations) {
      const ZQRESULT result = m_handler->RegisterForNotification(r.handler, center, r.name, 0);
      if (Failed(result)) ThrowFailedResult(Here("ZQ::LClipboard::Initialize"), result);
    }
  } catch (const ExceptionBase&) {
    return E_FAIL;
  }
  // Set last, so a partly registered service still forwards everything to the base class.
  m_initialized = true;
  return S_OK;
}

ConstRCPtr<LRefCountedObject> LClipboard::GetContents() {
  IPlatformClipboard* clipboard = GetPlatformClipboard();
  if (clipboard == nullptr) return m_contents;
  // Unchanged since the last read or write, or still holding this program's own object.
  if (clipboard->GetSequenceNumber() == m_sequenceNumber ||
      (clipboard->IsFormatAvailable(CF_PRIVATEFIRST) && clipboard->IsOwner())) {
    return m_contents;
  }
  // UTF-16 is preferred when both text formats are offered.
  const bool unicode = clipboard->IsFormatAvailable(CF_UNICODETEXT);
  if (!unicode && !clipboard->IsFormatAvailable(CF_TEXT)) {
    m_contents = nullptr;
    return m_contents;
  }
  // A clipboard that cannot be opened leaves the old object and the old sequence number, so the
  // next call tries again.
  if (!clipboard->Open()) return m_contents;
  const uint32_t format = unicode ? CF_UNICODETEXT : CF_TEXT;
  std::vector<uint8_t> block;
  ConstRCPtr<LRefCountedObject> object;
  if (clipboard->GetData(format, &block)) object = MakeStringObject(TextOfBlock(format, block));
  clipboard->Close();
  m_contents = object;
  m_sequenceNumber = clipboard->GetSequenceNumber();
  return m_contents;
}

ZQRESULT LClipboard::SetContents(const ConstRCPtr<LRefCountedObject>& object) {
  // If a clipboard call below brings the loss message, its nested call with an empty pointer is
  // turned away here; otherwise it would wipe the object just stored.
  if (m_writing) return S_FALSE;
  m_writing = true;
  m_contents = object;
  IPlatformClipboard* clipboard = GetPlatformClipboard();
  // An empty pointer leaves the system clipboard untouched. Every exit from here on has to clear
  // m_writing, or later calls would all return S_FALSE.
  if (object.IsNull() || clipboard == nullptr || !clipboard->Open()) {
    m_writing = false;
    return object.IsNull() ? S_OK : E_FAIL;
  }
  ZQRESULT result = S_OK;
  if (!clipboard->Empty()) {
    result = E_FAIL;
  } else if (const auto* text = dynamic_cast<const LStringObject*>(object.Get())) {
    const WideString& wide = *text;
    std::vector<uint8_t> utf16;
    // Low byte first, as TextOfBlock reads it: U+20AC is stored as AC 20.
    for (char16_t unit : wide.GetView()) {
      utf16.push_back(uint8_t(unit));
      utf16.push_back(uint8_t(unit >> 8));
    }
    utf16.insert(utf16.end(), {0, 0});
    // Both forms are tried, whatever the first gave.
    if (!clipboard->SetData(CF_UNICODETEXT, utf16.data(), utf16.size())) result = E_FAIL;
    const NarrowString utf8(wide);
    // The added 1 sends the terminating zero along with the text.
    if (!clipboard->SetData(CF_TEXT, utf8.GetString(), size_t(utf8.GetLength()) + 1)) {
      result = E_FAIL;
    }
  } else if (!clipboard->SetData(CF_PRIVATEFIRST, nullptr, 0)) {
    result = E_FAIL;
  }
  clipboard->Close();
  // Taken after our own changes, so that GetContents sees the clipboard as unchanged and returns
  // this very object, not a decoded copy.
  m_sequenceNumber = clipboard->GetSequenceNumber();
  m_writing = false;
  return result;
}

ZQRESULT LClipboard::HandleEditCommand(EditCommand command) {
  // The counted pointer holds a reference to the target for as long as PerformEdit runs.
  RCPtr<IEditTarget> target = TargetFor(command);
  return target.IsNull() ? S_FALSE : target->PerformEdit(command);
}

bool CanPerformEditOnFocus(EditCommand command) {
  return !TargetFor(command).IsNull();
}

NHRESULT LClipboard::OnNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification) {
  if (m_handler == nullptr || !m_initialized) return NH_FORWARD_TO_BASE;
  NHRESULT result = NH_FORWARD_TO_BASE;
  // Dispatch fills in the result when one of the registered handlers took the notification;
  // otherwise the base class decides.
  if (m_handler->Dispatch(distributor, notification, result)) return result;
  return LNotificationClient::OnNotification(distributor, notification);
}

ZQRESULT LClipboard::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                           NotificationID id) {
  // m_handler is still null if Initialize was never called.
  if (m_handler != nullptr) m_handler->Erase(distributor.Get(), id);
  return LNotificationClient::OnDistributorDetached(distributor, id);
}

NHRESULT LClipboard::OnEditCutReqNotification(const NotificationDistributorRCPtr&,
                                              const ConstNotificationRCPtr&) {
  // The result is dropped on purpose: the request counts as handled even when no target took it.
  // The three handlers below do the same.
  HandleEditCommand(EditCommand::Cut);
  return NH_HANDLED;
}

NHRESULT LClipboard::OnEditCopyReqNotification(const NotificationDistributorRCPtr&,
                                               const ConstNotificationRCPtr&) {
  HandleEditCommand(EditCommand::Copy);
  return NH_HANDLED;
}

NHRESULT LClipboard::OnEditPasteReqNotification(const NotificationDistributorRCPtr&,
                                                const ConstNotificationRCPtr&) {
  HandleEditCommand(EditCommand::Paste);
  return NH_HANDLED;
}

NHRESULT LClipboard::OnEditDeleteReqNotification(const NotificationDistributorRCPtr&,
                                                 const ConstNotificationRCPtr&) {
  HandleEditCommand(EditCommand::Delete);
  return NH_HANDLED;
}

}  // namespace ZQ
