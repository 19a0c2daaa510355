#include "converter/mesh_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "converter/messages.h"
#include "fbx/fbxsdk.h"
#include "tests/fake_mesh.h"

namespace korvex {
namespace {

using testing_support::FakeMesh;

fbx::FbxVector4 Point(double x, double y, double z, double w = 0) { return {{x, y, z, w}}; }

// Six distinct points: point k is (k, 10 + k, 20 + k).
std::vector<fbx::FbxVector4> SixPoints() {
  std::vector<fbx::FbxVector4> points;
  for (int k = 0; k < 6; ++k) points.push_back(Point(k, 10 + k, 20 + k));
  return points;
}

struct Converted {
  std::string output;
  std::vector<float> vertices;
  std::vector<int> indices;
  bool buffersNull = false;
};

Converted Convert(const fbx::FbxMesh& mesh) {
  NodeRecord record;
  record.attributeType = 4;
  testing::internal::CaptureStdout();
  ConvertMesh(mesh, record);
  Converted result;
  result.output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(record.vertices == nullptr, record.vertexCount == 0);
  EXPECT_EQ(record.indices == nullptr, record.indexCount == 0);
  result.buffersNull = record.vertices == nullptr && record.indices == nullptr;
  result.vertices.assign(record.vertices.get(), record.vertices.get() + 3 * record.vertexCount);
  result.indices.assign(record.indices.get(), record.indices.get() + record.indexCount);
  return result;
}

// The vertices of these corners, as the conversion must lay them out.
std::vector<float> VerticesOf(const std::vector<int>& pointPerCorner) {
  std::vector<float> vertices;
  for (int k : pointPerCorner) {
    vertices.push_back(static_cast<float>(k));
    vertices.push_back(static_cast<float>(10 + k));
    vertices.push_back(static_cast<float>(20 + k));
  }
  return vertices;
}

TEST(MeshConversionTest, TrianglesAndQuadsBecomeATriangleList) {
  const struct {
    const char* label;
    std::vector<std::vector<int>> polygons;
    std::vector<int> indices;
    std::vector<int> pointPerCorner;
  } cases[] = {
      {"two triangles", {{0, 1, 2}, {3, 4, 5}}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"one quad", {{4, 3, 2, 1}}, {0, 1, 2, 0, 2, 3}, {4, 3, 2, 1}},
      {"triangle, quad",
       {{0, 1, 2}, {1, 3, 4, 2}},
       {0, 1, 2, 3, 4, 5, 3, 5, 6},
       {0, 1, 2, 1, 3, 4, 2}},
      {"quad, triangle",
       {{0, 1, 2, 3}, {5, 4, 0}},
       {0, 1, 2, 0, 2, 3, 4, 5, 6},
       {0, 1, 2, 3, 5, 4, 0}},
      {"a point named by three corners", {{2, 2, 2}}, {0, 1, 2}, {2, 2, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FakeMesh mesh(SixPoints(), c.polygons);
    const Converted result = Convert(mesh);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.indices, c.indices);
    EXPECT_EQ(result.vertices, VerticesOf(c.pointPerCorner));
    EXPECT_EQ(mesh.controlPointFetches, 1);
  }
}

TEST(MeshConversionTest, PositionsAreNarrowedAndWIsIgnored) {
  const FakeMesh mesh({Point(0.1, -2, 3, 7), Point(1e40, -1e-50, 0.5, -1), Point(0, 0, 0, 1e300)},
                      {{0, 1, 2}});
  const Converted result = Convert(mesh);
  const std::vector<float> expected = {0.1f, -2.0f, 3.0f, HUGE_VALF, -0.0f, 0.5f, 0, 0, 0};
  EXPECT_EQ(result.vertices, expected);
  EXPECT_TRUE(std::signbit(result.vertices[4]));
}

TEST(MeshConversionTest, MeshWithoutPolygonsHasNoGeometry) {
  const Converted result = Convert(FakeMesh(SixPoints(), {}));
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(result.buffersNull);
}

// A polygon of other than 3 or 4 corners refuses the whole mesh, with one message.
TEST(MeshConversionTest, OtherPolygonsRefuseTheMesh) {
  const struct {
    const char* label;
    std::vector<std::vector<int>> polygons;
  } cases[] = {
      {"five corners last", {{0, 1, 2}, {0, 2, 3}, {0, 1, 2, 3, 4}}},
      {"two corners", {{0, 1, 2, 3}, {0, 1}}},
      {"one corner", {{0}}},
      {"no corners", {{0, 1, 2}, {}}},
      {"two five-gons", {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const FakeMesh mesh(SixPoints(), c.polygons);
    const Converted result = Convert(mesh);
    EXPECT_EQ(result.output, messages::kPolygonRefused);
    EXPECT_TRUE(result.buffersNull);
    EXPECT_EQ(mesh.controlPointFetches, 0);
  }
}

// A mesh whose polygons are `before` until its control points are fetched, between the
// counting and the filling of a conversion, and `after` from then on.
class ShiftingMesh : public fbx::FbxMesh {
 public:
  ShiftingMesh(const std::vector<std::vector<int>>& before,
               const std::vector<std::vector<int>>& after)
      : FbxMesh(static_cast<int>(before.size()), arrays_),
        before_(Flatten(before)),
        after_(Flatten(after)) {
    Select(before_);
  }
  fbx::FbxVector4* GetControlPoints(fbx::FbxStatus*) const override {
    Select(after_);
    return points_.data();
  }

 protected:
  void ReadPolygons() const override {}

 private:
  struct Flat {
    std::vector<std::uint32_t> starts{0};
    std::vector<std::int32_t> vertices;
  };
  static Flat Flatten(const std::vector<std::vector<int>>& polygons) {
    Flat flat;
    for (const std::vector<int>& polygon : polygons) {
      flat.vertices.insert(flat.vertices.end(), polygon.begin(), polygon.end());
      flat.starts.push_back(static_cast<std::uint32_t>(flat.vertices.size()));
    }
    return flat;
  }
  void Select(const Flat& flat) const {
    arrays_ = {this, flat.starts.data(), flat.vertices.data()};
  }

  mutable PolygonArrays arrays_;
  Flat before_, after_;
  mutable std::vector<fbx::FbxVector4> points_ = SixPoints();
};

// Should a mesh's polygons change between counting and filling, the conversion writes no
// more than it counted (the sanitizer build sees any byte past the buffers) and refuses
// the mesh as one that is not made of triangles and quads.
TEST(MeshConversionTest, PolygonsThatChangeAfterCountingRefuseTheMesh) {
  const struct {
    const char* label;
    std::vector<std::vector<int>> before, after;
  } cases[] = {
      {"the last triangle becomes a quad", {{0, 1, 2}, {3, 4, 5}}, {{0, 1, 2}, {3, 4, 5, 0}}},
      {"a quad becomes a triangle", {{0, 1, 2, 3}}, {{0, 1, 2}}},
      {"a triangle becomes a pentagon", {{0, 1, 2}}, {{0, 1, 2, 3, 4}}},
      {"a triangle loses a corner", {{0, 1, 2}}, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Converted result = Convert(ShiftingMesh(c.before, c.after));
    EXPECT_EQ(result.output, messages::kPolygonRefused);
    EXPECT_TRUE(result.buffersNull);
  }
}

// `quads` quads over four points, then the polygons of `tail`.
FakeMesh QuadGrid(int quads, std::vector<std::vector<int>> tail = {}) {
  std::vector<std::vector<int>> polygons(quads, {0, 1, 2, 3});
  polygons.insert(polygons.end(), tail.begin(), tail.end());
  return FakeMesh(SixPoints(), std::move(polygons));
}

// Corner numbers 0 to 65535 fit the 16-bit indices; a 65537th corner does not.
TEST(MeshConversionTest, AtMost65536Corners) {
  const Converted largest = Convert(QuadGrid(16384));
  EXPECT_EQ(largest.output, "");
  ASSERT_EQ(largest.vertices.size(), 3u * 65536);
  ASSERT_EQ(largest.indices.size(), 6u * 16384);
  const std::vector<int> lastQuad(largest.indices.end() - 6, largest.indices.end());
  EXPECT_EQ(lastQuad, (std::vector<int>{65532, 65533, 65534, 65532, 65534, 65535}));

  const Converted over = Convert(QuadGrid(16384, {{0, 1, 2}}));
  EXPECT_EQ(over.output, messages::kTooManyCorners);
  EXPECT_TRUE(over.buffersNull);

  // Both faults: the polygon is met while counting, before the corner total is known,
  // and its message is the only one.
  const Converted both = Convert(QuadGrid(16384, {{0, 1, 2}, {0, 1, 2, 3, 4}}));
  EXPECT_EQ(both.output, messages::kPolygonRefused);
  EXPECT_TRUE(both.buffersNull);
}

}  // namespace
}  // namespace korvex
