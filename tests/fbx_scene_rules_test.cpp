// How objects and connections become the node tree: child order, orphans, first
// parents, attribute choice and kinds, instancing, versions and file detection.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fbx_load_helpers.h"

namespace {

using namespace fbxlayertest;
using fbxtest::Element;
using fbxtest::Prop;

// A small 7.x document written by hand, in binary or ASCII.
struct Doc7 {
  // Set this before adding any objects: model and attribute encode their names for the chosen form
  // when they are added, and write picks the binary or ASCII writer from it. Changing it later
  // would leave names encoded for the other form.
  bool binary = true;
  std::vector<Element> objects;
  std::vector<Element> connections;

  // Appends a Model with the given id, name and sub-type, a Version child and a Properties70 block
  // holding the given P entries. It gets no parent until connect is called for its id.
  void model(int64_t id, const std::string& name, std::vector<Element> properties = {},
             const std::string& subType = "Null") {
    objects.push_back({"Model",
                       {Prop::Long(id), Prop::String(fbxtest::ObjectName(name, "Model", binary)),
                        Prop::String(subType)},
                       {{"Version", {Prop::Int(232)}}, {"Properties70", {}, properties}}});
  }
  // The attribute's class (NodeAttribute or Geometry) and its sub-type are what the loaded node's
  // kind is judged from. Its object name is empty.
  void attribute(int64_t id, const std::string& cls, const std::string& subType) {
    objects.push_back({cls,
                       {Prop::Long(id), Prop::String(fbxtest::ObjectName("", cls, binary)),
                        Prop::String(subType)}});
  }
  // Records an "OO" link from child to parent. The tests use parent id 0 for the scene's root node
  // and never declare an object with that id.
  void connect(int64_t child, int64_t parent) {
    connections.push_back({"C", {Prop::String("OO"), Prop::Long(child), Prop::Long(parent)}});
  }
  // The same version goes into the FBXVersion record and to the writer's header, so the two always
  // agree here.
  std::string write(int version = 7400) const {
    // Header extension, then Objects, then Connections. Object order matters because unconnected
    // models are expected after the connected ones in the order they were added.
    std::vector<Element> top = {
        {"FBXHeaderExtension",
         {},
         {{"FBXHeaderVersion", {Prop::Int(1003)}}, {"FBXVersion", {Prop::Int(version)}}}},
        {"Objects", {}, objects},
        {"Connections", {}, connections}};
    return binary ? fbxtest::WriteBinary(top, version) : fbxtest::WriteAscii(top, version);
  }
};

// Builds a Properties70 entry laid out as name, type, an empty string and the flag "A", then the
// values. With the default type, three values give a vector.
Element P(const std::string& name, std::vector<Prop> values, const std::string& type = "Vector3D") {
  std::vector<Prop> props = {Prop::String(name), Prop::String(type), Prop::String(""),
                             Prop::String("A")};
  props.insert(props.end(), values.begin(), values.end());
  return {"P", props};
}

// The bool parameter selects binary (true) or ASCII (false) documents, so every TEST_P runs once
// per encoding.
class FbxSceneRulesTest : public testing::TestWithParam<bool> {
 protected:
  Doc7 doc() const {
    Doc7 d;
    d.binary = GetParam();
    return d;
  }
};

// Traced expectation: the root gets C and then A in connection order. C gets E and then B, because
// B's first parent is C and its later link to A is ignored. D has no connection and F's parent 99
// is not an object, so both follow in object order (id 4, then id 6).
TEST_P(FbxSceneRulesTest, ChildrenInConnectionOrderAndOrphansLastInObjectOrder) {
  Doc7 d = doc();
  for (int id = 1; id <= 6; ++id) d.model(id, std::string(1, char('A' + id - 1)));
  d.connect(3, 0);  // C under the root first
  d.connect(1, 0);
  d.connect(5, 3);  // E before B under C
  d.connect(2, 3);
  d.connect(2, 1);   // a second parent for B: ignored
  d.connect(6, 99);  // F's parent does not exist: F is an orphan
  LoadBytes load(d.write());
  ASSERT_TRUE(load.ok) << load.text;
  // A Model of sub-type Null without a connected attribute has none.
  EXPECT_EQ(Outline(load.root()), "C:0{E:0,B:0},A:0,D:0,F:0");
}

// Three attributes are connected in the order Null, LimbNode, Camera (kinds 1, 3, 7).
// DefaultAttributeIndex picks among them by connection position. A missing, too large (3) or
// negative (-1) index falls back to the first, which is Null (kind 1).
TEST_P(FbxSceneRulesTest, DefaultAttributeIndexChoosesAmongAttributes) {
  struct Case {
    std::vector<Element> properties;
    int kind;
  };
  const std::vector<Case> cases = {
      {{}, 1},
      {{P("DefaultAttributeIndex", {Prop::Int(1)}, "int")}, 3},
      {{P("DefaultAttributeIndex", {Prop::Int(2)}, "int")}, 7},
      {{P("DefaultAttributeIndex", {Prop::Int(3)}, "int")}, 1},  // out of range: the first
      {{P("DefaultAttributeIndex", {Prop::Int(-1)}, "int")}, 1},
  };
  for (const Case& c : cases) {
    Doc7 d = doc();
    d.model(1, "X", c.properties);
    d.attribute(10, "NodeAttribute", "Null");
    d.attribute(11, "NodeAttribute", "LimbNode");
    d.attribute(12, "NodeAttribute", "Camera");
    d.connect(1, 0);
    for (int id : {10, 11, 12}) d.connect(id, 1);
    LoadBytes load(d.write());
    ASSERT_TRUE(load.ok) << load.text;
    EXPECT_EQ(Outline(load.root()), "X:" + std::to_string(c.kind));
  }
}

// Each case becomes its own model under the root, named class plus sub-type, with one attribute
// whose id is offset by 1000 to keep it apart from the model ids. The expected outline is built in
// the same loop and order, so it also relies on connection order. An unknown sub-type gives kind
// 0, the same value Kind returns for a node without an attribute.
TEST_P(FbxSceneRulesTest, AttributeKindsFromSubTypes) {
  struct Case {
    const char* cls;
    const char* subType;
    int kind;
  };
  const Case cases[] = {
      {"NodeAttribute", "Null", 1},
      {"NodeAttribute", "FbxNull", 1},
      {"NodeAttribute", "Marker", 2},
      {"NodeAttribute", "IKEffector", 2},
      {"NodeAttribute", "Root", 3},
      {"NodeAttribute", "Limb", 3},
      {"NodeAttribute", "LimbNode", 3},
      {"Geometry", "Mesh", 4},
      {"Geometry", "Nurb", 5},
      {"Geometry", "Patch", 6},
      {"NodeAttribute", "Camera", 7},
      {"NodeAttribute", "CameraStereo", 8},
      {"NodeAttribute", "CameraSwitcher", 9},
      {"NodeAttribute", "Light", 10},
      {"Geometry", "NurbsCurve", 13},
      {"Geometry", "TrimNurbsSurface", 14},
      {"Geometry", "Boundary", 15},
      {"Geometry", "NurbsSurface", 16},
      {"NodeAttribute", "LodGroup", 18},
      {"Geometry", "Line", 21},
      {"NodeAttribute", "SomethingNew", 0},
  };
  Doc7 d = doc();
  std::string expected;
  int id = 1;
  for (const Case& c : cases) {
    std::string name = std::string(c.cls) + c.subType;
    d.model(id, name);
    d.attribute(id + 1000, c.cls, c.subType);
    d.connect(id + 1000, id);
    d.connect(id, 0);
    expected += (expected.empty() ? "" : ",") + name + ":" + std::to_string(c.kind);
    ++id;
  }
  LoadBytes load(d.write());
  ASSERT_TRUE(load.ok) << load.text;
  EXPECT_EQ(Outline(load.root()), expected);
}

// Vector components arrive as every scalar type the writer has. The loader must widen each to
// double: for example Long -2 stays -2 and Short 45 stays 45.
TEST_P(FbxSceneRulesTest, NumbersOfEveryTypeAreAcceptedForProperties) {
  Doc7 d = doc();
  d.model(1, "N",
          {P("Lcl Translation", {Prop::Int(1), Prop::Long(-2), Prop::Float(0.5f)}),
           P("Lcl Rotation", {Prop::Double(90), Prop::Short(45), Prop::Int(0)}),
           P("Lcl Scaling", {Prop::Float(2), Prop::Float(3), Prop::Float(4)}),
           // One-byte values are unsigned: 200 and 255, not -56 and -1.
           P("PreRotation",
             {Prop::UnsignedByte(200), Prop::UnsignedByte(255, 'B'), Prop::UnsignedByte(0, 'Z')})});
  d.connect(1, 0);
  // 7500 is where binary record headers widen from 32- to 64-bit fields, so the same values are
  // checked on both sides of that change.
  for (int version : {7400, 7500}) {
    LoadBytes load(d.write(version));
    ASSERT_TRUE(load.ok) << load.text;
    fbx::FbxNode* node = Find(load.root(), "N");
    ExpectTriple(node->LclTranslation.Get(), 1, -2, 0.5, "N");
    ExpectTriple(node->LclRotation.Get(), 90, 45, 0, "N");
    ExpectTriple(node->LclScaling.Get(), 2, 3, 4, "N");
    ExpectTriple(node->PreRotation.Get(), 200, 255, 0, "N");
  }
}

// Top is the only model reachable from the root. A and B either point at each other or A is its
// own parent. In both shapes Initialize must fail with eInvalidFile and a message naming the loop.
TEST_P(FbxSceneRulesTest, CyclesAreRefused) {
  for (bool selfLoop : {false, true}) {
    Doc7 d = doc();
    d.model(1, "Top");
    d.model(2, "A");
    d.model(3, "B");
    d.connect(1, 0);
    if (selfLoop) {
      d.connect(2, 2);
    } else {
      d.connect(2, 3);
      d.connect(3, 2);
    }
    LoadBytes load(d.write());
    EXPECT_FALSE(load.ok);
    EXPECT_EQ(load.code, fbx::FbxStatus::eInvalidFile);
    EXPECT_NE(load.text.find("would be its own ancestor"), std::string::npos) << load.text;
  }
}

INSTANTIATE_TEST_SUITE_P(BinaryAndAscii, FbxSceneRulesTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Binary" : "Ascii");
                         });

// 6.x connects by name below "Model::Scene"; the Model's sub-type gives the kind.
TEST(FbxScene6Test, ConnectionsByNameAndKindsFromSubTypes) {
  // Each iteration builds a 6.1 document where objects are referred to by their encoded Model
  // names rather than by numeric ids.
  for (bool binary : {true, false}) {
    auto name = [&](const std::string& n) {
      return Prop::String(fbxtest::ObjectName(n, "Model", binary));
    };
    auto model = [&](const std::string& n, const std::string& subType,
                     std::vector<Element> children = {}) {
      return Element{"Model", {name(n), Prop::String(subType)}, children};
    };
    std::vector<Prop> vertices, indices;
    for (double v : {0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0})
      vertices.push_back(Prop::Double(v));
    // A negative index closes a polygon and stands for its bitwise complement: -3 is ~2, so this
    // is the triangle {0, 1, 2} checked below.
    for (int i : {0, 1, -3}) indices.push_back(Prop::Int(i));
    std::vector<Element> geometry = {{"Vertices", vertices}, {"PolygonVertexIndex", indices}};
    auto connect = [&](const std::string& child, const std::string& parent) {
      return Element{"Connect", {Prop::String("OO"), name(child), name(parent)}};
    };
    std::vector<Element> top = {
        {"FBXHeaderExtension", {}, {{"FBXVersion", {Prop::Int(6100)}}}},
        {"Objects",
         {},
         {model("Bone", "Limb"), model("Shape", "", geometry), model("Cam", "Camera"),
          model("Empty", ""), model("Lost", "Null"), model("Tip", "LimbNode")}},
        {"Connections",
         {},
         {connect("Cam", "Scene"), connect("Bone", "Scene"), connect("Tip", "Bone"),
          connect("Shape", "Bone"), connect("Empty", "Scene")}}};
    LoadBytes load(binary ? fbxtest::WriteBinary(top, 6100) : fbxtest::WriteAscii(top, 6100));
    ASSERT_TRUE(load.ok) << load.text;
    // Children of "Model::Scene" follow connection order: Cam, then Bone, then Empty. Lost is
    // unconnected and comes last. Kinds come from sub-types: Limb and LimbNode give 3, Camera
    // gives 7 and Null gives 1. Shape's empty sub-type still gives a mesh (4) because it carries
    // geometry, while Empty, with neither, gives 0.
    EXPECT_EQ(Outline(load.root()), "Cam:7,Bone:3{Tip:3,Shape:4},Empty:0,Lost:1") << binary;
    EXPECT_EQ(Polygons(MeshOf(Find(load.root(), "Shape"))),
              (std::vector<std::vector<int>>{{0, 1, 2}}));
  }
}

// One refused file, the status code its load must report and the version triple GetFileVersion
// must still return.
struct VersionCase {
  std::string name;
  std::string bytes;
  int code;
  int major, minor, revision;
};

// The binary case with header version 3000 expects 5.8.0, which is the FBXVersion record's value.
// In the ASCII cases the expected version follows the leading comment when there is one (5000
// gives 5.0.0, and 7800 wins over the record's 8000). Without the comment it follows the record.
std::vector<VersionCase> VersionCases() {
  std::vector<Element> header = {{"FBXHeaderExtension", {}, {{"FBXVersion", {Prop::Int(5800)}}}}};
  fbxtest::BinaryOptions old;
  old.headerVersion = 3000;
  std::vector<Element> future = {{"FBXHeaderExtension", {}, {{"FBXVersion", {Prop::Int(8000)}}}}};
  fbxtest::AsciiOptions noComment;
  noComment.versionComment = false;
  return {
      {"Binary8000", fbxtest::WriteBinary(future, 8000), 6, 8, 0, 0},
      {"Binary3000WithFbxVersion5800", fbxtest::WriteBinary(header, 5800, old), 6, 5, 8, 0},
      {"Ascii5000", "; FBX 5.0.0 project file\nFBXHeaderExtension: {\n FBXVersion: 5000\n}\n", 6, 5,
       0, 0},
      {"AsciiWithoutComment8000", fbxtest::WriteAscii(future, 8000, noComment), 6, 8, 0, 0},
      {"Ascii7800", fbxtest::WriteAscii(future, 7800), 6, 7, 8, 0},
  };
}

// The loads fail, yet the version is still reported, so a caller can tell which version was
// refused.
TEST(FbxVersionTest, UnsupportedVersionsAreRefusedWithTheFilesVersion) {
  for (const VersionCase& c : VersionCases()) {
    LoadBytes load(c.bytes);
    EXPECT_FALSE(load.ok) << c.name;
    EXPECT_EQ(load.code, c.code) << c.name << ": " << load.text;
    EXPECT_EQ(load.version[0], c.major) << c.name;
    EXPECT_EQ(load.version[1], c.minor) << c.name;
    EXPECT_EQ(load.version[2], c.revision) << c.name;
    EXPECT_NE(load.text.find("Unsupported FBX file version"), std::string::npos) << load.text;
  }
}

TEST(FbxVersionTest, TheLayersOwnFormatVersionIs750) {
  int major = 0, minor = 0, revision = 0;
  fbx::FbxManager::GetFileFormatVersion(major, minor, revision);
  // Digits are folded as major*100 + minor*10 + revision, so 7, 5, 0 gives 750.
  EXPECT_EQ(major * 100 + minor * 10 + revision, 750);
}

// Load is used instead of LoadBytes so that odd paths (missing, a directory) reach Initialize as
// they are. Every case must fail with eFailure, and the error text must contain the given
// substring.
TEST(FbxDetectionTest, WhatIsNotAnFbxFileFailsWithCode1) {
  struct Case {
    std::string name;
    std::string path;
    const char* text;
  };
  std::string directory = testing::TempDir() + "korvex_fbx_directory";
  std::filesystem::create_directories(directory);
  const Case cases[] = {
      {"Missing", testing::TempDir() + "korvex_fbx_no_such_file.fbx", "Cannot open the file"},
      {"Directory", directory, "directory"},
      {"Empty", TempFile(""), "empty"},
      {"Obj", TempFile("v 0 0 0\nv 1 0 0\nf 1 2 3\n"), "Not an FBX file"},
      {"Text", TempFile("; just a comment\nhello: 1\n"), "Not an FBX file"},
  };
  for (const Case& c : cases) {
    Load load(c.path);
    EXPECT_FALSE(load.ok) << c.name;
    EXPECT_EQ(load.code, fbx::FbxStatus::eFailure) << c.name;
    EXPECT_NE(load.text.find(c.text), std::string::npos) << c.name << ": " << load.text;
  }
  // The missing path and the now empty directory are removed too. Removing a path that does not
  // exist just returns false.
  for (const Case& c : cases) std::filesystem::remove(c.path);
}

}  // namespace

namespace {

// Constructs of SDK-written ASCII files that the scene does not need are passed over.
TEST(FbxAsciiSyntaxTest, UnneededConstructsArePassedOver) {
  // Hand-written ASCII with CRLF line ends, comments holding quotes and braces, a quoted record
  // name, and a Content value continued on its own line. It also has number forms such as +1.5,
  // -2E0, 1.#INF, .5 and -0, plus records (Shading, Culling, TypeFlags) that the scene does not
  // use.
  const std::string text =
      "; FBX 7.5.0 project file\r\n"
      "; a comment with \"quotes\" and {braces}\r\n"
      "FBXHeaderExtension:  {\r\n\tFBXVersion: 7500\r\n}\r\n"
      "\"Quoted Name\": 1, \"a &quot;quoted&quot; string\" {\r\n}\r\n"
      "Objects:  {\r\n"
      "\tVideo: 5, \"Video::tex\", \"Clip\" {\r\n\t\tContent: ,\r\n\t\t\"iVBORw0KGgo=\"\r\n\t}\r\n"
      "\tModel: 1, \"Model::Node\", \"Null\" {\r\n"
      "\t\tProperties70:  {\r\n"
      "\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\",+1.5,-2E0,1.#INF\r\n"
      "\t\t\tP: \"Lcl Scaling\", \"Lcl Scaling\", \"\", \"A\",2,.5,-0\r\n"
      "\t\t}\r\n\t\tShading: T\r\n\t\tCulling: \"CullingOff\"\r\n\t}\r\n"
      "\tNodeAttribute: 2, \"NodeAttribute::\", \"Null\" {\r\n\t\tTypeFlags: \"Null\"\r\n\t}\r\n"
      "}\r\n"
      "Connections:  {\r\n\t;Model::Node, Model::RootNode\r\n\tC: \"OO\",1,0\r\n\tC: "
      "\"OO\",2,1\r\n}\r\n";
  LoadBytes load(text);
  ASSERT_TRUE(load.ok) << load.text;
  // The connected NodeAttribute's sub-type Null gives Node kind 1.
  EXPECT_EQ(Outline(load.root()), "Node:1");
  fbx::FbxDouble3 translation = Find(load.root(), "Node")->LclTranslation.Get();
  EXPECT_EQ(translation[0], 1.5);
  EXPECT_EQ(translation[1], -2);
  EXPECT_TRUE(std::isinf(translation[2]) && translation[2] > 0);
  // -0 is checked with a tolerance around 0, so either sign of zero passes.
  ExpectTriple(Find(load.root(), "Node")->LclScaling.Get(), 2, 0.5, 0, "Node");
}

}  // namespace
