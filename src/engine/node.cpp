/*
 * Keeps a tree of nodes in which each node owns its children and holds a plain pointer back to its
 * parent. When a child joins a node that is inside a SceneTree, its subtree first enters, parents
 * before children, and then becomes ready, children before parents. Leaving runs children first.
 * Nodes added outside a tree get none of these calls until an ancestor enters one.
 */
#include "engine/node.h"

#include "engine/scene_tree.h"

#include <algorithm>

namespace flink {

namespace {
uint64_t g_next_serial = 1;  // identity for safe iteration; never reused
}

Node::Node(std::string name) : _name(std::move(name)), _serial(g_next_serial++) {}

Node::~Node() {
  // Children go first so their destructors still see a valid parent.
  while (!_children.empty()) _children.pop_back();
}

Node* Node::add_child(std::unique_ptr<Node> child) {
  if (!child) return nullptr;
  Node* raw = child.get();
  if (raw->_parent) return nullptr;  // already owned elsewhere
  raw->_parent = this;
  _children.push_back(std::move(child));
  if (_tree) {
    // The whole subtree enters before any _ready runs, so _ready can rely on its descendants being
    // in the tree.
    raw->_propagate_enter(_tree);
    raw->_propagate_ready();
  }
  return raw;
}

std::unique_ptr<Node> Node::remove_child(Node* child) {
  auto it = std::find_if(_children.begin(), _children.end(), [&](const auto& c) { return c.get() == child; });
  if (it == _children.end()) return nullptr;
  if (_tree) child->_propagate_exit();
  std::unique_ptr<Node> out = std::move(*it);
  // Look again: an exit handler may have changed the children.
  it = std::find_if(_children.begin(), _children.end(), [&](const auto& c) { return !c || c.get() == child; });
  if (it != _children.end()) _children.erase(it);
  // Cleared only after the exit calls, so handlers can still reach the parent; add_child refuses a
  // node whose _parent is set.
  out->_parent = nullptr;
  return out;
}

int Node::index_in_parent() const {
  if (!_parent) return -1;
  for (size_t i = 0; i < _parent->_children.size(); ++i)
    if (_parent->_children[i].get() == this) return static_cast<int>(i);
  return -1;
}

// Direct children win over deeper matches; the recursive pass then goes depth first.
Node* Node::find_child(const std::string& name, bool recursive) const {
  for (const auto& c : _children)
    if (c->_name == name) return c.get();
  if (recursive) {
    for (const auto& c : _children)
      if (Node* n = c->find_child(name, true)) return n;
  }
  return nullptr;
}

// Walks the path part by part. From a child of the root, "../Skeleton3D" goes up once and then
// looks among the root's children. A leading '/' starts at the topmost node, empty parts and "."
// stay put, and a missing step gives null.
Node* Node::get_node(const std::string& path) const {
  const Node* cur = this;
  size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    while (cur->_parent) cur = cur->_parent;
    pos = 1;
  }
  while (cur && pos <= path.size()) {
    size_t next = path.find('/', pos);
    std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (part == "..") {
      cur = cur->_parent;
    } else if (!part.empty() && part != ".") {
      cur = cur->find_child(part);
    }
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return const_cast<Node*>(cur);
}

void Node::add_to_group(const std::string& tag) {
  if (is_in_group(tag)) return;
  _groups.push_back(tag);
  if (_tree) _tree->_structure_changed();
}

void Node::remove_from_group(const std::string& tag) {
  auto it = std::find(_groups.begin(), _groups.end(), tag);
  if (it == _groups.end()) return;
  _groups.erase(it);
  if (_tree) _tree->_structure_changed();
}

bool Node::is_in_group(const std::string& tag) const {
  return std::find(_groups.begin(), _groups.end(), tag) != _groups.end();
}

// Reaching this default shows that the node has no tick work of its own, so it is flagged and the
// tree's work lists are marked stale.
void Node::_physics_process(double) {
  _no_tick_work = true;
  if (_tree) _tree->_work_lists_stale = true;
}

void Node::_process(double) {
  _no_frame_work = true;
  if (_tree) _tree->_work_lists_stale = true;
}

void Node::queue_free() {
  if (_queued_free) return;
  _queued_free = true;
  if (_tree) _tree->_queue_free(this);
}

void Node::_propagate_enter(SceneTree* tree) {
  _tree = tree;
  tree->_node_entered(this);
  _enter_tree();
  // Index loop: _enter_tree may add children, which then entered on their own already.
  for (size_t i = 0; i < _children.size(); ++i)
    if (_children[i]->_tree != tree) _children[i]->_propagate_enter(tree);
}

void Node::_propagate_ready() {
  for (size_t i = 0; i < _children.size(); ++i) _children[i]->_propagate_ready();
  if (!_ready_done && _tree) {
    // Set before the call, so changes made inside _ready cannot trigger it a second time.
    _ready_done = true;
    _ready();
  }
}

void Node::_propagate_exit() {
  for (size_t i = _children.size(); i-- > 0;) _children[i]->_propagate_exit();
  _exit_tree();
  if (_tree) _tree->_node_exited(this);
  _tree = nullptr;
  tree_exited.emit();
}

}  // namespace flink
