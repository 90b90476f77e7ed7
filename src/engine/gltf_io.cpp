/*
 * Converts between the engine's GltfScene and binary glTF, and stores collision shapes as scene
 * nodes. Saving runs from the scene through Writer, which fills a tinygltf model, to write_glb and
 * an atomic file write; loading runs from the bytes through parse_glb to Reader, which fills a new
 * scene. Both directions use the same hierarchy check and the same keys in the extras, so a change
 * to what one side writes needs its match on the other. Nodes, meshes, materials and images refer
 * to each other by index, which is why the code takes care to keep lists parallel and in order.
 */
#include "engine/gltf_io.h"

#include "core/log.h"
#include "core/platform.h"
#include "engine/gltf_accessor.h"

#include <tiny_gltf.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <array>
#include <climits>
#include <cstring>
#include <sstream>

namespace flink {

namespace tg = tinygltf;

// ---------------------------------------------------------------------------------------------
// Scene helpers

int GltfScene::add_node(GltfNode node, int parent) {
  // The new node's index is the old size, so indices handed out earlier stay valid. A parent that
  // is negative or not yet in the scene makes the node a root instead of failing; as the parent
  // must be below the new index, a node cannot become its own parent here.
  int index = static_cast<int>(nodes.size());
  nodes.push_back(std::move(node));
  if (parent >= 0 && parent < index) {
    nodes[static_cast<size_t>(parent)].children.push_back(index);
  } else {
    roots.push_back(index);
  }
  return index;
}

int GltfScene::add_mesh(MeshPtr mesh, std::string name) {
  int index = static_cast<int>(meshes.size());
  meshes.push_back(std::move(mesh));
  // Resizing to the mesh count, rather than appending, keeps names parallel to meshes even if some
  // were pushed without a name: with 3 meshes and 1 name, adding a mesh gives 4 names, the middle
  // two empty.
  mesh_names.resize(meshes.size());
  mesh_names.back() = std::move(name);
  return index;
}

// Names need not be unique: the lowest index wins, and -1 means no match.
int GltfScene::find_node(std::string_view name) const {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Nodes store children but no parent, so this searches each child list until it finds the node.
// The result is -1 both for a root and for an index that does not exist.
int GltfScene::parent_of(int node) const {
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (int c : nodes[i].children) {
      if (c == node) return static_cast<int>(i);
    }
  }
  return -1;
}

Transform GltfScene::global_transform(int node) const {
  // Stays the identity if the index is out of range to begin with.
  Transform t;
  // Bounded walk: a hand-built scene with a cycle must not hang.
  for (size_t guard = 0; node >= 0 && node < static_cast<int>(nodes.size()) && guard <= nodes.size(); ++guard) {
    // Going up the tree, each ancestor is multiplied on the left, so a point goes through the
    // node's own transform first and the root's last.
    t = nodes[static_cast<size_t>(node)].transform * t;
    node = parent_of(node);
  }
  return t;
}

namespace {

// Every node has at most one parent, the hierarchy has no cycles, roots have no parent.
bool valid_hierarchy(const std::vector<std::vector<int>>& children, const std::vector<int>& roots, std::string& err) {
  const int n = static_cast<int>(children.size());
  // Filled with -1 for "no parent yet"; the later passes rely on this table instead of searching
  // the child lists.
  std::vector<int> parent(static_cast<size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    for (int c : children[static_cast<size_t>(i)]) {
      if (c < 0 || c >= n || c == i) {
        err = strfmt("node %d has an invalid child %d", i, c);
        return false;
      }
      // This also catches a child listed twice under the same node, since the first listing has
      // already set its parent.
      if (parent[static_cast<size_t>(c)] != -1) {
        err = strfmt("node %d has more than one parent", c);
        return false;
      }
      parent[static_cast<size_t>(c)] = i;
    }
  }
  for (int i = 0; i < n; ++i) {
    int p = i;
    // A chain without a cycle reaches -1 within n moves, so a step count above n proves a loop.
    // With two nodes that are each other's child, the walk from node 0 goes 0, 1, 0, 1 and is
    // stopped at step 3.
    for (int steps = 0; p != -1; ++steps) {
      if (steps > n) {
        err = strfmt("node %d is part of a cycle", i);
        return false;
      }
      p = parent[static_cast<size_t>(p)];
    }
  }
  for (int r : roots) {
    if (r < 0 || r >= n || parent[static_cast<size_t>(r)] != -1) {
      err = strfmt("invalid root node %d", r);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Extras

tg::Value to_value(const nlohmann::json& j) {
  // Recursive conversion from JSON to the library's value type, used for material and node extras
  // on writing. Kinds without a counterpart, and null, become an empty value.
  switch (j.type()) {
    case nlohmann::json::value_t::boolean:
      return tg::Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer: {
      int64_t v = j.get<int64_t>();
      // The library's integer is a plain int, so a larger number is kept as a double, which is
      // exact up to 2^53: 3000000000 is stored as 3000000000.0.
      if (v >= INT_MIN && v <= INT_MAX) return tg::Value(static_cast<int>(v));
      return tg::Value(static_cast<double>(v));
    }
    case nlohmann::json::value_t::number_unsigned: {
      uint64_t v = j.get<uint64_t>();
      if (v <= static_cast<uint64_t>(INT_MAX)) return tg::Value(static_cast<int>(v));
      return tg::Value(static_cast<double>(v));
    }
    case nlohmann::json::value_t::number_float:
      return tg::Value(j.get<double>());
    case nlohmann::json::value_t::string:
      return tg::Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      tg::Value::Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(to_value(e));
      return tg::Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      tg::Value::Object o;
      for (auto it = j.begin(); it != j.end(); ++it) o[it.key()] = to_value(it.value());
      return tg::Value(std::move(o));
    }
    default:
      return tg::Value();
  }
}

// The way back from to_value, used on reading. Integers and reals stay apart, which matters later
// because the render priority is taken from an integer alone. A kind not tested here comes back as
// null.
nlohmann::json to_json(const tg::Value& v) {
  if (v.IsBool()) return v.Get<bool>();
  if (v.IsInt()) return v.Get<int>();
  if (v.IsReal()) return v.Get<double>();
  if (v.IsString()) return v.Get<std::string>();
  if (v.IsArray()) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& e : v.Get<tg::Value::Array>()) a.push_back(to_json(e));
    return a;
  }
  if (v.IsObject()) {
    nlohmann::json o = nlohmann::json::object();
    for (const auto& [k, e] : v.Get<tg::Value::Object>()) o[k] = to_json(e);
    return o;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Writing

constexpr int SAMPLER_LINEAR = 9729;
// glTF uses the OpenGL enum values for filters and wrapping, so these numbers go into the file
// unchanged.
constexpr int SAMPLER_LINEAR_MIPMAP_LINEAR = 9987;
constexpr int WRAP_REPEAT = 10497;

// Builds one tinygltf model from one scene. It is meant for a single build() call, as the model
// and the index caches only grow. It keeps a reference to the scene, which must outlive it.
class Writer {
 public:
  explicit Writer(const GltfScene& scene) : _scene(scene) {
    _model.asset.version = "2.0";
    _model.asset.generator = "flink";
    // Geometry and images all go into buffer 0, which a binary glTF carries as its embedded chunk.
    _model.buffers.emplace_back();
  }

  // The hierarchy is checked before anything is written. Meshes are written in scene order and a
  // bad one ends the build, so a mesh has the same index in the model as in the scene and nodes
  // can copy theirs unchanged. Materials and textures are added on the way, when a surface first
  // needs them. After false the model is half filled and not fit for use.
  bool build(std::string& err) {
    std::vector<std::vector<int>> children;
    for (const GltfNode& n : _scene.nodes) children.push_back(n.children);
    if (!valid_hierarchy(children, _scene.roots, err)) return false;
    for (size_t i = 0; i < _scene.meshes.size(); ++i) {
      if (!_write_mesh(i, err)) return false;
    }
    for (size_t i = 0; i < _scene.nodes.size(); ++i) {
      if (!_write_node(i, err)) return false;
    }
    tg::Scene s;
    s.name = "Scene";
    s.nodes = _scene.roots;
    _model.scenes.push_back(std::move(s));
    _model.defaultScene = 0;
    // A scene of bare nodes writes no binary data, and glTF does not allow a buffer of zero
    // length.
    if (_model.buffers[0].data.empty()) _model.buffers.clear();
    return true;
  }

  const tg::Model& model() const { return _model; }

 private:

  int _add_view(const void* data, size_t bytes, int target) { return add_glb_view(_model, data, bytes, target); }

  // The vector's bytes are copied as they lie in memory, so T must have exactly the layout that
  // the component type and type describe, such as glm::vec3 for three floats.
  template <typename T>
  int _add_accessor(const std::vector<T>& data, int component_type, int type, int target, bool normalized = false) {
    return add_glb_accessor(_model, data, component_type, type, data.size(), target, normalized);
  }

  // Needs at least one position, which _write_mesh has checked. glTF requires the bounds on
  // POSITION accessors, hence the extra pass; they are computed in float, the same precision as
  // the stored data.
  int _add_positions(const std::vector<glm::vec3>& pos) {
    int index = _add_accessor(pos, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER);
    glm::vec3 lo = pos[0], hi = pos[0];
    for (const glm::vec3& p : pos) {
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
    // Looked up by index after the accessor was added, since adding one can move the whole list.
    tg::Accessor& a = _model.accessors[static_cast<size_t>(index)];
    a.minValues = {lo.x, lo.y, lo.z};
    a.maxValues = {hi.x, hi.y, hi.z};
    return index;
  }

  int _add_indices(const std::vector<uint32_t>& idx) {
    uint32_t top = 0;
    for (uint32_t i : idx) top = std::max(top, i);
    // Small meshes get 16-bit indices, half the size: 900 indices take 1800 bytes instead of 3600.
    if (top < 65536) {
      std::vector<uint16_t> small(idx.begin(), idx.end());
      return _add_accessor(small, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR,
                           TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    }
    return _add_accessor(idx, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
                         TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  }

  // Returns the texture index for an image, adding it on first use. The cache goes by address, so
  // materials sharing an Image object share one PNG, while equal pixels in two objects are stored
  // twice. A failed encoding gives -1 and sets `err`.
  int _texture(const std::shared_ptr<const Image>& image, std::string& err) {
    auto found = _textures.find(image.get());
    if (found != _textures.end()) return found->second;
    std::string png = encode_png(*image);
    if (png.empty()) {
      err = "an image could not be encoded as PNG";
      return -1;
    }
    // One sampler serves all textures. It is created with the first of them, so a scene without
    // textures has none, and the index 0 set below holds.
    if (_model.samplers.empty()) {
      tg::Sampler s;
      s.name = "linear_repeat";
      s.magFilter = SAMPLER_LINEAR;
      s.minFilter = SAMPLER_LINEAR_MIPMAP_LINEAR;
      s.wrapS = WRAP_REPEAT;
      s.wrapT = WRAP_REPEAT;
      _model.samplers.push_back(std::move(s));
    }
    tg::Image gi;
    gi.name = strfmt("image_%zu", _model.images.size());
    gi.mimeType = "image/png";
    // Target 0 leaves the view without a binding target, as image bytes are neither vertex nor
    // index data.
    gi.bufferView = _add_view(png.data(), png.size(), 0);
    _model.images.push_back(std::move(gi));
    tg::Texture t;
    t.name = strfmt("texture_%zu", _model.textures.size());
    t.source = static_cast<int>(_model.images.size()) - 1;
    t.sampler = 0;
    _model.textures.push_back(std::move(t));
    int index = static_cast<int>(_model.textures.size()) - 1;
    _textures[image.get()] = index;
    return index;
  }

  // Returns the material's index, adding it on first use. There are two negative results: -1 means
  // the surface has no material, which is also how the model marks it, and -2 means a texture
  // failed, so that the caller can tell a plain surface from an error.
  int _material(const MaterialPtr& m, std::string& err) {
    if (!m) return -1;
    auto found = _materials.find(m.get());
    if (found != _materials.end()) return found->second;
    tg::Material gm;
    auto named = _scene.material_names.find(m.get());
    // An empty name counts as no name, and the fallback uses the index the material is about to
    // get.
    gm.name = named != _scene.material_names.end() && !named->second.empty()
                  ? named->second
                  : strfmt("material_%zu", _model.materials.size());
    gm.pbrMetallicRoughness.baseColorFactor = {m->albedo.r, m->albedo.g, m->albedo.b, m->albedo.a};
    gm.pbrMetallicRoughness.metallicFactor = m->metallic;
    gm.pbrMetallicRoughness.roughnessFactor = m->roughness;
    if (m->albedo_texture && !m->albedo_texture->empty()) {
      int t = _texture(m->albedo_texture, err);
      if (t < 0) return -2;
      gm.pbrMetallicRoughness.baseColorTexture.index = t;
    }
    switch (m->transparency) {
      case Transparency::Opaque: gm.alphaMode = "OPAQUE"; break;
      case Transparency::AlphaScissor: gm.alphaMode = "MASK"; break;
      case Transparency::AlphaBlend: gm.alphaMode = "BLEND"; break;
    }
    gm.alphaCutoff = m->alpha_scissor;
    // The core format knows one-sided or two-sided only, so front culling is written as one-sided
    // here and marked in the extras below.
    gm.doubleSided = m->cull == CullMode::Disabled;
    if (m->emission.r != 0 || m->emission.g != 0 || m->emission.b != 0) {
      gm.emissiveFactor = {m->emission.r, m->emission.g, m->emission.b};
    }
    // Properties without a core glTF field go here, and Reader::_material looks them up under the
    // same keys, so a key must be renamed in both places. Flags are written when they differ from
    // the reader's fallback: cast_shadow appears just when false, the others just when true.
    nlohmann::json extras = nlohmann::json::object();
    if (m->cull == CullMode::Front) extras["cull"] = "front";
    if (m->unshaded) extras["unshaded"] = true;
    if (m->vertex_color) extras["vertex_color"] = true;
    if (!m->cast_shadow) extras["cast_shadow"] = false;
    if (m->billboard) extras["billboard"] = true;
    if (m->no_depth_test) extras["no_depth_test"] = true;
    if (m->render_priority != 0) extras["render_priority"] = m->render_priority;
    if (m->blend == BlendMode::Add) extras["blend"] = "add";
    if (m->emission_energy != 0.0) extras["emission_energy"] = m->emission_energy;
    if (!extras.empty()) gm.extras = to_value(extras);
    _model.materials.push_back(std::move(gm));
    int index = static_cast<int>(_model.materials.size()) - 1;
    // Recorded after the push and after any texture has succeeded, so the cache holds no material
    // that is absent from the model.
    _materials[m.get()] = index;
    return index;
  }

  // Writes each surface as one triangle primitive, checking its data first. A null mesh or one
  // without surfaces is an error and not skipped, because skipping would shift the indices that
  // nodes use.
  bool _write_mesh(size_t mi, std::string& err) {
    const MeshPtr& mesh = _scene.meshes[mi];
    tg::Mesh gm;
    gm.name = mi < _scene.mesh_names.size() && !_scene.mesh_names[mi].empty() ? _scene.mesh_names[mi]
                                                                              : strfmt("mesh_%zu", mi);
    if (!mesh || mesh->surfaces.empty()) {
      err = strfmt("mesh %zu has no surfaces", mi);
      return false;
    }
    for (size_t si = 0; si < mesh->surfaces.size(); ++si) {
      const Surface& s = mesh->surfaces[si];
      const size_t n = s.positions.size();
      // An optional attribute is either absent or has one entry per vertex; anything between would
      // make the accessors of a primitive disagree in count.
      auto fits = [n](size_t count) { return count == 0 || count == n; };
      if (n == 0 || !fits(s.normals.size()) || !fits(s.uvs.size()) || !fits(s.colors.size()) ||
          !fits(s.joints.size()) || !fits(s.weights.size())) {
        err = strfmt("mesh %zu surface %zu has no vertices or mismatched attributes", mi, si);
        return false;
      }
      // Checked before a byte of this surface is added, since loaders use these values to index
      // the vertex arrays.
      for (uint32_t i : s.indices) {
        if (i >= n) {
          err = strfmt("mesh %zu surface %zu has an index out of range", mi, si);
          return false;
        }
      }
      tg::Primitive p;
      p.mode = TINYGLTF_MODE_TRIANGLES;
      p.attributes["POSITION"] = _add_positions(s.positions);
      if (!s.normals.empty()) {
        p.attributes["NORMAL"] = _add_accessor(s.normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                               TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      if (!s.uvs.empty()) {
        p.attributes["TEXCOORD_0"] = _add_accessor(s.uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2,
                                                   TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      if (!s.colors.empty()) {
        p.attributes["COLOR_0"] = _add_accessor(s.colors, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4,
                                                TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      if (!s.joints.empty()) {
        p.attributes["JOINTS_0"] = _add_accessor(s.joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                                 TINYGLTF_TYPE_VEC4, TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      if (!s.weights.empty()) {
        p.attributes["WEIGHTS_0"] = _add_accessor(s.weights, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4,
                                                  TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      // Without indices the primitive keeps its unset index accessor and is read as consecutive
      // triples of vertices.
      if (!s.indices.empty()) p.indices = _add_indices(s.indices);
      int mat = _material(s.material, err);
      // Tests for -2 alone: -1 is a valid answer and is stored as "no material".
      if (mat == -2) return false;
      p.material = mat;
      gm.primitives.push_back(std::move(p));
    }
    _model.meshes.push_back(std::move(gm));
    return true;
  }

  bool _write_node(size_t i, std::string& err) {
    const GltfNode& n = _scene.nodes[i];
    tg::Node gn;
    gn.name = n.name.empty() ? strfmt("node_%zu", i) : n.name;
    // -1 is the one negative value allowed and means the node has no mesh.
    if (n.mesh >= static_cast<int>(_scene.meshes.size()) || n.mesh < -1) {
      err = strfmt("node %zu refers to a missing mesh", i);
      return false;
    }
    gn.mesh = n.mesh;
    gn.children = n.children;
    const Transform& t = n.transform;
    // A node that is not rotated or scaled gets a translation, or nothing at all when it sits at
    // the origin. The comparison is exact, so a basis off by a rounding error takes the matrix
    // form, which loses nothing.
    if (t.basis == Basis(1.0)) {
      if (t.origin != Vec3(0.0)) gn.translation = {t.origin.x, t.origin.y, t.origin.z};
    } else {
      const Basis& b = t.basis;
      // glTF matrices are column-major: each basis vector fills one group of four and the origin
      // the last. An origin of (5, 0, 2) ends up in elements 12 to 14, where _read_transform looks
      // for it.
      gn.matrix = {b[0].x, b[0].y, b[0].z, 0, b[1].x, b[1].y, b[1].z, 0,
                   b[2].x, b[2].y, b[2].z, 0, t.origin.x, t.origin.y, t.origin.z, 1};
    }
    if (!n.extras.is_null()) gn.extras = to_value(n.extras);
    _model.nodes.push_back(std::move(gn));
    return true;
  }

  const GltfScene& _scene;
  tg::Model _model;
  // Both caches are keyed by address, which is sound as long as the scene keeps the objects alive
  // during the build.
  std::map<const Material*, int> _materials;
  std::map<const Image*, int> _textures;
};

// ---------------------------------------------------------------------------------------------
// Reading

bool no_file_exists(const std::string&, void*) { return false; }
// Together with its neighbours this replaces the library's file access, so that parsing works from
// the bytes in memory and does not touch the disk.
std::string keep_path(const std::string& p, void*) { return p; }
bool no_file_read(std::vector<unsigned char>*, std::string* err, const std::string&, void*) {
  if (err) *err += "external files are not read";
  return false;
}
bool no_file_write(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// The limit is on the product, not on each side: 8192 x 2048 passes. At four bytes per pixel it
// caps a decoded image at 64 MiB.
constexpr int MAX_IMAGE_PIXELS = 4096 * 4096;

// Decodes every embedded image to 8-bit RGBA. An undecodable image leaves the texture out
// rather than failing the whole file.
bool load_image_rgba(tg::Image* image, const int, std::string*, std::string* warn, int, int,
                     const unsigned char* bytes, int size, void*) {
  int w = 0, h = 0, comp = 0;
  // The header is read first, so the size is known and limited before the decoder allocates for
  // it. The product is taken in 64 bits because two large int sides would overflow.
  if (size <= 0 || !stbi_info_from_memory(bytes, size, &w, &h, &comp) || w <= 0 || h <= 0 ||
      static_cast<int64_t>(w) * h > MAX_IMAGE_PIXELS) {
    if (warn) *warn += "an embedded image could not be decoded\n";
    // Returning true lets the parse go on. The image's fields are left as they were, which is how
    // Reader::build recognises it and leaves a null entry.
    return true;
  }
  // The final 4 asks for four channels whatever the source has, so `comp` tells the file's own
  // count and is not used for sizes.
  unsigned char* px = stbi_load_from_memory(bytes, size, &w, &h, &comp, 4);
  if (!px) {
    if (warn) *warn += "an embedded image could not be decoded\n";
    return true;
  }
  // These fields must match what Reader::build tests: four components of 8 bits and width x height
  // x 4 bytes.
  image->width = w;
  image->height = h;
  image->component = 4;
  image->bits = 8;
  image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
  image->image.assign(px, px + static_cast<size_t>(w) * h * 4);
  // The pixels were copied above; the decoder's own block has to be released through its library.
  stbi_image_free(px);
  return true;
}

// Fills a GltfScene from a parsed model, to which it keeps a reference. Like Writer it is good for
// one build(), since the image list is appended to.
class Reader {
 public:
  explicit Reader(const tg::Model& model) : _m(model) {}

  // Images come first and the material slots are sized next, because reading a primitive may
  // create a material that points at an image. Nodes follow, and the hierarchy is checked last,
  // when all child lists are known. After false `out` is partly filled; decode_glb then drops it.
  bool build(GltfScene& out, std::string& err) {
    for (const tg::Image& gi : _m.images) {
      if (gi.width > 0 && gi.height > 0 && gi.component == 4 && gi.bits == 8 &&
          gi.image.size() == static_cast<size_t>(gi.width) * gi.height * 4) {
        auto img = std::make_shared<Image>();
        img->width = gi.width;
        img->height = gi.height;
        img->rgba = gi.image;
        _images.push_back(std::move(img));
      } else {
        // The empty entry keeps this list parallel to the model's images, so a texture's source
        // can index it directly.
        _images.push_back(nullptr);
      }
    }
    _materials.assign(_m.materials.size(), nullptr);
    for (size_t i = 0; i < _m.meshes.size(); ++i) {
      auto mesh = std::make_shared<Mesh>();
      for (const tg::Primitive& p : _m.meshes[i].primitives) {
        Surface s;
        if (!_read_primitive(p, s, err)) {
          err = strfmt("mesh %zu: %s", i, err.c_str());
          return false;
        }
        // A primitive that was passed over still adds an empty surface, which keeps surface
        // numbers equal to primitive numbers.
        mesh->surfaces.push_back(std::move(s));
      }
      out.add_mesh(std::move(mesh), _m.meshes[i].name);
    }
    for (size_t i = 0; i < _materials.size(); ++i) {
      // Slots still null belong to materials that no primitive used; they were not created and get
      // no name.
      if (_materials[i]) out.material_names[_materials[i].get()] = _m.materials[i].name;
    }
    std::vector<std::vector<int>> children;
    for (size_t i = 0; i < _m.nodes.size(); ++i) {
      const tg::Node& gn = _m.nodes[i];
      GltfNode n;
      n.name = gn.name;
      if (!_read_transform(gn, n.transform)) {
        err = strfmt("node %zu has an invalid transform", i);
        return false;
      }
      // A mesh index out of range is treated as no mesh, so the node and its children survive.
      n.mesh = gn.mesh >= 0 && gn.mesh < static_cast<int>(_m.meshes.size()) ? gn.mesh : -1;
      n.children = gn.children;
      if (gn.extras.Type() != tg::NULL_TYPE) n.extras = to_json(gn.extras);
      children.push_back(n.children);
      out.nodes.push_back(std::move(n));
    }
    if (!_m.scenes.empty()) {
      // An unset or invalid default scene falls back to the first one. Roots of the other scenes
      // are not taken over, though their nodes remain in the list.
      size_t si = _m.defaultScene >= 0 && _m.defaultScene < static_cast<int>(_m.scenes.size())
                      ? static_cast<size_t>(_m.defaultScene)
                      : 0;
      out.roots = _m.scenes[si].nodes;
    }
    // Has to come before the block below, which uses child indices as subscripts without testing
    // them.
    if (!valid_hierarchy(children, out.roots, err)) return false;
    // With no scene in the file, nodes without a parent become the roots, in index order.
    if (_m.scenes.empty()) {
      std::vector<bool> has_parent(out.nodes.size(), false);
      for (const auto& c : children)
        for (int k : c) has_parent[static_cast<size_t>(k)] = true;
      for (size_t i = 0; i < has_parent.size(); ++i)
        if (!has_parent[i]) out.roots.push_back(static_cast<int>(i));
    }
    return true;
  }

 private:
  // Reads accessor `index` as rows of `want` numbers; missing components are filled from `fill`.
  bool _read(int index, int want, double fill, std::vector<double>& out, size_t& count, std::string& err) const {
    // Accepts one to four components, so a 3x3 matrix with nine is refused, while a vec3 colour
    // can be read as four numbers.
    return read_gltf_accessor(_m, index, GltfRows{want, fill, 1, 4}, out, count, err);
  }

  bool _read_primitive(const tg::Primitive& p, Surface& s, std::string& err) {
    // -1 is the library's value for a mode not given, which glTF defines as triangles.
    if (p.mode != TINYGLTF_MODE_TRIANGLES && p.mode != -1) return true;  // other modes: left empty
    auto pos = p.attributes.find("POSITION");
    if (pos == p.attributes.end()) return true;
    // Scratch space shared by all the reads below: each one overwrites it, so the values must be
    // moved into the surface before the next read.
    std::vector<double> v;
    size_t n = 0;
    if (!_read(pos->second, 3, 0.0, v, n, err)) return false;
    s.positions.resize(n);
    for (size_t i = 0; i < n; ++i) s.positions[i] = glm::vec3(v[i * 3], v[i * 3 + 1], v[i * 3 + 2]);
    // Reads one optional attribute into `v` and lets `store` copy it out. A missing attribute
    // succeeds and leaves its array empty; one with a different count than the positions fails.
    // The calls are chained with &&, so the first failure ends them and its message is kept.
    auto attribute = [&](const char* name, int want, double fill, auto&& store) -> bool {
      auto it = p.attributes.find(name);
      if (it == p.attributes.end()) return true;
      size_t m = 0;
      if (!_read(it->second, want, fill, v, m, err)) return false;
      if (m != n) {
        err = strfmt("%s count differs from POSITION", name);
        return false;
      }
      store(m);
      return true;
    };
    bool ok = attribute("NORMAL", 3, 0.0, [&](size_t m) {
      s.normals.resize(m);
      for (size_t i = 0; i < m; ++i) s.normals[i] = glm::vec3(v[i * 3], v[i * 3 + 1], v[i * 3 + 2]);
    }) && attribute("TEXCOORD_0", 2, 0.0, [&](size_t m) {
      s.uvs.resize(m);
      for (size_t i = 0; i < m; ++i) s.uvs[i] = glm::vec2(v[i * 2], v[i * 2 + 1]);
    }) && attribute("COLOR_0", 4, 1.0, [&](size_t m) {
      // A fill of 1 makes three-component colours opaque.
      s.colors.resize(m);
      for (size_t i = 0; i < m; ++i) s.colors[i] = glm::vec4(v[i * 4], v[i * 4 + 1], v[i * 4 + 2], v[i * 4 + 3]);
    }) && attribute("JOINTS_0", 4, 0.0, [&](size_t m) {
      // The values arrive as doubles, and converting one outside the range of 16 bits would be
      // undefined, hence the clamp: 70000 becomes 65535.
      s.joints.resize(m);
      for (size_t i = 0; i < m; ++i)
        s.joints[i] = glm::u16vec4(clampd(v[i * 4], 0, 65535), clampd(v[i * 4 + 1], 0, 65535),
                                   clampd(v[i * 4 + 2], 0, 65535), clampd(v[i * 4 + 3], 0, 65535));
    }) && attribute("WEIGHTS_0", 4, 0.0, [&](size_t m) {
      s.weights.resize(m);
      for (size_t i = 0; i < m; ++i) s.weights[i] = glm::vec4(v[i * 4], v[i * 4 + 1], v[i * 4 + 2], v[i * 4 + 3]);
    });
    if (!ok) return false;
    if (p.indices >= 0) {
      size_t m = 0;
      if (!_read(p.indices, 1, 0.0, v, m, err)) return false;
      s.indices.resize(m);
      for (size_t i = 0; i < m; ++i) {
        // Tested while still a double, before the cast: a negative value has no unsigned
        // equivalent. The bound is the vertex count, so later code can use the indices as
        // subscripts.
        if (v[i] < 0 || v[i] >= static_cast<double>(n)) {
          err = "index out of range";
          return false;
        }
        s.indices[i] = static_cast<uint32_t>(v[i]);
      }
      // Drops an incomplete last triangle: 8 indices become 6.
      s.indices.resize(m - m % 3);
    } else {
      // Without indices the vertices themselves form the triples, so they are cut the same way, 7
      // to 6, and each attribute present is cut along with them to keep the counts equal.
      s.positions.resize(n - n % 3);
      if (!s.normals.empty()) s.normals.resize(s.positions.size());
      if (!s.uvs.empty()) s.uvs.resize(s.positions.size());
      if (!s.colors.empty()) s.colors.resize(s.positions.size());
      if (!s.joints.empty()) s.joints.resize(s.positions.size());
      if (!s.weights.empty()) s.weights.resize(s.positions.size());
    }
    s.material = _material(p.material);
    return true;
  }

  // Creates a material on first use and returns the same object afterwards, so surfaces that
  // shared one in the file still share it. An index that is absent or out of range gives null.
  MaterialPtr _material(int index) {
    if (index < 0 || index >= static_cast<int>(_m.materials.size())) return nullptr;
    // A reference into the list, filled at the end; it stays valid because the list is not resized
    // after build() has set its length.
    MaterialPtr& slot = _materials[static_cast<size_t>(index)];
    if (slot) return slot;
    const tg::Material& gm = _m.materials[static_cast<size_t>(index)];
    auto m = std::make_shared<Material>();
    const auto& f = gm.pbrMetallicRoughness.baseColorFactor;
    if (f.size() == 4) m->albedo = Color{float(f[0]), float(f[1]), float(f[2]), float(f[3])};
    m->metallic = gm.pbrMetallicRoughness.metallicFactor;
    m->roughness = gm.pbrMetallicRoughness.roughnessFactor;
    int tex = gm.pbrMetallicRoughness.baseColorTexture.index;
    if (tex >= 0 && tex < static_cast<int>(_m.textures.size())) {
      int src = _m.textures[static_cast<size_t>(tex)].source;
      // The entry may be null for an image that could not be decoded; the material is then used
      // without a texture.
      if (src >= 0 && src < static_cast<int>(_images.size())) m->albedo_texture = _images[static_cast<size_t>(src)];
    }
    // Other modes, including the standard OPAQUE, leave the engine's default in place.
    if (gm.alphaMode == "MASK") m->transparency = Transparency::AlphaScissor;
    if (gm.alphaMode == "BLEND") m->transparency = Transparency::AlphaBlend;
    m->alpha_scissor = gm.alphaCutoff;
    m->cull = gm.doubleSided ? CullMode::Disabled : CullMode::Back;
    if (gm.emissiveFactor.size() == 3) {
      m->emission = Color{float(gm.emissiveFactor[0]), float(gm.emissiveFactor[1]), float(gm.emissiveFactor[2]), 1};
    }
    nlohmann::json x = to_json(gm.extras);
    if (x.is_object()) {
      // A missing field or one that is not a boolean gives the fallback, so foreign extras cannot
      // fail the load.
      auto flag = [&](const char* key, bool fallback) {
        auto it = x.find(key);
        return it != x.end() && it->is_boolean() ? it->get<bool>() : fallback;
      };
      // Extras are the file's word: read by kind, since value() throws on a field of another kind.
      auto text = [&](const char* key) {
        auto it = x.find(key);
        return it != x.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      // Two-sided wins over the extra if a file claims both.
      if (text("cull") == "front" && !gm.doubleSided) m->cull = CullMode::Front;
      m->unshaded = flag("unshaded", false);
      m->vertex_color = flag("vertex_color", false);
      m->cast_shadow = flag("cast_shadow", true);
      m->billboard = flag("billboard", false);
      m->no_depth_test = flag("no_depth_test", false);
      auto prio = x.find("render_priority");
      // A priority written as 2.0 is a real number and is ignored, leaving the default.
      if (prio != x.end() && prio->is_number_integer()) m->render_priority = prio->get<int>();
      if (text("blend") == "add") m->blend = BlendMode::Add;
      auto energy = x.find("emission_energy");
      if (energy != x.end() && energy->is_number()) m->emission_energy = energy->get<double>();
    }
    slot = std::move(m);
    return slot;
  }

  static bool _read_transform(const tg::Node& n, Transform& t) {
    auto finite = [](const std::vector<double>& v) {
      for (double d : v)
        if (!std::isfinite(d)) return false;
      return true;
    };
    // Tested up front for all four lists, so no NaN or infinity can spread into the transforms of
    // descendants.
    if (!finite(n.matrix) || !finite(n.translation) || !finite(n.rotation) || !finite(n.scale)) return false;
    // A full matrix takes precedence over separate parts. Elements 3, 7, 11 and 15 are not looked
    // at, as an affine transform has fixed values there.
    if (n.matrix.size() == 16) {
      const auto& m = n.matrix;
      t.basis = Basis(Vec3(m[0], m[1], m[2]), Vec3(m[4], m[5], m[6]), Vec3(m[8], m[9], m[10]));
      t.origin = Vec3(m[12], m[13], m[14]);
      return true;
    }
    // Here the matrix has a length other than 16; only an empty one means that it was not given.
    if (!n.matrix.empty()) return false;
    if (!n.translation.empty() && n.translation.size() != 3) return false;
    if (!n.rotation.empty() && n.rotation.size() != 4) return false;
    if (!n.scale.empty() && n.scale.size() != 3) return false;
    Basis b(1.0);
    if (n.rotation.size() == 4) {
      // glTF stores x, y, z, w, while this constructor takes w first.
      Quat q(n.rotation[3], n.rotation[0], n.rotation[1], n.rotation[2]);
      double len = glm::length(q);
      // A quaternion this short has no usable direction, and dividing by its length would blow up
      // rounding errors or give NaN. Others are normalised, so a file's rounding does not turn
      // into scale.
      if (len < 1e-12) return false;
      b = basis_from_quat(q / len);
    }
    if (n.scale.size() == 3) {
      // Scaling the columns applies the scale before the rotation, the order glTF prescribes.
      b[0] *= n.scale[0];
      b[1] *= n.scale[1];
      b[2] *= n.scale[2];
    }
    t.basis = b;
    if (n.translation.size() == 3) t.origin = Vec3(n.translation[0], n.translation[1], n.translation[2]);
    return true;
  }

  const tg::Model& _m;
  // One entry per image in the model, null where decoding failed.
  std::vector<std::shared_ptr<const Image>> _images;
  // One entry per material in the model, null until a primitive asks for it.
  std::vector<MaterialPtr> _materials;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string encode_glb(const GltfScene& scene, std::string* error) {
  // An empty result means failure here, whether the build or the library's writer was the cause;
  // either way the reason goes to `error` if the caller gave one.
  Writer w(scene);
  std::string err;
  if (!w.build(err)) {
    if (error) *error = err;
    return {};
  }
  return write_glb(w.model(), error);
}

// Appends raw bytes to buffer 0 and describes them with a new view, whose index it returns. The
// buffer is first padded with zeros to a multiple of 4, so that data of up to four bytes per
// component is aligned: after 10 bytes the next view starts at 12. `data` must not point into that
// buffer, as growing it can move the bytes.
int add_glb_view(tg::Model& model, const void* data, size_t bytes, int target) {
  if (model.buffers.empty()) model.buffers.emplace_back();
  std::vector<unsigned char>& b = model.buffers[0].data;
  while (b.size() % 4) b.push_back(0);
  const size_t offset = b.size();
  const auto* p = static_cast<const unsigned char*>(data);
  b.insert(b.end(), p, p + bytes);
  tg::BufferView v;
  v.buffer = 0;
  v.byteOffset = offset;
  v.byteLength = bytes;
  v.target = target;
  model.bufferViews.push_back(std::move(v));
  return static_cast<int>(model.bufferViews.size()) - 1;
}

// Gives the data a view of its own and an accessor that starts at the view's first byte, tightly
// packed. The caller has to see that `count` elements of the given type really fill `bytes`, and
// must add minimum and maximum values itself where glTF wants them.
int add_glb_accessor(tg::Model& model, const void* data, size_t bytes, int component_type, int type, size_t count,
                     int target, bool normalized) {
  tg::Accessor a;
  a.bufferView = add_glb_view(model, data, bytes, target);
  a.componentType = component_type;
  a.type = type;
  a.count = count;
  a.normalized = normalized;
  model.accessors.push_back(std::move(a));
  return static_cast<int>(model.accessors.size()) - 1;
}

std::string write_glb(const tg::Model& model, std::string* error) {
  tg::TinyGLTF gltf;
  std::ostringstream out;
  // The two flags ask for compact JSON and for the binary container.
  if (!gltf.WriteGltfSceneToStream(&model, out, false, true)) {
    if (error) *error = "the glTF writer failed";
    return {};
  }
  return out.str();
}

GltfError save_glb(const GltfScene& scene, const std::string& path, std::string* error) {
  std::string bytes = encode_glb(scene, error);
  // A valid file has at least a header, so empty bytes can stand for failure; encode_glb has then
  // already set the message.
  if (bytes.empty()) return GltfError::EncodeFailed;
  if (!write_file_atomic(path, bytes)) {
    if (error) *error = "cannot write " + path;
    return GltfError::WriteFailed;
  }
  return GltfError::Ok;
}

bool parse_glb(std::string_view bytes, tg::Model& model, std::string& why) {
  // 20 bytes are the 12-byte file header plus the 8-byte header of the first chunk. The upper
  // limit makes the cast to unsigned int below lossless.
  if (bytes.size() < 20 || bytes.size() > static_cast<size_t>(INT_MAX) || bytes.substr(0, 4) != "glTF") {
    why = "not a glTF binary";
    return false;
  }
  tg::TinyGLTF gltf;
  // The loader and the file callbacks must be set before the load call, which uses them while
  // parsing.
  gltf.SetImageLoader(load_image_rgba, nullptr);
  gltf.SetFsCallbacks(tg::FsCallbacks{no_file_exists, keep_path, no_file_read, no_file_write, nullptr});
  std::string err, warn;
  if (!gltf.LoadBinaryFromMemory(&model, &err, &warn, reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<unsigned int>(bytes.size()), "")) {
    err = trim(err);
    // Only the first line of the library's message is passed on, to keep reasons to one line.
    // Warnings, including those for images left out, are not reported.
    why = err.empty() ? "invalid glTF binary" : err.substr(0, err.find('\n'));
    return false;
  }
  return true;
}

// Parses, then builds. The scene holds its own copies of pixels and vertex data, so the model can
// go out of scope on return.
std::optional<GltfScene> decode_glb(std::string_view bytes, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<GltfScene> {
    if (error) *error = why;
    return std::nullopt;
  };
  tg::Model model;
  std::string err;
  if (!parse_glb(bytes, model, err)) return fail(err);
  GltfScene scene;
  Reader r(model);
  if (!r.build(scene, err)) return fail(err);
  return scene;
}

// Splits failure in two through `code`: ReadFailed when the file cannot be read, ParseFailed when
// its content is refused. Both output pointers may be null.
std::optional<GltfScene> load_glb(const std::string& path, GltfError* code, std::string* error) {
  std::optional<std::string> bytes = read_file(path);
  if (!bytes) {
    if (code) *code = GltfError::ReadFailed;
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::optional<GltfScene> scene = decode_glb(*bytes, error);
  if (code) *code = scene ? GltfError::Ok : GltfError::ParseFailed;
  return scene;
}

// ---------------------------------------------------------------------------------------------
// Collision shapes

int add_collision_shape_node(GltfScene& scene, int parent, std::string name, const CollisionShape& shape) {
  // Stores a shape as a node: placement in the node's transform, kind and sizes in its extras,
  // triangles as a mesh of their own. collision_shape_from_node reads the same keys, so the two
  // must change together.
  GltfNode n;
  n.transform = shape.local;
  switch (shape.kind) {
    case CollisionShape::Kind::Box:
      n.extras = {{"shape", "box"},
                  {"half_extents", {shape.half_extents.x, shape.half_extents.y, shape.half_extents.z}}};
      break;
    case CollisionShape::Kind::Cylinder:
      n.extras = {{"shape", "cylinder"}, {"radius", shape.radius}, {"height", shape.height}};
      break;
    case CollisionShape::Kind::Sphere:
      n.extras = {{"shape", "sphere"}, {"radius", shape.radius}};
      break;
    case CollisionShape::Kind::TriangleMesh: {
      n.extras = {{"shape", "trimesh"}, {"both_sided", shape.both_sided}};
      // Shared corners are written once; the key is the float bit pattern, so the order is exact.
      Surface s;
      std::map<std::array<uint32_t, 3>, uint32_t> seen;
      // One or two vertices beyond the last full triangle are left out.
      const size_t whole = shape.vertices.size() - shape.vertices.size() % 3;
      for (size_t i = 0; i < whole; ++i) {
        // Vertices are narrowed to float, the precision of mesh data, so a shape read back can
        // differ slightly from the original.
        glm::vec3 p(shape.vertices[i]);
        std::array<uint32_t, 3> key;
        std::memcpy(key.data(), &p, sizeof(key));
        // emplace leaves an existing entry alone and returns it, so a repeated corner reuses its
        // first index. A quad of two triangles has 6 corners but 4 positions, with indices such as
        // 0, 1, 2, 0, 2, 3.
        auto [it, fresh] = seen.emplace(key, static_cast<uint32_t>(s.positions.size()));
        if (fresh) s.positions.push_back(p);
        s.indices.push_back(it->second);
      }
      // With no full triangle the node is written without a mesh, and reading it back yields no
      // shape.
      if (!s.positions.empty()) {
        auto mesh = std::make_shared<Mesh>();
        mesh->surfaces.push_back(std::move(s));
        n.mesh = scene.add_mesh(std::move(mesh), name);
      }
      break;
    }
  }
  // The name is moved last because the mesh above needs a copy of it.
  n.name = std::move(name);
  return scene.add_node(std::move(n), parent);
}

// Gives nothing for a node that is not a shape or whose data is incomplete, so a caller can try it
// on each node of a scene. The node's own transform becomes the shape's placement; transforms of
// its ancestors are not included.
std::optional<CollisionShape> collision_shape_from_node(const GltfScene& scene, int node) {
  if (node < 0 || node >= static_cast<int>(scene.nodes.size())) return std::nullopt;
  const GltfNode& n = scene.nodes[static_cast<size_t>(node)];
  if (!n.extras.is_object()) return std::nullopt;
  auto number = [&](const char* key) -> double {
    auto it = n.extras.find(key);
    // -1 for a missing or non-numeric field falls through the same test as a bad size, since sizes
    // must be above zero.
    return it != n.extras.end() && it->is_number() ? it->get<double>() : -1.0;
  };
  const auto shape = n.extras.find("shape");
  const std::string kind = shape != n.extras.end() && shape->is_string() ? shape->get<std::string>() : std::string();
  if (kind == "box") {
    auto it = n.extras.find("half_extents");
    if (it == n.extras.end() || !it->is_array() || it->size() != 3) return std::nullopt;
    Vec3 h;
    for (int i = 0; i < 3; ++i) {
      const auto& e = (*it)[static_cast<size_t>(i)];
      // Written as a negated comparison so that NaN is refused as well.
      if (!e.is_number() || !(e.get<double>() > 0)) return std::nullopt;
      h[i] = e.get<double>();
    }
    return CollisionShape::box(h, n.transform);
  }
  if (kind == "cylinder") {
    double r = number("radius"), h = number("height");
    if (!(r > 0) || !(h > 0)) return std::nullopt;
    return CollisionShape::cylinder(r, h, n.transform);
  }
  if (kind == "sphere") {
    double r = number("radius");
    if (!(r > 0)) return std::nullopt;
    return CollisionShape::sphere(r, n.transform);
  }
  if (kind == "trimesh") {
    if (n.mesh < 0 || n.mesh >= static_cast<int>(scene.meshes.size()) || !scene.meshes[static_cast<size_t>(n.mesh)]) {
      return std::nullopt;
    }
    std::vector<Vec3> tris;
    for (const Surface& s : scene.meshes[static_cast<size_t>(n.mesh)]->surfaces) {
      // All surfaces of the mesh are joined into one triangle list; those without indices already
      // hold their corners in order.
      if (s.indices.empty()) {
        for (const glm::vec3& p : s.positions) tris.emplace_back(p);
      } else {
        for (uint32_t i : s.indices) {
          if (i < s.positions.size()) tris.emplace_back(s.positions[i]);
        }
      }
    }
    tris.resize(tris.size() - tris.size() % 3);
    if (tris.empty()) return std::nullopt;
    auto b = n.extras.find("both_sided");
    // A missing flag means one-sided.
    bool both = b != n.extras.end() && b->is_boolean() && b->get<bool>();
    return CollisionShape::triangle_mesh(std::move(tris), both, n.transform);
  }
  return std::nullopt;
}

std::string encode_png(const Image& image) {
  // The encoder reads height rows of width x 4 bytes without knowing the vector's size, so a
  // mismatch has to be caught here. An empty string reports the failure.
  if (image.empty() || image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) return {};
  std::string out;
  // The encoder passes the output to a plain C callback, so the string travels in through the
  // context pointer; appending works whether the data comes in one piece or several.
  auto sink = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(size));
  };
  if (!stbi_write_png_to_func(sink, &out, image.width, image.height, 4, image.rgba.data(), image.width * 4)) return {};
  return out;
}

}  // namespace flink
