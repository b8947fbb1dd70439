#include "zq/controls/TreeView.h"

#include <vector>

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
  const size_t n = mNodes.size();
  if (r >= n) return;
  // The node goes with every later node whose parent goes (its subtree in pre-order), found in
  // one pass and removed in one compaction: no call per level, so depth costs no stack.
  std::vector<bool> removed(n, false);
  removed[r] = true;
  for (size_t i = size_t(r) + 1; i < n; ++i) {
    const int32_t p = mNodes[i].parent;
    if (p >= int32_t(r) && size_t(p) < i && removed[size_t(p)]) removed[i] = true;
  }
  std::vector<int32_t> newIndex(n, -1);
  int32_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!removed[i]) {
      newIndex[i] = kept++;
      continue;
    }
    const TreeNodeRecord& node = mNodes[i];
    if (node.checked) --mCheckedCount;
    // The list's removal keeps the counts of the node it was asked to remove.
    if (i != r && node.hidden && mHiddenCount > 0) --mHiddenCount;
    if (i != r && node.IsSelected() && mSelectedCount > 0) --mSelectedCount;
  }
  const int32_t gone = int32_t(n) - kept;
  std::vector<TreeNodeRecord> nodes;
  nodes.reserve(size_t(kept));
  for (size_t i = 0; i < n; ++i) {
    if (removed[i]) continue;
    TreeNodeRecord node = std::move(mNodes[i]);
    if (node.parent >= 0 && size_t(node.parent) < n) {
      // A parent that went (only a parent placed after its child) makes the node top level.
      node.parent = newIndex[size_t(node.parent)];
    } else if (node.parent >= int32_t(n)) {
      node.parent -= gone;  // still past the array
    }
    nodes.push_back(std::move(node));
  }
  mNodes = std::move(nodes);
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
