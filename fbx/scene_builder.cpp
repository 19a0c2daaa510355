// From file to scene: detects the encoding and version, parses the elements the
// scene needs, and turns Models, Geometries, NodeAttributes and connections into
// the node tree (7.x by object ids, 6.x by object names).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "error.h"
#include "layer_access.h"
#include "scene_data.h"

namespace fbx::detail {
namespace {

using EType = FbxNodeAttribute::EType;

constexpr std::size_t kBinaryHeaderSize = 27;
constexpr char kBinaryMagic[] = "Kaydara FBX Binary  ";  // then NUL, 0x1A, byte order, version
constexpr int kOldestVersion = 6000;
constexpr int kNewestVersion = 7700;

// The elements any operation needs; all others are skipped unread.
bool WantedElement(std::string_view parent, std::string_view name) {
  struct Rule {
    std::string_view parent;
    std::string_view name;
  };
  static constexpr Rule kRules[] = {
      {"", "FBXHeaderExtension"},
      {"", "Documents"},
      {"", "Definitions"},
      {"", "Objects"},
      {"", "Connections"},
      {"FBXHeaderExtension", "FBXVersion"},
      {"Documents", "Document"},
      {"Document", "RootNode"},
      {"Definitions", "ObjectType"},
      {"ObjectType", "PropertyTemplate"},
      {"PropertyTemplate", "Properties70"},
      {"Objects", "Model"},
      {"Objects", "Geometry"},
      {"Objects", "NodeAttribute"},
      {"Model", "Properties70"},
      {"Model", "Properties60"},
      {"Model", "Vertices"},
      {"Model", "PolygonVertexIndex"},
      {"Geometry", "Vertices"},
      {"Geometry", "PolygonVertexIndex"},
      {"Properties70", "P"},
      {"Properties60", "Property"},
      {"Connections", "C"},
      {"Connections", "Connect"},
  };
  for (const Rule& rule : kRules) {
    if (rule.parent == parent && rule.name == name) return true;
  }
  return false;
}

EType TypeOfSubType(std::string_view subType) {
  if (subType.starts_with("Fbx")) subType.remove_prefix(3);
  struct Entry {
    std::string_view name;
    EType type;
  };
  static constexpr Entry kTypes[] = {
      {"Null", EType::eNull},
      {"Marker", EType::eMarker},
      {"FKEffector", EType::eMarker},
      {"IKEffector", EType::eMarker},
      {"Root", EType::eSkeleton},
      {"Limb", EType::eSkeleton},
      {"LimbNode", EType::eSkeleton},
      {"Effector", EType::eSkeleton},
      {"Mesh", EType::eMesh},
      {"Nurb", EType::eNurbs},
      {"Nurbs", EType::eNurbs},
      {"Patch", EType::ePatch},
      {"Camera", EType::eCamera},
      {"CameraStereo", EType::eCameraStereo},
      {"CameraSwitcher", EType::eCameraSwitcher},
      {"Light", EType::eLight},
      {"OpticalReference", EType::eOpticalReference},
      {"OpticalMarker", EType::eOpticalMarker},
      {"NurbsCurve", EType::eNurbsCurve},
      {"TrimNurbsSurface", EType::eTrimNurbsSurface},
      {"Boundary", EType::eBoundary},
      {"NurbsSurface", EType::eNurbsSurface},
      {"Shape", EType::eShape},
      {"LodGroup", EType::eLODGroup},
      {"LODGroup", EType::eLODGroup},
      {"SubDiv", EType::eSubDiv},
      {"CachedEffect", EType::eCachedEffect},
      {"Line", EType::eLine},
  };
  for (const Entry& entry : kTypes) {
    if (entry.name == subType) return entry.type;
  }
  return EType::eUnknown;
}

// ---------------------------------------------------------------------------
// Detection and version

struct Detected {
  bool binary = false;
  int version = 0;  // from the binary header or the ASCII comment; 0 when not given
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "; FBX 7.5.0 project file" gives 7500; 0 when `line` is not such a comment.
int VersionOfComment(std::string_view line) {
  auto skip = [&] {
    while (!line.empty() && IsSpace(line.front())) line.remove_prefix(1);
  };
  auto number = [&] {
    int value = -1;
    while (!line.empty() && line.front() >= '0' && line.front() <= '9' && value < 1000) {
      value = (value < 0 ? 0 : value * 10) + (line.front() - '0');
      line.remove_prefix(1);
    }
    return value;
  };
  line.remove_prefix(1);  // ';'
  skip();
  if (!line.starts_with("FBX")) return 0;
  line.remove_prefix(3);
  skip();
  int major = number();
  if (major < 0 || !line.starts_with(".")) return 0;
  line.remove_prefix(1);
  int minor = number();
  if (minor < 0 || !line.starts_with(".")) return 0;
  line.remove_prefix(1);
  int revision = number();
  skip();
  if (revision < 0 || !line.starts_with("project")) return 0;
  return major * 1000 + minor * 100 + revision * 10;
}

Detected Detect(const unsigned char* data, std::size_t size) {
  Detected detected;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.starts_with(kBinaryMagic)) {
    detected.binary = true;
    Require(size >= kBinaryHeaderSize, "the file ends inside its ", kBinaryHeaderSize,
            "-byte binary header");
    Require(data[20] == 0 && data[21] == 0x1A, "the binary header is damaged");
    Require(data[22] == 0, "big-endian binary FBX is not supported");
    std::uint32_t version;
    std::memcpy(&version, data + 23, 4);
    detected.version = version > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(version);
    return detected;
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    if (text.starts_with(";")) {
      std::string_view line = text.substr(0, text.find('\n'));
      if (detected.version == 0) detected.version = VersionOfComment(line);
      text.remove_prefix(line.size());
      continue;
    }
    break;
  }
  std::string_view first = text.substr(0, 18);
  if (detected.version == 0 && first != "FBXHeaderExtension") {
    Fail(FbxStatus::eFailure,
         "Not an FBX file (neither the binary header nor an ASCII FBX header was found)");
  }
  return detected;
}

int FbxVersionElement(const Document& document) {
  const Element* header = document.child(nullptr, "FBXHeaderExtension");
  const Element* version = header ? document.child(header, "FBXVersion") : nullptr;
  if (!version || version->valueCount == 0) return 0;
  const Value& value = document.valuesOf(*version)[0];
  if (value.kind != ValueKind::kInteger || value.integer <= 0 || value.integer > 0x7FFFFFFF)
    return 0;
  return static_cast<int>(value.integer);
}

void Parse(const platform::FileMap& file, const Detected& detected, bool headerOnly,
           Document& document) {
  if (detected.binary) {
    ParseBinary(file.Data(), file.Size(), static_cast<std::uint32_t>(detected.version),
                WantedElement, headerOnly, document);
  } else {
    ParseAscii(reinterpret_cast<const char*>(file.Data()), file.Size(), WantedElement, headerOnly,
               document);
  }
}

// The file's version: the binary header's (old binary files carry 3000 there and the
// real one in FBXVersion), else the ASCII comment's, else FBXVersion's.
int ReadVersion(const platform::FileMap& file, Detected detected) {
  bool oldBinary = detected.binary && detected.version < kOldestVersion;
  if (detected.version != 0 && !oldBinary) return detected.version;
  Document header;
  try {
    Parse(file, detected, true, header);
  } catch (const LoadError&) {
    if (oldBinary) return detected.version;  // too old to be read in any case
    throw;
  }
  int version = FbxVersionElement(header);
  if (oldBinary) return version != 0 ? version : detected.version;
  Require(version != 0, "the FBX version is given neither in a header comment nor in FBXVersion");
  return version;
}

// ---------------------------------------------------------------------------
// Scene building

// "Name\0\1Class" (binary) or "Class::Name" (ASCII).
struct ObjectName {
  std::string_view className;
  std::string_view name;
};

ObjectName SplitObjectName(std::string_view full, bool ascii) {
  if (ascii) {
    std::size_t colons = full.find("::");
    if (colons == std::string_view::npos) return {"", full};
    return {full.substr(0, colons), full.substr(colons + 2)};
  }
  std::size_t separator = full.find(std::string_view("\0\1", 2));
  if (separator == std::string_view::npos) return {"", full};
  return {full.substr(separator + 2), full.substr(0, separator)};
}

struct NodeValues {
  FbxDouble3 translation;
  FbxDouble3 rotation;
  FbxDouble3 scaling{{1, 1, 1}};
  FbxDouble3 preRotation;
  std::int64_t defaultAttributeIndex = -1;
};

// An attribute index as written; a real number that names no index (a fraction, an
// infinity, not a number, beyond the integers) is no index at all.
std::int64_t AttributeIndex(const Value& value) {
  if (value.kind != ValueKind::kNumber) return value.integer;
  double index = value.number;
  if (!(index >= 0 && index <= 2147483647.0) || index != std::floor(index)) return -1;
  return static_cast<std::int64_t>(index);
}

// Overlays the P (7.x) or Property (6.x) entries of `block` on `values`. Entries
// whose values are not numbers are passed over.
void ApplyProperties(const Document& document, const Element* block, NodeValues& values) {
  if (!block) return;
  for (const Element* entry = document.first(block); entry; entry = document.next(*entry)) {
    std::uint32_t first = entry->name() == "P" ? 4 : 3;  // name, type, (label,) flags
    const Value* v = document.valuesOf(*entry);
    if (entry->valueCount <= first || v[0].kind != ValueKind::kString) continue;
    std::string_view name = v[0].string();
    FbxDouble3* triple = name == "Lcl Translation" ? &values.translation
                         : name == "Lcl Rotation"  ? &values.rotation
                         : name == "Lcl Scaling"   ? &values.scaling
                         : name == "PreRotation"   ? &values.preRotation
                                                   : nullptr;
    if (triple && entry->valueCount >= first + 3 && v[first].isNumeric() &&
        v[first + 1].isNumeric() && v[first + 2].isNumeric()) {
      *triple = FbxDouble3{{v[first].asDouble(), v[first + 1].asDouble(), v[first + 2].asDouble()}};
    } else if (name == "DefaultAttributeIndex" && v[first].isNumeric()) {
      values.defaultAttributeIndex = AttributeIndex(v[first]);
    }
  }
}

// A mesh of the scene, reading its arrays through the scene's MeshStore.
class MeshAttribute final : public FbxMesh {
 public:
  // Made before the store has checked the mesh's arrays, so without polygons until
  // loaded() is called.
  MeshAttribute(MeshStore& store, std::uint32_t mesh)
      : FbxMesh(0, store.polygonArrays()), store_(store), mesh_(mesh) {}
  // Takes the polygon count the store's check found: it counts elements of an array of
  // at most 2^31 - 1, so it fits an int.
  void loaded() { SetPolygonCount(static_cast<int>(store_.polygonCount(mesh_))); }
  FbxVector4* GetControlPoints(FbxStatus*) const override { return store_.controlPoints(mesh_); }

 protected:
  void ReadPolygons() const override { store_.readPolygons(mesh_, *this); }

 private:
  MeshStore& store_;
  std::uint32_t mesh_;
};

// What the build needs of a Model beyond its node, which holds its name and transform.
struct Model {
  const Element* element;
  std::int64_t defaultAttributeIndex = -1;
  std::int32_t parent = -1;  // node index; the root is node 0
  std::uint32_t attributeCount = 0;
  std::int32_t firstAttribute = -1;   // index into attributes_
  std::int32_t chosenAttribute = -1;  // the one DefaultAttributeIndex names
};

// A Geometry or NodeAttribute object (7.x), or the geometry inside a 6.x Model.
struct AttributeObject {
  const Element* element;
  EType type;
  bool geometry;
  FbxNodeAttribute* made = nullptr;
};

class SceneBuilder {
 public:
  SceneBuilder(SceneData& scene) : scene_(scene), document_(scene.document) {}
  void build(int version);

 private:
  NodeValues templateValues() const;
  Model makeModel(const Element& element, std::string_view fullName, const NodeValues& defaults);
  void collectObjects7(const NodeValues& defaults);
  void connect7();
  void collectObjects6(const NodeValues& defaults);
  void connect6();
  void setParent(std::uint32_t model, std::int32_t parentNode);
  void addAttribute(std::uint32_t model, std::int32_t attribute);
  void linkChildren();
  void checkHierarchy() const;
  FbxNodeAttribute* attributeOf(std::int32_t attribute);
  std::string_view nameOf(std::uint32_t model) const { return scene_.nodes[model + 1].GetName(); }
  void fillNodes();

  SceneData& scene_;
  Document& document_;
  std::vector<Model> models_;
  std::vector<AttributeObject> attributes_;
  std::vector<bool> hasParent_;
  std::vector<std::uint32_t> linkOrder_;  // Models in the order they found their parents
  FbxNodeAttribute* sharedAttributes_[EType::eLine + 1] = {};
};

void SceneBuilder::build(int version) {
  NodeValues defaults = templateValues();
  if (version < 7000) {
    collectObjects6(defaults);
    hasParent_.assign(models_.size(), false);
    linkOrder_.reserve(models_.size());
    connect6();
  } else {
    collectObjects7(defaults);
    hasParent_.assign(models_.size(), false);
    linkOrder_.reserve(models_.size());
    connect7();
  }
  for (std::uint32_t i = 0; i < models_.size(); ++i) {
    if (!hasParent_[i]) setParent(i, 0);  // orphans hang under the root, in file order
  }
  checkHierarchy();
  linkChildren();
  fillNodes();
}

// The Model class's PropertyTemplate in Definitions, over the built-in defaults.
NodeValues SceneBuilder::templateValues() const {
  NodeValues values;
  const Element* definitions = document_.child(nullptr, "Definitions");
  if (!definitions) return values;
  for (const Element* type = document_.first(definitions); type; type = document_.next(*type)) {
    if (type->valueCount == 0 || document_.valuesOf(*type)[0].string() != "Model" ||
        document_.valuesOf(*type)[0].kind != ValueKind::kString) {
      continue;
    }
    const Element* propertyTemplate = document_.child(type, "PropertyTemplate");
    if (propertyTemplate)
      ApplyProperties(document_, document_.child(propertyTemplate, "Properties70"), values);
  }
  return values;
}

// The Model's name and transform go straight into its node (the nodes are sized before
// the Models are read), so that no second copy of them is held for every Model; the build
// keeps only what the connections still need.
Model SceneBuilder::makeModel(const Element& element, std::string_view fullName,
                              const NodeValues& defaults) {
  Model model{&element};
  NodeValues values = defaults;
  ApplyProperties(document_, document_.child(&element, "Properties70"), values);
  ApplyProperties(document_, document_.child(&element, "Properties60"), values);
  FbxNode& node = scene_.nodes[models_.size() + 1];
  LayerAccess::SetName(node, std::string(SplitObjectName(fullName, document_.ascii).name));
  LayerAccess::SetValue(node.LclTranslation, values.translation);
  LayerAccess::SetValue(node.LclRotation, values.rotation);
  LayerAccess::SetValue(node.LclScaling, values.scaling);
  LayerAccess::SetValue(node.PreRotation, values.preRotation);
  model.defaultAttributeIndex = values.defaultAttributeIndex;
  return model;
}

// 7.x objects: "Type: id, name, subtype".
void SceneBuilder::collectObjects7(const NodeValues& defaults) {
  const Element* objects = document_.child(nullptr, "Objects");
  // Sized once: grown, these arrays would be copied, and briefly held twice.
  std::size_t modelCount = 0, otherCount = 0;
  for (const Element* e = document_.first(objects); objects && e; e = document_.next(*e))
    ++(e->name() == "Model" ? modelCount : otherCount);
  models_.reserve(modelCount);
  attributes_.reserve(otherCount);
  scene_.nodes.resize(modelCount + 1);
  for (const Element* e = document_.first(objects); objects && e; e = document_.next(*e)) {
    const Value* v = document_.valuesOf(*e);
    Require(
        e->valueCount >= 2 && v[0].kind == ValueKind::kInteger && v[1].kind == ValueKind::kString,
        e->name(), " at ", document_.where(e->offset()), " lacks its id and name");
    std::string_view subType =
        e->valueCount >= 3 && v[2].kind == ValueKind::kString ? v[2].string() : "";
    if (e->name() == "Model") {
      models_.push_back(makeModel(*e, v[1].string(), defaults));
    } else {
      bool geometry = e->name() == "Geometry";
      EType type = TypeOfSubType(subType);
      if (!geometry && type == EType::eMesh) type = EType::eUnknown;  // meshes are Geometry
      attributes_.push_back({e, type, geometry});
    }
  }
}

void SceneBuilder::connect7() {
  // A sorted array rather than a hash map: a tenth of the memory for many small objects.
  struct Ref {
    std::int64_t id;
    bool model;
    std::uint32_t index;
  };
  std::vector<Ref> objects;
  objects.reserve(models_.size() + attributes_.size());
  for (std::uint32_t i = 0; i < models_.size(); ++i) {
    objects.push_back({document_.valuesOf(*models_[i].element)[0].integer, true, i});
  }
  for (std::uint32_t i = 0; i < attributes_.size(); ++i) {
    objects.push_back({document_.valuesOf(*attributes_[i].element)[0].integer, false, i});
  }
  // Of several objects with one id, a Model before any other object, and the first in
  // the file, counts. Ordered by that rather than by a stable sort, which would hold a
  // second copy of the array while it sorts.
  std::sort(objects.begin(), objects.end(), [](const Ref& a, const Ref& b) {
    if (a.id != b.id) return a.id < b.id;
    if (a.model != b.model) return a.model;
    return a.index < b.index;
  });
  auto find = [&](std::int64_t id) -> const Ref* {
    auto found = std::lower_bound(objects.begin(), objects.end(), id,
                                  [](const Ref& ref, std::int64_t key) { return ref.id < key; });
    return found != objects.end() && found->id == id ? &*found : nullptr;
  };
  std::int64_t rootId = 0;
  const Element* documents = document_.child(nullptr, "Documents");
  const Element* doc = documents ? document_.child(documents, "Document") : nullptr;
  const Element* rootNode = doc ? document_.child(doc, "RootNode") : nullptr;
  if (rootNode && rootNode->valueCount == 1 &&
      document_.valuesOf(*rootNode)[0].kind == ValueKind::kInteger) {
    rootId = document_.valuesOf(*rootNode)[0].integer;
  }
  const Element* connections = document_.child(nullptr, "Connections");
  for (const Element* c = document_.first(connections); connections && c; c = document_.next(*c)) {
    const Value* v = document_.valuesOf(*c);
    if (c->name() != "C" || c->valueCount < 3 || v[0].string() != "OO" ||
        v[1].kind != ValueKind::kInteger || v[2].kind != ValueKind::kInteger) {
      continue;
    }
    const Ref* source = find(v[1].integer);
    if (!source) continue;
    const Ref* target = find(v[2].integer);
    bool toModel = target && target->model;
    if (source->model) {
      if (toModel) {
        setParent(source->index, static_cast<std::int32_t>(target->index + 1));
      } else if (!target && (v[2].integer == 0 || v[2].integer == rootId)) {
        setParent(source->index, 0);
      }
    } else if (toModel) {
      addAttribute(target->index, static_cast<std::int32_t>(source->index));
    }
  }
}

// 6.x: "Model: name, subtype" with the geometry inside; the sub-type gives the kind.
void SceneBuilder::collectObjects6(const NodeValues& defaults) {
  const Element* objects = document_.child(nullptr, "Objects");
  std::size_t modelCount = 0;
  for (const Element* e = document_.first(objects); objects && e; e = document_.next(*e))
    modelCount += e->name() == "Model";
  models_.reserve(modelCount);
  scene_.nodes.resize(modelCount + 1);
  for (const Element* e = document_.first(objects); objects && e; e = document_.next(*e)) {
    if (e->name() != "Model") continue;
    const Value* v = document_.valuesOf(*e);
    Require(e->valueCount >= 1 && v[0].kind == ValueKind::kString, "Model at ",
            document_.where(e->offset()), " lacks its name");
    std::string_view subType =
        e->valueCount >= 2 && v[1].kind == ValueKind::kString ? v[1].string() : "";
    models_.push_back(makeModel(*e, v[0].string(), defaults));
    Model& model = models_.back();
    bool hasGeometry = document_.child(e, "Vertices") || document_.child(e, "PolygonVertexIndex");
    EType type = TypeOfSubType(subType);
    if (type == EType::eMesh || type == EType::eUnknown)
      type = hasGeometry ? EType::eMesh : EType::eUnknown;
    if (type == EType::eUnknown) continue;  // no attribute
    attributes_.push_back({e, type, type == EType::eMesh});
    model.attributeCount = 1;
    model.firstAttribute = static_cast<std::int32_t>(attributes_.size() - 1);
  }
}

void SceneBuilder::connect6() {
  std::unordered_map<std::string_view, std::uint32_t> byName;
  byName.reserve(models_.size());
  for (std::uint32_t i = 0; i < models_.size(); ++i) byName.try_emplace(nameOf(i), i);
  bool sceneIsModel = byName.count("Scene") != 0;
  const Element* connections = document_.child(nullptr, "Connections");
  for (const Element* c = document_.first(connections); connections && c; c = document_.next(*c)) {
    const Value* v = document_.valuesOf(*c);
    if (c->name() != "Connect" || c->valueCount < 3 || v[0].string() != "OO" ||
        v[1].kind != ValueKind::kString || v[2].kind != ValueKind::kString) {
      continue;
    }
    ObjectName source = SplitObjectName(v[1].string(), document_.ascii);
    ObjectName target = SplitObjectName(v[2].string(), document_.ascii);
    if (source.className != "Model" || target.className != "Model") continue;
    auto child = byName.find(source.name);
    if (child == byName.end()) continue;
    auto parent = byName.find(target.name);
    if (parent != byName.end()) {
      setParent(child->second, static_cast<std::int32_t>(parent->second + 1));
    } else if (target.name == "Scene" && !sceneIsModel) {
      setParent(child->second, 0);
    }
  }
}

// The first parent connection of a Model wins; later ones are ignored.
void SceneBuilder::setParent(std::uint32_t model, std::int32_t parentNode) {
  if (hasParent_[model]) return;
  hasParent_[model] = true;
  models_[model].parent = parentNode;
  linkOrder_.push_back(model);
}

// Every node's children, in the order they were linked, side by side in one array.
void SceneBuilder::linkChildren() {
  std::vector<std::uint32_t> start(scene_.nodes.size() + 1, 0);
  for (const Model& model : models_) ++start[model.parent + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  scene_.children.resize(models_.size());
  std::vector<std::uint32_t> filled(start.begin(), start.end() - 1);
  for (std::uint32_t model : linkOrder_)
    scene_.children[filled[models_[model].parent]++] = &scene_.nodes[model + 1];
  std::vector<std::uint32_t>().swap(linkOrder_);
  for (std::size_t node = 0; node < scene_.nodes.size(); ++node) {
    LayerAccess::SetChildren(scene_.nodes[node], scene_.children.data() + start[node],
                             start[node + 1] - start[node]);
  }
}

// DefaultAttributeIndex picks among several attributes; else the first one counts.
void SceneBuilder::addAttribute(std::uint32_t model, std::int32_t attribute) {
  Model& m = models_[model];
  if (m.attributeCount == 0) m.firstAttribute = attribute;
  if (std::int64_t(m.attributeCount) == m.defaultAttributeIndex) m.chosenAttribute = attribute;
  ++m.attributeCount;
}

// Walks up from every Model once (colouring what it has seen), so a cycle is found
// in linear time and the depth of every Model is known.
void SceneBuilder::checkHierarchy() const {
  enum : std::uint8_t { kUnseen, kOnPath, kDone };
  std::vector<std::uint8_t> state(models_.size(), kUnseen);
  std::vector<std::uint32_t> depth(models_.size(), 0);
  std::vector<std::uint32_t> path;
  for (std::uint32_t start = 0; start < models_.size(); ++start) {
    std::uint32_t base = 0;
    for (std::uint32_t m = start; state[m] != kDone;) {
      Require(state[m] != kOnPath, "Model '", nameOf(m), "' would be its own ancestor");
      state[m] = kOnPath;
      path.push_back(m);
      if (models_[m].parent == 0) break;
      m = static_cast<std::uint32_t>(models_[m].parent - 1);
      if (state[m] == kDone) base = depth[m];
    }
    while (!path.empty()) {
      std::uint32_t m = path.back();
      path.pop_back();
      depth[m] = ++base;
      state[m] = kDone;
      Require(base <= kMaxNodeDepth, "Model '", nameOf(m), "' lies deeper than ", kMaxNodeDepth,
              " levels in the node hierarchy");
    }
  }
}

FbxNodeAttribute* SceneBuilder::attributeOf(std::int32_t index) {
  AttributeObject& object = attributes_[index];
  if (object.made) return object.made;
  std::unique_ptr<FbxNodeAttribute> made;
  if (object.geometry && object.type == EType::eMesh) {
    MeshStore& store = *scene_.meshes;
    MeshSource source;
    source.vertices = document_.child(object.element, "Vertices");
    source.polygonVertexIndex = document_.child(object.element, "PolygonVertexIndex");
    // The name is the first string: "Geometry: id, name, ..." or "Model: name, ...".
    const Value* v = document_.valuesOf(*object.element);
    std::string_view fullName = v[0].kind == ValueKind::kString ? v[0].string() : v[1].string();
    source.owner =
        Text(object.element->name(), " '", SplitObjectName(fullName, document_.ascii).name, "' at ",
             document_.where(object.element->offset()));
    store.meshes().push_back(std::move(source));
    made = std::make_unique<MeshAttribute>(store,
                                           static_cast<std::uint32_t>(store.meshes().size() - 1));
  } else {
    // Other attributes are their type alone, so one of each type serves every node.
    FbxNodeAttribute*& shared = sharedAttributes_[object.type];
    if (!shared) {
      scene_.attributes.push_back(LayerAccess::MakeAttribute(object.type));
      shared = scene_.attributes.back().get();
    }
    object.made = shared;
    return shared;
  }
  object.made = made.get();
  scene_.attributes.push_back(std::move(made));
  return object.made;
}

void SceneBuilder::fillNodes() {
  LayerAccess::SetName(scene_.nodes[0], "RootNode");
  LayerAccess::SetValue(scene_.nodes[0].LclScaling, NodeValues().scaling);
  for (std::uint32_t i = 0; i < models_.size(); ++i) {
    const Model& model = models_[i];
    FbxNode& node = scene_.nodes[i + 1];
    std::int32_t attribute =
        model.chosenAttribute >= 0 ? model.chosenAttribute : model.firstAttribute;
    if (attribute >= 0) LayerAccess::SetAttribute(node, attributeOf(attribute));
  }
}

}  // namespace

std::unique_ptr<SceneData> LoadScene(const char* utf8Path, int& fileVersion) {
  auto scene = std::make_unique<SceneData>();
  switch (scene->file.Open(utf8Path)) {
    case platform::FileMap::Error::kNone:
      break;
    case platform::FileMap::Error::kIsDirectory:
      Fail(FbxStatus::eFailure, "Cannot open the file: the path names a directory");
    case platform::FileMap::Error::kOutOfMemory:
      Fail(FbxStatus::eInsufficientMemory, "Out of memory while reading the file");
    case platform::FileMap::Error::kNotFound:
      Fail(FbxStatus::eFailure, "Cannot open the file: it does not exist");
    case platform::FileMap::Error::kNotRegularFile:
      Fail(FbxStatus::eFailure, "Cannot open the file: it is not a regular file");
    case platform::FileMap::Error::kCannotOpen:
      Fail(FbxStatus::eFailure, "Cannot open the file");
  }
  if (scene->file.Size() == 0) Fail(FbxStatus::eFailure, "The file is empty");
  Detected detected = Detect(scene->file.Data(), scene->file.Size());
  fileVersion = ReadVersion(scene->file, detected);
  if (fileVersion < kOldestVersion || fileVersion > kNewestVersion) {
    Fail(FbxStatus::eInvalidFileVersion,
         Text("Unsupported FBX file version ", fileVersion, " (this reader reads versions ",
              kOldestVersion, " to ", kNewestVersion, ")"));
  }
  auto start = std::chrono::steady_clock::now();
  Parse(scene->file, detected, false, scene->document);
  scene->stats.parseSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  scene->meshes = std::make_unique<MeshStore>(scene->document);
  SceneBuilder(*scene).build(fileVersion);  // its own arrays are gone before the meshes load
  scene->meshes->load(scene->file.Size(), scene->stats);
  for (const auto& attribute : scene->attributes) {
    if (auto* mesh = dynamic_cast<MeshAttribute*>(attribute.get())) mesh->loaded();
  }
  // Nothing reads the file after loading (the arrays that are not kept were copied out of
  // it). Once every mesh is decoded, nothing reads its elements either: drop them and the
  // file, so that the file's pages need not stay resident.
  if (scene->meshes->allKept()) {
    scene->meshes->forgetElements();
    scene->document = Document();
    scene->file.Close();
    scene->stats.fileReleased = true;
  }
  return scene;
}

}  // namespace fbx::detail
