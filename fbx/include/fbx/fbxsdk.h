// The FBX reading layer: the operations the converter uses to load an FBX scene,
// with the names and shapes of the vendor SDK's classes so that the converter reads
// like any other FBX pipeline code. Everything below these classes (the binary and
// ASCII parsers, the object model, decompression) is private to the layer.
//
// Ownership: the manager owns every importer and scene created in it; destroying the
// manager destroys them all. An importer may be destroyed on its own; the scenes it
// imported into stay.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fbx {

class FbxScene;
class FbxNode;
class FbxIOSettings;  // never created: the importer always uses its defaults
namespace detail {
struct LayerAccess;  // how the layer itself builds and reads these objects
}  // namespace detail

// Result of an importer operation, with the codes of the vendor SDK's FbxStatus.
class FbxStatus {
 public:
  enum EStatusCode {
    eSuccess = 0,
    eFailure = 1,
    eInsufficientMemory = 2,
    eInvalidParameter = 3,
    eIndexOutOfRange = 4,
    ePasswordError = 5,
    eInvalidFileVersion = 6,
    eInvalidFile = 7,
    eSceneCheckFail = 8,
  };

  EStatusCode GetCode() const { return code_; }
  // A zero-terminated English text that says what went wrong and where.
  const char* GetErrorString() const { return text_.c_str(); }

  void SetCode(EStatusCode code, std::string text) {
    code_ = code;
    text_ = std::move(text);
  }
  void Clear() { SetCode(eSuccess, ""); }

 private:
  EStatusCode code_ = eSuccess;
  std::string text_;
};

struct FbxDouble3 {
  double mData[3] = {0, 0, 0};
  double operator[](int i) const { return mData[i]; }
};

// A control point: x, y, z and an unused w.
struct FbxVector4 {
  double mData[4] = {0, 0, 0, 0};
  double operator[](int i) const { return mData[i]; }
};

// A node property of three doubles ("Lcl Translation" and its kin), read with Get().
class FbxPropertyDouble3 {
 public:
  FbxDouble3 Get() const { return value_; }

 private:
  FbxDouble3 value_;
  friend struct detail::LayerAccess;
};

class FbxManager {
 public:
  // Null when there is no memory for a manager.
  static FbxManager* Create();
  // Destroys the manager with every importer and scene created in it.
  void Destroy();
  // The manager's IO settings: none are ever installed, so null.
  FbxIOSettings* GetIOSettings() const { return nullptr; }
  // The FBX file-format version this layer writes itself: 7.5.0.
  static void GetFileFormatVersion(int& major, int& minor, int& revision);

  ~FbxManager();

 private:
  struct Objects;  // what the manager owns
  FbxManager();
  std::unique_ptr<Objects> objects_;
  friend class FbxImporter;
  friend class FbxScene;
  friend struct detail::LayerAccess;
};

class FbxImporter {
 public:
  // Callers rely on getting an importer: throws std::bad_alloc when memory runs out.
  static FbxImporter* Create(FbxManager* manager, const char* name);

  // Opens, parses and checks the whole file at `utf8Path`. `fileFormat` -1 detects
  // binary or ASCII. False on any failure, with the status telling why.
  bool Initialize(const char* utf8Path, int fileFormat = -1, FbxIOSettings* settings = nullptr);
  FbxStatus& GetStatus() { return status_; }
  // The version the file declares, e.g. 7400 as 7, 4, 0; 0, 0, 0 when none was read.
  void GetFileVersion(int& major, int& minor, int& revision) const;
  // Hands the scene read by Initialize over to `scene`. Complete on return.
  bool Import(FbxScene* scene, bool nonBlocking = false);
  // Destroys the importer; the scenes it imported into stay with the manager.
  void Destroy(bool recursive = false);

  ~FbxImporter();

 private:
  struct Loaded;  // the scene read by Initialize, until Import takes it
  explicit FbxImporter(FbxManager* manager);
  FbxManager* manager_;
  FbxStatus status_;
  int fileVersion_ = 0;
  std::unique_ptr<Loaded> loaded_;
};

class FbxScene {
 public:
  // Null when there is no memory for a scene.
  static FbxScene* Create(FbxManager* manager, const char* name);
  // The scene's root node; null before a scene has been imported into it.
  FbxNode* GetRootNode() const;

  ~FbxScene();

 private:
  struct Contents;  // nodes, attributes and the file data they read from
  FbxScene();
  std::unique_ptr<Contents> contents_;
  friend class FbxImporter;
  friend struct detail::LayerAccess;
};

class FbxNodeAttribute {
 public:
  enum EType {
    eUnknown,
    eNull,
    eMarker,
    eSkeleton,
    eMesh,
    eNurbs,
    ePatch,
    eCamera,
    eCameraStereo,
    eCameraSwitcher,
    eLight,
    eOpticalReference,
    eOpticalMarker,
    eNurbsCurve,
    eTrimNurbsSurface,
    eBoundary,
    eNurbsSurface,
    eShape,
    eLODGroup,
    eSubDiv,
    eCachedEffect,
    eLine
  };

  virtual ~FbxNodeAttribute() = default;
  EType GetAttributeType() const { return type_; }

 protected:
  explicit FbxNodeAttribute(EType type) : type_(type) {}

 private:
  EType type_;
  friend struct detail::LayerAccess;
};

class FbxNode {
 public:
  // The number of direct children (recursive counting is not offered).
  int GetChildCount(bool recursive = false) const;
  // Child `index`, 0 to GetChildCount() - 1; null outside that range.
  FbxNode* GetChild(int index) const;
  // The node's name, zero-terminated, without the file's class prefix or suffix.
  const char* GetName() const { return name_.c_str(); }
  // The node's attribute, or null when it has none.
  FbxNodeAttribute* GetNodeAttribute() const { return attribute_; }

  FbxPropertyDouble3 LclTranslation;
  FbxPropertyDouble3 LclRotation;  // degrees
  FbxPropertyDouble3 LclScaling;
  FbxPropertyDouble3 PreRotation;  // degrees

  // Nodes live in the scene's one array of nodes; the layer alone fills them.
  FbxNode() = default;

 private:
  std::string name_;
  FbxNodeAttribute* attribute_ = nullptr;
  FbxNode** children_ = nullptr;  // in an array that the scene owns for all its nodes
  std::uint32_t childCount_ = 0;
  friend struct detail::LayerAccess;
};

// A polygon mesh. Every control-point index it hands out has been checked against
// its control points when the file was loaded. The polygon accessors are inline, since
// a conversion calls them once per corner; they read the mesh's PolygonArrays.
// Nothing here reads the file again, so a file changed since it was loaded changes none
// of the answers. A mesh whose decoded arrays were too large to keep is decoded again
// when it is first read: the accessors then throw std::bad_alloc when memory runs out.
class FbxMesh : public FbxNodeAttribute {
 public:
  // Where the accessors read a mesh's polygons: the first corner of each polygon and one
  // past the last (polygon count + 1 entries), and the control-point index of each
  // corner, stored as the file stores it (~index on a polygon's last corner) or plain.
  // The layer lets the meshes of a scene share one PolygonArrays, filled for one mesh at
  // a time; `mesh` says which.
  struct PolygonArrays {
    const FbxMesh* mesh = nullptr;
    const std::uint32_t* starts = nullptr;
    const std::int32_t* vertices = nullptr;
  };

  int GetPolygonCount() const { return polygonCount_; }
  // The number of corners of `polygon`; -1 when the index is out of range.
  int GetPolygonSize(int polygon) const {
    if (!HasPolygon(polygon)) return -1;
    const std::uint32_t* starts = Polygons().starts;
    return static_cast<int>(starts[polygon + 1] - starts[polygon]);
  }
  // The control-point index of `corner` of `polygon`; -1 when either is out of range.
  int GetPolygonVertex(int polygon, int corner) const {
    if (!HasPolygon(polygon)) return -1;
    const PolygonArrays& polygons = Polygons();
    const std::uint32_t start = polygons.starts[polygon];
    if (corner < 0 || static_cast<std::uint32_t>(corner) >= polygons.starts[polygon + 1] - start)
      return -1;
    const std::int32_t index = polygons.vertices[start + static_cast<std::uint32_t>(corner)];
    return index < 0 ? ~index : index;
  }
  // The control points, valid until the next call of this function on any mesh of
  // the scene. `status` is unused and may be null. Of a mesh decoded again, only the
  // points its polygons name are filled.
  virtual FbxVector4* GetControlPoints(FbxStatus* status = nullptr) const = 0;

 protected:
  // `polygons` must outlive the mesh.
  FbxMesh(int polygonCount, const PolygonArrays& polygons)
      : FbxNodeAttribute(eMesh), polygonCount_(polygonCount), polygons_(&polygons) {}
  void SetPolygonCount(int polygonCount) { polygonCount_ = polygonCount; }
  // Fills the PolygonArrays given at construction with this mesh's polygons; called
  // when they hold another mesh's.
  virtual void ReadPolygons() const = 0;

 private:
  bool HasPolygon(int polygon) const { return polygon >= 0 && polygon < polygonCount_; }
  const PolygonArrays& Polygons() const {
    if (polygons_->mesh != this) [[unlikely]]
      SelectPolygons();
    return *polygons_;
  }
  // Out of line and cold, so that the per-corner loops of a conversion keep their values
  // in registers.
  [[gnu::cold, gnu::noinline]] void SelectPolygons() const { ReadPolygons(); }

  int polygonCount_;
  const PolygonArrays* polygons_;
};

}  // namespace fbx
