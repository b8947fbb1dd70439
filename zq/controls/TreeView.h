// TreeView.h: a tree shown as an indented list. The tree is a checked list box whose records
// carry a parent index and lie in depth-first pre-order (every node after its parent, a node's
// descendants directly after it with a greater depth). The check boxes are the expanders: a
// node's checked flag means expanded, a node is hidden while any ancestor is collapsed, and a
// row's expander is enabled only when its node has descendants. Rows (LTreeViewItem) indent
// themselves by their node's depth times the expander's width.
//
// Parent indexes are writable (GetTreeNode), so every walk along them is bounded by the node
// count and range-checked: an index outside the array counts as top level, and a cycle ends
// the walk instead of hanging it.
#pragma once

#include <vector>

#include "zq/controls/CheckedListBox.h"

namespace ZQ {

class LTreeViewItem : public LCheckedListBoxItem {
 public:
  LTreeViewItem(const ControlRCPtr& parent, const WideString& name)
      : LCheckedListBoxItem(parent, name) {}
  // The horizontal position offset becomes depth x the check box's width.
  ZQRESULT SetIndent(int32_t depth);
};

class LTreeView : public LCheckedListBox {
 public:
  struct TreeNodeRecord : LCheckedItemRecord {
    int32_t parent = -1;
  };

  LTreeView(const ControlRCPtr& parent, const WideString& name) : LCheckedListBox(parent, name) {}

  uint32_t GetItemCount() const override { return uint32_t(mNodes.size()); }
  // A flat sort would break the parent indexes: E_NOTIMPL, nothing moves.
  ZQRESULT SortItems(uint32_t start, uint32_t count) override;
  ZQRESULT UpdateItemControl(uint32_t index, int32_t& row) override;
  void SwapItems(uint32_t i, uint32_t j) override { std::swap(mNodes[i], mNodes[j]); }
  LListItemRecord& GetItemRecord(uint32_t index) override { return mNodes[index]; }
  LCheckedItemRecord& GetCheckedItemRecord(uint32_t index) override { return mNodes[index]; }
  // A collapsed top-level node; parent indexes at or past the index move up by one, except on
  // an append at the end, which leaves every index alone (a constant cost per appended node).
  void InsertItemRecord(uint32_t index) override;
  // Removes the node and its subtree, renumbering the parent indexes past it.
  void RemoveItemRecord(uint32_t index) override;
  // The tree requests no idle time, so it gives none back either.

  TreeNodeRecord& GetTreeNode(uint32_t index) { return mNodes[index]; }
  // -1 for a top-level node, an index out of range or a parent index outside the array.
  int32_t GetParentIndex(uint32_t index) const;
  int32_t GetLevel(uint32_t index) const;
  // The run of nodes after the node that belong to its subtree; one step per node counted.
  uint32_t GetDescendantCount(uint32_t index) const;
  // Whether the node has a child (the next node's parent is the node).
  bool HasDescendant(uint32_t index) const;
  bool IsAncestor(uint32_t a, uint32_t b) const;
  // Hides every node of the subtree below a collapsed ancestor and shows the others, in one
  // pass over the subtree.
  void UpdateSubtreeVisibility(uint32_t index);
  // Moves the node with its subtree to become the last child of `parent` (the last top-level
  // node for a negative parent) and answers its index afterwards. Nothing moves for the first
  // node, an index out of range, a parent out of range, the node's own parent, or a parent
  // inside the node's subtree (a cycle).
  int32_t SetItemParent(uint32_t index, int32_t parent);
  void ExpandItem(uint32_t index);
  RCPtr<LTreeViewItem> GetTreeItemControl(uint32_t row) const;

 protected:
  void OnItemCheckStored(uint32_t index) override;
  // Whether every ancestor of the node is expanded (bounded by the node count).
  bool AncestorsExpanded(uint32_t index) const;

 private:
  std::vector<TreeNodeRecord> mNodes;
};

}  // namespace ZQ
