#include "zq/editor/RenameSkinDlg.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

LRenameSkinDlg::LRenameSkinDlg(const ControlRCPtr& parent, const WideString& name)
    : LDialog(parent, name) {}

LRenameSkinDlg::~LRenameSkinDlg() {
  if (m_handler) m_handler->ClearOwner();
}

NHRESULT LRenameSkinDlg::OnNotification(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LDialog::OnNotification(distributor, notification);
}

ZQRESULT LRenameSkinDlg::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                               NotificationID id) {
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

ZQRESULT LRenameSkinDlg::Initialize() {
  const ZQRESULT result = LDialog::Initialize();
  if (Failed(result)) return result;
  m_handler = std::make_unique<LNotificationHandler<LRenameSkinDlg>>(this);
  m_currentName = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxCurrentSkinName")));
  if (!m_currentName.IsNull()) m_currentName->SetReadOnly(true);
  m_newName = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxNewSkinName")));
  if (!m_newName.IsNull()) {
    m_handler->RegisterForNotification(&LRenameSkinDlg::OnNewNameChange,
                                       NotificationDistributorRCPtr(m_newName.Get()),
                                       NID_TEXTBOX_TEXT_CHANGE);
  }
  m_renameAll = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonRenameAllInstances")));
  m_branch = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonBranchToNewSkin")));
  m_branchAndRevert =
      RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonBranchAndRevertAllOthers")));
  if (!m_renameAll.IsNull()) m_renameAll->SetChecked(true);
  m_ok = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonOK")));
  if (!m_ok.IsNull()) m_ok->SetEnabled(false);
  UpdateTitle();
  return 0;
}

void LRenameSkinDlg::OnRootWindowAttached() {
  UpdateTitle();
  LDialog::OnRootWindowAttached();
}

void LRenameSkinDlg::UpdateTitle() {
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  // Before Initialize (the window attaches first) there is no button to tell: the title stays.
  if (window.IsNull() || m_branch.IsNull()) return;
  const bool branching = m_branch->IsVisible(false);
  const WideString title =
      branching ? WideString(u"Rename/Branch Skin") : WideString(u"Rename ") + m_kind;
  SetText(title);
  window->SetTitle(title);
}

namespace {

using Position = LLayoutDescriptor::PositionRule;
using Size = LLayoutDescriptor::SizeRule;

// A control placed at a fixed distance below its parent's top with a height of its own: its
// top and bottom in the parent, or false for any other vertical rule.
bool FixedRows(const LControl& control, double& top, double& bottom) {
  Position position;
  Size size;
  bool docked = false;
  if (control.GetLayoutPlacement(1, position, size, &docked) != S_OK || docked) return false;
  if (position.referenceKind != 0 || position.anchor != 0.0f || position.relative != 0.0f ||
      size.referenceKind != 2 || size.relative != 0.0f) {
    return false;
  }
  top = position.absolute;
  bottom = position.absolute + size.absolute;
  return true;
}

// Moves a control placed as FixedRows accepts by `dy`.
void MoveDown(LControl& control, double dy) {
  Position position;
  Size size;
  bool docked = false;
  if (control.GetLayoutPlacement(1, position, size, &docked) != S_OK) return;
  position.absolute += dy;
  control.SetLayoutPlacement(1, position, size, docked);
}

}  // namespace

// Only for the plain layout of a skin that stacks its rows from the top: the choices and every
// other child at fixed distances from the top, no height limit measured on children. The band
// runs from the choices' top to the top of the first control below them; the controls below
// move up by it and the window (with the dialog's height limits) shrinks by as much. Any other
// skin leaves the window as it is.
void LRenameSkinDlg::FitToChoices() {
  if (m_branch.IsNull()) return;
  const bool shown = m_branch->IsVisible(false);
  if (shown == m_moved.empty()) return;  // fitted already
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  if (window.IsNull() || window->GetRootControl().Get() != this ||
      GetLayoutSizeLimits(1, minimum, maximum) != S_OK || minimum.relative || maximum.relative) {
    return;
  }
  RectL rect = window->GetWindowRect();
  double band = m_bandRemoved;
  if (!shown) {
    const auto isChoice = [this](const LControl* c) {
      return c == m_renameAll.Get() || c == m_branch.Get() || c == m_branchAndRevert.Get();
    };
    double choicesTop = 0.0, choicesBottom = 0.0;
    bool first = true;
    for (const RCPtr<LButton>& button : {m_renameAll, m_branch, m_branchAndRevert}) {
      double t = 0.0, b = 0.0;
      if (button.IsNull() || !FixedRows(*button, t, b)) return;
      choicesTop = first ? t : std::min(choicesTop, t);
      choicesBottom = first ? b : std::max(choicesBottom, b);
      first = false;
    }
    std::vector<ControlRCPtr> below;
    double belowTop = 0.0;
    for (const ControlRCPtr& child : GetChildren().GetChildren()) {
      double t = 0.0, b = 0.0;
      if (isChoice(child.Get())) continue;
      if (!FixedRows(*child, t, b)) return;
      if (t < choicesBottom) continue;
      belowTop = below.empty() ? t : std::min(belowTop, t);
      below.push_back(child);
    }
    band = std::round(belowTop - choicesTop);  // whole pixels, as the window has them
    if (below.empty() || band <= 0.0 || rect.height <= band) return;
    m_moved = std::move(below);
    m_bandRemoved = band;
  }
  const double change = shown ? band : -band;
  for (const ControlRCPtr& child : m_moved) MoveDown(*child, change);
  if (shown) m_moved.clear();
  if (minimum.absolute > 0.0) minimum.absolute += change;
  if (maximum.absolute > 0.0) maximum.absolute += change;
  SetLayoutSizeLimits(1, minimum, maximum);
  // A dialog with a height of its own (not the window's) changes that too.
  Position position;
  Size size;
  bool docked = false;
  if (GetLayoutPlacement(1, position, size, &docked) == S_OK && size.referenceKind == 2 &&
      size.relative == 0.0f) {
    size.absolute += change;
    SetLayoutPlacement(1, position, size, docked);
  }
  rect.height += int32_t(change);
  window->SetWindowRect(rect);
}

ZQRESULT LRenameSkinDlg::SetCurrentName(const WideString& kind, const WideString& currentName,
                                        const WideStringArray& existingNames) {
  for (const RCPtr<LButton>& button : {m_renameAll, m_branch, m_branchAndRevert}) {
    if (!button.IsNull()) button->SetVisible(false);
  }
  FitToChoices();
  m_kind = kind;
  if (&existingNames != &m_existingNames) {
    m_existingNames.RemoveAll();
    for (uint32_t i = 0; i < existingNames.GetCount(); ++i)
      m_existingNames.Add(existingNames.GetAt(i));
  }
  UpdateTitle();
  // The OK button follows the names now in force.
  if (!m_ok.IsNull() && !m_newName.IsNull()) {
    m_ok->SetEnabled(IsAcceptableName(m_newName->GetLabelText()));
  }
  return m_currentName.IsNull() ? E_FAIL : m_currentName->SetText(currentName);
}

void LRenameSkinDlg::ShowBranchOptions(bool show) {
  for (const RCPtr<LButton>& button : {m_renameAll, m_branch, m_branchAndRevert}) {
    if (!button.IsNull()) button->SetVisible(show);
  }
  FitToChoices();
  UpdateTitle();
}

bool LRenameSkinDlg::IsTaken(const WideString& name) const {
  for (uint32_t i = 0; i < m_existingNames.GetCount(); ++i) {
    if (m_existingNames.GetAt(i) == name) return true;
  }
  return false;
}

bool LRenameSkinDlg::IsAcceptableName(const WideString& name) const {
  // A name of blanks only looks empty wherever it is listed.
  const std::u16string_view v = name.GetView();
  const bool blank = std::all_of(v.begin(), v.end(), [](char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u00A0' || c == u'\u3000';
  });
  return !blank && !IsTaken(name);
}

NHRESULT LRenameSkinDlg::OnNewNameChange(const NotificationDistributorRCPtr&,
                                         const ConstNotificationRCPtr&) {
  if (!m_ok.IsNull() && !m_newName.IsNull()) {
    m_ok->SetEnabled(IsAcceptableName(m_newName->GetLabelText()));
  }
  return 1;
}

ZQRESULT LRenameSkinDlg::GetNewName(WideString& name) const {
  name = m_newName.IsNull() ? WideString() : m_newName->GetLabelText();
  return IsTaken(name) ? E_FAIL : 0;
}

ZQRESULT LRenameSkinDlg::GetNewNameAndChoice(WideString& name, int32_t& choice) const {
  choice = !m_branch.IsNull() && m_branch->IsOn()                     ? 1
           : !m_branchAndRevert.IsNull() && m_branchAndRevert->IsOn() ? 2
                                                                      : 0;
  const WideString entered = m_newName.IsNull() ? WideString() : m_newName->GetLabelText();
  if (IsTaken(entered)) return E_FAIL;
  name = entered;
  return 0;
}

}  // namespace ZQ
