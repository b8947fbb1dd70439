#include "zq/controls/TreeView.h"

namespace ZQ {

ZQRESULT LTreeViewItem::SetIndent(int32_t depth) {
  const RCPtr<LButton> box = GetCheckBox();
  if (box.IsNull()) return 1;
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Failed(GetLayoutPlacement(0, position, size, &docked))) return E_FAIL;
  const double offset = double(depth) * box->GetBounds().width;
  if (position.absolute == offset) return 1;
  position.absolute = offset;
  return SetLayoutPlacement(0, position, size, docked);
}

int32_t LTreeView::GetParentIndex(uint32_t index) const {
  if (index >= mNodes.size()) return -1;
  const int32_t parent = mNodes[index].parent;
  return (parent < 0 || uint32_t(parent) >= mNodes.size()) ? -1 : parent;
}

int32_t LTreeView::GetLevel(uint32_t index) const {
  int32_t depth = 0;
  // At most one step per node: a cycle stops there.
  for (int32_t p = GetParentIndex(index); p >= 0 && uint32_t(depth) < mNodes.size();
       p = GetParentIndex(uint32_t(p))) {
    ++depth;
  }
  return depth;
}

bool LTreeView::IsAncestor(uint32_t a, uint32_t b) const {
  if (a >= mNodes.size() || b >= mNodes.size() || a == b) return false;
  size_t steps = 0;
  for (int32_t p = GetParentIndex(b); p >= 0 && steps < mNodes.size();
       p = GetParentIndex(uint32_t(p)), ++steps) {
    if (uint32_t(p) == a) return true;
  }
  return false;
}

uint32_t LTreeView::GetDescendantCount(uint32_t index) const {
  if (index >= mNodes.size()) return 0;
  const int32_t depth = GetLevel(index);
  uint32_t count = 0;
  for (uint32_t i = index + 1; i < mNodes.size() && GetLevel(i) > depth; ++i) ++count;
  return count;
}

void LTreeView::UpdateSubtreeVisibility(uint32_t index) {
  for (uint32_t i = index + 1; i < mNodes.size() && IsAncestor(index, i); ++i) {
    bool hidden = false;
    size_t steps = 0;
    for (int32_t p = GetParentIndex(i); p >= 0 && steps < mNodes.size();
         p = GetParentIndex(uint32_t(p)), ++steps) {
      if (!mNodes[size_t(p)].checked) {
        hidden = true;
        break;
      }
    }
    SetItemHidden(i, hidden);
  }
}

void LTreeView::InsertItemRecord(uint32_t index) {
  if (index > mNodes.size()) index = uint32_t(mNodes.size());
  for (TreeNodeRecord& node : mNodes) {
    if (node.parent >= int32_t(index)) ++node.parent;
  }
  mNodes.insert(mNodes.begin() + index, TreeNodeRecord());
}

void LTreeView::RemoveItemRecord(uint32_t r) {
  if (r >= mNodes.size()) return;
  if (mNodes[r].checked) --mCheckedCount;
  mNodes.erase(mNodes.begin() + r);
  for (size_t i = mNodes.size(); i-- > r;) {
    if (i >= mNodes.size()) continue;  // a child's removal took later nodes with it
    if (mNodes[i].parent == int32_t(r)) {
      if (mNodes[i].hidden && mHiddenCount > 0) --mHiddenCount;
      if (mNodes[i].IsSelected() && mSelectedCount > 0) --mSelectedCount;
      RemoveItemRecord(uint32_t(i));
    } else if (mNodes[i].parent > int32_t(r)) {
      --mNodes[i].parent;
    }
  }
}

ZQRESULT LTreeView::SortItems(uint32_t /*start*/, uint32_t /*count*/) { return E_NOTIMPL; }

ZQRESULT LTreeView::UpdateItemControl(uint32_t index, int32_t& row) {
  const bool updating = mUpdatingRow;
  mUpdatingRow = true;
  const ZQRESULT result = LCheckedListBox::UpdateItemControl(index, row);
  if (Succeeded(result) && row >= 0) {
    const RCPtr<LTreeViewItem> control = GetTreeItemControl(uint32_t(row));
    const RCPtr<LButton> box = control.IsNull() ? RCPtr<LButton>() : control->GetCheckBox();
    if (!box.IsNull()) {
      box->SetEnabled(GetDescendantCount(index) != 0);
      control->SetIndent(GetLevel(index));
    }
  }
  mUpdatingRow = updating;
  return result;
}

void LTreeView::OnItemCheckStored(uint32_t index) {
  UpdateSubtreeVisibility(index);
  RefreshRowsFrom(index);
  UpdateClientExtent();
}

void LTreeView::ExpandItem(uint32_t index) {
  if (index >= mNodes.size()) return;
  const int32_t row = GetRowOfItem(index);
  const RCPtr<LTreeViewItem> control =
      row < 0 ? RCPtr<LTreeViewItem>() : GetTreeItemControl(uint32_t(row));
  const RCPtr<LButton> box = control.IsNull() ? RCPtr<LButton>() : control->GetCheckBox();
  if (!box.IsNull() && GetAutoCheck()) {
    box->SetValue(1.0);
    return;
  }
  SetItemChecked(index, true);
  UpdateSubtreeVisibility(index);
}

RCPtr<LTreeViewItem> LTreeView::GetTreeItemControl(uint32_t row) const {
  return row < mRows.size() ? RCPtr<LTreeViewItem>::Downcast(ControlRCPtr(mRows[row].Get()))
                            : RCPtr<LTreeViewItem>();
}

}  // namespace ZQ
