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
  // In pre-order the subtree is the run of nodes after the node whose parents lie within the
  // run so far: one look per node, whatever the depth.
  uint32_t count = 0;
  for (size_t j = size_t(index) + 1; j < mNodes.size(); ++j) {
    const int32_t p = GetParentIndex(uint32_t(j));
    if (p < int32_t(index) || size_t(p) >= j) break;
    ++count;
  }
  return count;
}

bool LTreeView::HasDescendant(uint32_t index) const {
  return size_t(index) + 1 < mNodes.size() && GetParentIndex(index + 1) == int32_t(index);
}

bool LTreeView::AncestorsExpanded(uint32_t index) const {
  size_t steps = 0;
  for (int32_t p = GetParentIndex(index); p >= 0 && steps < mNodes.size();
       p = GetParentIndex(uint32_t(p)), ++steps) {
    if (!mNodes[size_t(p)].checked) return false;
  }
  return true;
}

void LTreeView::UpdateSubtreeVisibility(uint32_t index) {
  if (index >= mNodes.size()) return;
  // open[k]: node index + k is shown and expanded, so its children are shown. A node is hidden
  // exactly when its parent is not open; one pass over the subtree decides every node.
  std::vector<bool> open{mNodes[index].checked && AncestorsExpanded(index)};
  std::vector<bool> hidden;
  for (size_t j = size_t(index) + 1; j < mNodes.size(); ++j) {
    const int32_t p = GetParentIndex(uint32_t(j));
    if (p < int32_t(index) || size_t(p) >= j) break;
    const bool hide = !open[size_t(p) - index];
    hidden.push_back(hide);
    open.push_back(!hide && mNodes[j].checked);
  }
  if (!hidden.empty()) SetItemsHidden(index + 1, hidden);
}

int32_t LTreeView::SetItemParent(uint32_t index, int32_t parent) {
  const size_t n = mNodes.size();
  if (parent < 0) parent = -1;
  if (index >= n || index == 0 || parent == int32_t(index) || size_t(parent + 1) > n ||
      GetParentIndex(index) == parent) {
    return int32_t(index);
  }
  // The node moves with its subtree (the run [index, index + size)), never into it.
  const uint32_t size = 1 + GetDescendantCount(index);
  if (parent > int32_t(index) && uint32_t(parent) < index + size) return int32_t(index);
  // It becomes the new parent's last child (the place after the parent's subtree), or the
  // last top-level node. The place counts the nodes left when the run is taken out.
  size_t place = n - size;
  if (parent >= 0) {
    const size_t end = size_t(parent) + 1 + GetDescendantCount(uint32_t(parent));
    place = end > index ? end - size : end;
  }
  std::vector<uint32_t> order;  // old indexes in their new order
  order.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (order.size() == place) {
      for (uint32_t k = 0; k < size; ++k) order.push_back(index + k);
    }
    if (i < index || i >= index + size) order.push_back(uint32_t(i));
  }
  if (order.size() == place) {
    for (uint32_t k = 0; k < size; ++k) order.push_back(index + k);
  }
  std::vector<int32_t> newIndex(n);
  for (size_t k = 0; k < n; ++k) newIndex[order[k]] = int32_t(k);
  std::vector<TreeNodeRecord> nodes;
  nodes.reserve(n);
  for (const uint32_t old : order) {
    TreeNodeRecord node = std::move(mNodes[old]);
    if (node.parent >= 0 && size_t(node.parent) < n) node.parent = newIndex[size_t(node.parent)];
    nodes.push_back(std::move(node));
  }
  mNodes = std::move(nodes);
  const uint32_t moved = uint32_t(newIndex[index]);
  mNodes[moved].parent = parent < 0 ? -1 : newIndex[size_t(parent)];
  // The selection ends follow their nodes.
  const auto follow = [&](int32_t& i) {
    if (i >= 0 && size_t(i) < n) i = newIndex[size_t(i)];
  };
  follow(mAnchorIndex);
  follow(mEndIndex);
  follow(mPressedIndex);
  if (parent >= 0) {
    const uint32_t p = uint32_t(mNodes[moved].parent);
    ExpandItem(p);
    UpdateSubtreeVisibility(p);
  } else {
    SetItemHidden(moved, false);
    UpdateSubtreeVisibility(moved);
  }
  SyncTopItemToOffset();
  RefreshRowsFrom(uint32_t(mTopItem));
  UpdateClientExtent();
  return int32_t(moved);
}

void LTreeView::InsertItemRecord(uint32_t index) {
  if (index >= mNodes.size()) {
    // An append: every parent index in the tree lies before it, so none moves (only indexes
    // past the array, which count as top level, would).
    mNodes.emplace_back();
    return;
  }
  for (TreeNodeRecord& node : mNodes) {
    if (node.parent >= int32_t(index)) ++node.parent;
  }
  mNodes.insert(mNodes.begin() + index, TreeNodeRecord());
}

void LTreeView::RemoveItemRecord(uint32_t r) {
  const size_t n = mNodes.size();
  if (r >= n) return;
  // The node goes with every later node whose parent goes (its subtree in pre-order), found in
  // one pass over the nodes from it on, which are compacted once: no call per level, so depth
  // costs no stack, and the nodes before it (whose parents lie before them) are not visited,
  // so removing the last nodes one by one costs nothing per node left.
  const size_t tail = n - r;
  std::vector<bool> removed(tail, false);
  removed[0] = true;
  for (size_t i = size_t(r) + 1; i < n; ++i) {
    const int32_t p = mNodes[i].parent;
    if (p >= int32_t(r) && size_t(p) < i && removed[size_t(p) - r]) removed[i - r] = true;
  }
  std::vector<int32_t> newIndex(tail, -1);
  size_t kept = r;
  for (size_t i = r; i < n; ++i) {
    if (!removed[i - r]) {
      newIndex[i - r] = int32_t(kept++);
      continue;
    }
    const TreeNodeRecord& node = mNodes[i];
    if (node.checked) --mCheckedCount;
    // The list's removal keeps the counts of the node it was asked to remove.
    if (i == r) continue;
    if (node.hidden && mHiddenCount > 0) --mHiddenCount;
    if (node.IsSelected() && mSelectedCount > 0) --mSelectedCount;
    ForgetItemWidth(node);
  }
  const int32_t gone = int32_t(n - kept);
  size_t to = r;
  for (size_t i = r; i < n; ++i) {
    if (removed[i - r]) continue;
    TreeNodeRecord& node = mNodes[i];
    if (node.parent >= int32_t(r) && size_t(node.parent) < n) {
      // A parent that went (only a parent placed after its child) makes the node top level.
      node.parent = newIndex[size_t(node.parent) - r];
    } else if (node.parent >= int32_t(n)) {
      node.parent -= gone;  // still past the array
    }
    if (to != i) mNodes[to] = std::move(node);
    ++to;
  }
  mNodes.erase(mNodes.begin() + std::ptrdiff_t(to), mNodes.end());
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
      box->SetEnabled(HasDescendant(index));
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
