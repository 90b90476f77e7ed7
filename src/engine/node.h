// The scene node tree. A node owns its children; a tick or a frame visits nodes in tree order:
// a parent before its children, siblings in the order they were added. Group tags list their
// members in the same order, which decides ties wherever a rule says "first".
#pragma once

#include "engine/signal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace flink {

class SceneTree;

class Node {
 public:
  explicit Node(std::string name = "");
  virtual ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string& name() const { return _name; }
  void set_name(std::string name) { _name = std::move(name); }

  Node* parent() const { return _parent; }
  // Adds `child` as the last child and returns it. Entering a tree runs _enter_tree
  // (parent first) and then _ready (children first, once per node's life).
  Node* add_child(std::unique_ptr<Node> child);
  template <typename T>
  T* add(std::unique_ptr<T> child) {
    T* raw = child.get();
    add_child(std::unique_ptr<Node>(std::move(child)));
    return raw;
  }
  template <typename T, typename... A>
  T* emplace_child(A&&... a) {
    return add(std::make_unique<T>(std::forward<A>(a)...));
  }
  // Detaches `child` (running _exit_tree, children first) and hands it back.
  std::unique_ptr<Node> remove_child(Node* child);
  size_t child_count() const { return _children.size(); }
  Node* child(size_t i) const { return _children[i].get(); }
  const std::vector<std::unique_ptr<Node>>& children() const { return _children; }
  int index_in_parent() const;

  // Direct child by name (or any descendant when `recursive`), or nullptr.
  Node* find_child(const std::string& name, bool recursive = false) const;
  template <typename T>
  T* find_child_as(const std::string& name, bool recursive = false) const {
    return dynamic_cast<T*>(find_child(name, recursive));
  }
  // Path of child names separated by "/"; ".." goes up; a leading "/" starts at the root.
  Node* get_node(const std::string& path) const;

  void add_to_group(const std::string& tag);
  void remove_from_group(const std::string& tag);
  bool is_in_group(const std::string& tag) const;
  const std::vector<std::string>& groups() const { return _groups; }

  SceneTree* tree() const { return _tree; }
  bool is_inside_tree() const { return _tree != nullptr; }
  bool is_ready() const { return _ready_done; }

  // Frees the node (with its children) at the end of the current frame.
  void queue_free();
  bool is_queued_for_deletion() const { return _queued_free; }

  // Per-tick and per-frame work can be switched off (both on by default).
  void set_physics_process(bool on) { _physics_on = on; }
  bool is_physics_processing() const { return _physics_on; }
  void set_process(bool on) { _process_on = on; }
  bool is_processing() const { return _process_on; }

  // Raised after _exit_tree.
  Signal<> tree_exited;

  // What a node is to the renderer, set once by the drawable node types' constructors, so a
  // frame's walk of the tree needs no casts to find what to draw.
  enum class DrawKind : uint8_t { None, Spatial, Mesh, MultiMesh, Label, Camera, Light, Environment, ScreenOverlay };
  DrawKind draw_kind() const { return _draw_kind; }

 protected:
  DrawKind _draw_kind = DrawKind::None;

  virtual void _enter_tree() {}
  virtual void _ready() {}
  virtual void _exit_tree() {}
  // One fixed tick of `dt` seconds (1/60). A node that does not override it is left out of
  // the tree's tick from then on (the base version notes that), so a yard of thousands of
  // still nodes costs nothing per tick; the same holds for _process and frames.
  virtual void _physics_process(double /*dt*/);
  // One frame of `delta` seconds of real time.
  virtual void _process(double /*delta*/);

 private:
  friend class SceneTree;
  void _propagate_enter(SceneTree* tree);
  void _propagate_ready();
  void _propagate_exit();

  std::string _name;
  Node* _parent = nullptr;
  SceneTree* _tree = nullptr;
  std::vector<std::unique_ptr<Node>> _children;
  std::vector<std::string> _groups;
  uint64_t _serial;
  bool _ready_done = false;
  bool _queued_free = false;
  bool _physics_on = true;
  bool _process_on = true;
  // Set by the base _physics_process / _process: the node has no tick or frame work of its own.
  bool _no_tick_work = false;
  bool _no_frame_work = false;
};

}  // namespace flink
