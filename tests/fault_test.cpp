// Broken and hostile input through the whole program: whatever the file, korvex exits with
// status 0 and either writes a whole land-shape file or prints the two failure lines with a
// status text and writes nothing. Deep and large valid scenes convert.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/fault_support.h"
#include "tests/support/fbx_test_writer.h"

namespace {

namespace fs = std::filesystem;
using faulttest::ExpectConvertedOrRefused;
using faulttest::ExpectRefused;
using faulttest::ExpectWholeLandShape;
using faulttest::RunOnBytes;
using faulttest::ZlibOfZeros;
using fbxtest::Element;
using fbxtest::Format;
using fbxtest::Prop;
using testsupport::TempDirectory;

struct Sample {
  std::string name;
  std::string bytes;
  bool binary;
};

fbxtest::SceneDescription SmallScene() {
  fbxtest::SceneDescription scene;
  scene.meshes.push_back({{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5, 2, 0},
                          fbxtest::PolygonVertexIndex({{0, 1, 2, 3}, {3, 2, 4}})});
  fbxtest::NodeDescription parent{"Parent", fbxtest::Kind::Null};
  parent.rotation = {{10, 20, 30}};
  fbxtest::NodeDescription mesh{"Quad", fbxtest::Kind::Mesh};
  mesh.mesh = 0;
  parent.children = {mesh, fbxtest::NodeDescription{"Bone", fbxtest::Kind::Skeleton}};
  scene.roots.push_back(parent);
  return scene;
}

// The Blender fixtures and the small scene in every encoding, with compressed arrays.
std::vector<Sample> Samples() {
  std::vector<Sample> samples;
  for (const auto& entry : fs::directory_iterator(KORVEX_FIXTURES_DIR)) {
    if (entry.path().extension() != ".fbx") continue;
    samples.push_back({entry.path().filename().string(),
                       testsupport::ReadFileBytes(entry.path().string()), true});
  }
  const std::pair<const char*, Format> formats[] = {
      {"Binary6100", Format::Binary6100}, {"Binary7400", Format::Binary7400},
      {"Binary7500", Format::Binary7500}, {"Binary7700", Format::Binary7700},
      {"Ascii6100", Format::Ascii6100},   {"Ascii7400", Format::Ascii7400},
      {"Ascii7500", Format::Ascii7500},   {"Ascii7700", Format::Ascii7700}};
  for (const auto& [name, format] : formats) {
    fbxtest::SceneOptions options;
    options.binary.compressAbove = 0;
    options.extraLayers = true;
    samples.push_back(
        {name, fbxtest::WriteScene(SmallScene(), format, options), fbxtest::IsBinary(format)});
  }
  return samples;
}

// Every length up to 64, then about `cuts` lengths spread over the rest.
std::vector<std::size_t> CutLengths(std::size_t size, std::size_t cuts) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length < size && length <= 64; ++length) lengths.push_back(length);
  const std::size_t stride = std::max<std::size_t>(1, size / cuts);
  for (std::size_t length = 65 + stride / 3; length < size; length += stride)
    lengths.push_back(length);
  if (size > 0) lengths.push_back(size - 1);
  return lengths;
}

// A binary file ends with its top-level null record and a footer of at least 160 bytes
// (16 varying bytes, the version, 120 zero bytes, the 16 fixed bytes); a cut before them
// loses part of a record and must be refused. An ASCII cut may still be a whole file.
TEST(FaultTest, TruncatedFilesAreRefusedOrConvertWhole) {
  constexpr std::size_t kFooterAndNullRecord = 160 + 25;
  TempDirectory directory;
  for (const Sample& sample : Samples()) {
    for (std::size_t length : CutLengths(sample.bytes.size(), 120)) {
      const std::string what = sample.name + " cut at " + std::to_string(length);
      faulttest::Run run =
          faulttest::RunInProcess(sample.bytes.substr(0, length), directory.path());
      if (sample.binary && length + kFooterAndNullRecord <= sample.bytes.size()) {
        ExpectRefused(run, what);
      } else {
        ExpectConvertedOrRefused(run, what);
      }
    }
  }
}

TEST(FaultTest, ChangedBytesAreRefusedOrConvertWhole) {
  TempDirectory directory;
  for (const Sample& sample : Samples()) {
    // Every byte of the header and the first record's header, then 40 spread over the rest.
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at < 48 && at < sample.bytes.size(); ++at) positions.push_back(at);
    const std::size_t stride = std::max<std::size_t>(1, sample.bytes.size() / 40);
    for (std::size_t at = 48 + stride / 2; at < sample.bytes.size(); at += stride)
      positions.push_back(at);
    for (std::size_t at : positions) {
      // Zero, all ones, and the top bit flipped.
      for (int change : {0x00, 0xFF, -1}) {
        std::string bytes = sample.bytes;
        bytes[at] = static_cast<char>(change < 0 ? bytes[at] ^ 0x80 : change);
        ExpectConvertedOrRefused(
            faulttest::RunInProcess(bytes, directory.path()),
            sample.name + " byte " + std::to_string(at) + " change " + std::to_string(change));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Structural damage to a binary scene, one row per lie the file can tell.

Element* FindElement(std::vector<Element>& list, const std::vector<std::string>& path,
                     std::size_t at = 0) {
  for (Element& element : list) {
    if (element.name != path[at]) continue;
    return at + 1 == path.size() ? &element : FindElement(element.children, path, at + 1);
  }
  return nullptr;
}

Prop& ArrayOf(std::vector<Element>& top, const std::string& name) {
  Element* element = FindElement(top, {"Objects", "Geometry", name});
  if (element == nullptr) throw std::runtime_error("no " + name);
  return element->props[0];
}

struct Damage {
  std::string name;
  Format format;
  std::function<void(std::vector<Element>&)> change;
};

std::vector<Damage> Damages() {
  using Top = std::vector<Element>;
  auto endOffset = [](std::vector<std::string> path, std::uint64_t offset) {
    return [path, offset](Top& top) { FindElement(top, path)->record.endOffset = offset; };
  };
  auto arrayHeader = [](std::string array, std::optional<std::uint32_t> count,
                        std::optional<bool> compress,
                        std::optional<std::uint32_t> byteLength = std::nullopt) {
    return [=](Top& top) {
      Prop& prop = ArrayOf(top, array);
      prop.count = count;
      prop.compress = compress;
      prop.byteLength = byteLength;
    };
  };
  std::vector<Damage> damages = {
      {"ObjectsEndsBeforeTheHeader", Format::Binary7400, endOffset({"Objects"}, 20)},
      {"ObjectsEndsAtTheFileStart", Format::Binary7500, endOffset({"Objects"}, 1)},
      {"ObjectsEndsPastTheEnd32", Format::Binary7400, endOffset({"Objects"}, 0xFFFFFFFF)},
      {"ObjectsEndsPastTheEnd64", Format::Binary7500,
       endOffset({"Objects"}, std::uint64_t(1) << 62)},
      {"ObjectsEndsAtUint64Max", Format::Binary7500, endOffset({"Objects"}, ~std::uint64_t(0))},
      {"GeometryChildEndsPastItsParent", Format::Binary7400,
       [](Top& top) {
         Element* geometry = FindElement(top, {"Objects", "Geometry"});
         geometry->children[0].record.endOffset = 0x7FFFFFF0;
       }},
      {"PropertyCountHuge", Format::Binary7400,
       [](Top& top) {
         FindElement(top, {"Objects", "Model"})->record.numProperties = 0xFFFFFFFF;
       }},
      {"PropertyCountHuge64", Format::Binary7500,
       [](Top& top) {
         FindElement(top, {"Objects", "Model"})->record.numProperties = ~std::uint64_t(0);
       }},
      {"PropertyListLongerThanTheRecord", Format::Binary7400,
       [](Top& top) {
         FindElement(top, {"Objects", "Model"})->record.propertyListLen = 0xFFFFFF00;
       }},
      {"PropertyListShorterThanItsProperties", Format::Binary7400,
       [](Top& top) {
         FindElement(top, {"Objects", "Model"})->record.propertyListLen = 3;
       }},
      {"StringLengthHuge", Format::Binary7400,
       [](Top& top) {
         FindElement(top, {"Objects", "Model"})->props[1].byteLength = 0xFFFFFFFF;
       }},
      {"StringLengthTwoGiB", Format::Binary7500,
       [](Top& top) {
         FindElement(top, {"Objects", "Model"})->props[1].byteLength = 0x80000000;
       }},
      {"UnknownTypeCode", Format::Binary7400,
       [](Top& top) {
         Prop unknown;
         unknown.type = 'X';
         unknown.bytes = "junk";
         FindElement(top, {"Objects", "Model"})->props.push_back(unknown);
       }},
      {"ZeroEndOffsetPropertiesPastTheParent", Format::Binary7500,
       [](Top& top) {
         Element* version = FindElement(top, {"Objects", "Model", "Version"});
         version->record.endOffset = 0;
         version->record.propertyListLen = 0xFFFFFF00;
       }},
      {"UnknownArrayEncoding", Format::Binary7400,
       [](Top& top) { ArrayOf(top, "Vertices").encoding = 2; }},
      {"CompressedGarbage", Format::Binary7400,
       [](Top& top) {
         Prop& prop = ArrayOf(top, "Vertices");
         prop.compress = true;
         prop.payload = std::string("\x78\x9c\xff\xff\xff\xff garbage", 14);
       }},
      {"CompressedStreamCutShort", Format::Binary7500,
       [](Top& top) {
         Prop& prop = ArrayOf(top, "PolygonVertexIndex");
         prop.compress = true;
         std::string full = ZlibOfZeros(prop.bytes.size());
         prop.payload = full.substr(0, full.size() / 2);
       }},
  };
  for (std::string array : {"Vertices", "PolygonVertexIndex"}) {
    for (std::uint32_t count : {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
      for (bool compress : {false, true}) {
        damages.push_back(
            {array + "Count" + std::to_string(count) + (compress ? "Compressed" : "Raw"),
             Format::Binary7400, arrayHeader(array, count, compress)});
      }
    }
    for (std::uint32_t byteLength : {0x80000000u, 0xFFFFFFFFu}) {
      damages.push_back({array + "ByteLength" + std::to_string(byteLength), Format::Binary7500,
                         arrayHeader(array, std::nullopt, false, byteLength)});
    }
    // The stream holds one element more, or one fewer, than the header says.
    damages.push_back({array + "InflatesToMore", Format::Binary7400, [array](Top& top) {
                         Prop& prop = ArrayOf(top, array);
                         prop.compress = true;
                         prop.count = static_cast<std::uint32_t>(prop.arraySize() - 1);
                       }});
    damages.push_back({array + "InflatesToLess", Format::Binary7400, [array](Top& top) {
                         Prop& prop = ArrayOf(top, array);
                         prop.compress = true;
                         prop.count = static_cast<std::uint32_t>(prop.arraySize() + 1);
                       }});
    // Raw data one element short of the count, with a matching byte length.
    damages.push_back({array + "RawShortOfItsCount", Format::Binary7500, [array](Top& top) {
                         Prop& prop = ArrayOf(top, array);
                         prop.compress = false;
                         prop.count = static_cast<std::uint32_t>(prop.arraySize() + 1);
                       }});
  }
  // Bombs: a few KiB of stream claiming gigabytes; a claim of 2^31 elements whose stream
  // inflates to far less.
  damages.push_back({"BombClaimsSixteenGiB", Format::Binary7400, [](Top& top) {
                       Prop& prop = ArrayOf(top, "Vertices");
                       prop.compress = true;
                       prop.count = 0x7FFFFFFF;
                       prop.payload = ZlibOfZeros(std::size_t(1) << 20);
                     }});
  damages.push_back({"BombInflatesFarLessThanItClaims", Format::Binary7500, [](Top& top) {
                       Prop& prop = ArrayOf(top, "PolygonVertexIndex");
                       prop.compress = true;
                       prop.count = 0x80000000;
                       prop.payload = ZlibOfZeros(std::size_t(64) << 20);
                     }});
  return damages;
}

TEST(FaultTest, StructuralDamageIsRefused) {
  TempDirectory directory;
  for (const Damage& damage : Damages()) {
    fbxtest::SceneOptions options;
    options.binary.compressAbove = fbxtest::BinaryOptions::kNeverCompress;
    std::vector<Element> top = fbxtest::SceneElements(SmallScene(), damage.format, options);
    damage.change(top);
    const std::string bytes =
        fbxtest::WriteBinary(top, fbxtest::FormatVersion(damage.format), options.binary);
    ExpectRefused(RunOnBytes(bytes, directory.path()), damage.name);
  }
}

// Record end offsets that point into the record itself: at its first byte, inside its
// header, inside its name and at the end of its properties when it has children.
TEST(FaultTest, RecordsEndingInsideThemselvesAreRefused) {
  TempDirectory directory;
  for (Format format : {Format::Binary7400, Format::Binary7500}) {
    fbxtest::SceneOptions options;
    std::vector<Element> top = fbxtest::SceneElements(SmallScene(), format, options);
    const std::string plain =
        fbxtest::WriteBinary(top, fbxtest::FormatVersion(format), options.binary);
    const std::size_t header = format == Format::Binary7400 ? 13 : 25;
    const std::size_t start = plain.find(std::string("\x07Objects")) - (header - 1);
    for (std::uint64_t end :
         {start, start + 4, start + header, start + header + 3, start + header + 8}) {
      std::vector<Element> damaged = top;
      FindElement(damaged, {"Objects"})->record.endOffset = end;
      ExpectRefused(
          RunOnBytes(fbxtest::WriteBinary(damaged, fbxtest::FormatVersion(format), options.binary),
                     directory.path()),
          "Objects ending at " + std::to_string(end) + " of " + std::to_string(start));
    }
  }
}

// Inputs the fuzzers found faults with, minimized: the fixed ones and, in open/, those
// still to fix.
TEST(FaultTest, FuzzRegressionsAreRefusedOrConvertWhole) {
  TempDirectory directory;
  const fs::path regressions = fs::path(KORVEX_FIXTURES_DIR) / ".." / ".." / "fuzz" / "regressions";
  for (const auto& entry : fs::recursive_directory_iterator(regressions)) {
    if (entry.path().extension() != ".fbx") continue;
    ExpectConvertedOrRefused(
        RunOnBytes(testsupport::ReadFileBytes(entry.path().string()), directory.path()),
        entry.path().filename().string());
  }
}

// korvex started by the shell as `prefix korvex argument` in `directory`, under a limit
// ("ulimit -v N && exec") or a timeout ("exec timeout ..."). The run's file is `output` there.
faulttest::Run RunFromShell(const std::string& prefix, const std::string& argument,
                            const std::string& directory, const std::string& output) {
  const testsupport::ProgramResult result = testsupport::RunProgram(
      "/bin/sh", {"-c", prefix + " \"$0\" \"$@\"", faulttest::kProgram, argument}, directory);
  faulttest::Run run{result.output, result.exitStatus,
                     testsupport::FileExists(directory + "/" + output), "", result.peakRssKiB};
  if (run.wroteFile) run.landShape = testsupport::ReadFileBytes(directory + "/" + output);
  return run;
}

// A dropped device or pipe that never ends must be refused, not read until memory runs out.
// The run is capped at 1 GB of address space, so a reader that does read on stops at the cap
// instead of at the machine's memory.
TEST(FaultTest, ADeviceThatNeverEndsIsRefusedWithoutReadingItAll) {
  if (faulttest::kSanitized) GTEST_SKIP() << "an address-space cap stops the sanitizer itself";
  TempDirectory directory;
  const faulttest::Run run =
      RunFromShell("ulimit -v 1000000 && exec", "/dev/zero", directory.path(), "zero.landshape");
  ExpectRefused(run, "/dev/zero");
  EXPECT_LT(run.peakRssKiB, 64 * 1024);
}

// A named pipe is refused at once: opening one to read waits for a writer, so a reader
// that opens before it checks never returns. `timeout` ends such a run, which then fails
// on its exit status.
TEST(FaultTest, ANamedPipeIsRefusedAtOnce) {
  TempDirectory directory;
  ASSERT_EQ(mkfifo((directory.path() + "/p.fbx").c_str(), 0600), 0);
  const faulttest::Run run =
      RunFromShell("exec timeout -s KILL 60", "p.fbx", directory.path(), "p.landshape");
  ExpectRefused(run, "named pipe");
  EXPECT_NE(run.output.find("Error returned: Cannot open the file: it is not a regular file\n\n"),
            std::string::npos)
      << run.output;
}

// ---------------------------------------------------------------------------------------------
// Big and deep documents, written straight as text or bytes.

// A 7.4 ASCII document: Null models 1..count, model i connected under parentOf(i) (0 is the
// scene root). With `attributes`, every model gets a Null node attribute of its own.
std::string AsciiModels(std::int64_t count,
                        const std::function<std::int64_t(std::int64_t)>& parentOf,
                        bool attributes) {
  std::string text =
      "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: "
      "7400\n}\n"
      "Objects:  {\n";
  for (std::int64_t id = 1; id <= count; ++id) {
    const std::string name = std::to_string(id);
    text += "\tModel: " + name + ", \"Model::M" + name + "\", \"Null\" {\n\t}\n";
    if (attributes)
      text += "\tNodeAttribute: " + std::to_string(count + id) +
              ", \"NodeAttribute::\", \"Null\" {\n\t}\n";
  }
  text += "}\nConnections:  {\n";
  for (std::int64_t id = 1; id <= count; ++id) {
    if (attributes)
      text += "\tC: \"OO\"," + std::to_string(count + id) + "," + std::to_string(id) + "\n";
    text += "\tC: \"OO\"," + std::to_string(id) + "," + std::to_string(parentOf(id)) + "\n";
  }
  return text + "}\n";
}

TEST(FaultTest, AChainOfAHundredThousandModelsConverts) {
  constexpr std::int32_t kDepth = 100'000;
  TempDirectory directory;
  faulttest::Run run = RunOnBytes(AsciiModels(
                                      kDepth, [](std::int64_t id) { return id - 1; }, true),
                                  directory.path());
  ASSERT_TRUE(run.wroteFile) << run.output.substr(0, 300);
  EXPECT_EQ(run.exitStatus, 0);
  ASSERT_EQ(ExpectWholeLandShape(run.landShape), kDepth);
  // Each record's first child is the next record; none has a sibling.
  for (std::int32_t k = 0; k < kDepth; k += 997) {
    const std::size_t at = 14 + 84 * std::size_t(k);
    EXPECT_EQ(faulttest::ReadInt32(run.landShape, at + 36), -1);
    EXPECT_EQ(faulttest::ReadInt32(run.landShape, at + 40), k + 1 < kDepth ? k + 1 : -1);
    const std::string name = std::string("M") + std::to_string(k + 1);
    EXPECT_EQ(run.landShape.substr(at + 4, 32).c_str(), name);
  }
}

// A run reserves the stack its scene needs, not more, so that it works where the address
// space is small: a build container's limit, or a machine with little memory. Under such
// a limit the usage message, a small scene and a 100,000-level chain all come out whole.
TEST(FaultTest, SmallAndDeepScenesRunWithinASmallAddressSpace) {
  if (faulttest::kSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
  const std::string limit = "ulimit -v 400000 && exec";
  TempDirectory directory;
  const testsupport::ProgramResult usage = testsupport::RunProgram(
      "/bin/sh", {"-c", limit + " \"$0\"", faulttest::kProgram}, directory.path());
  EXPECT_EQ(usage.output, korvex::messages::kUsage);

  const std::pair<const char*, std::string> scenes[] = {
      {"small", fbxtest::WriteScene(SmallScene(), Format::Binary7400)},
      {"deep", AsciiModels(
                   100'000, [](std::int64_t id) { return id - 1; }, true)},
  };
  for (const auto& [name, bytes] : scenes) {
    SCOPED_TRACE(name);
    testsupport::WriteFileBytes(directory.path() + "/in.fbx", bytes);
    const faulttest::Run run = RunFromShell(limit, "in.fbx", directory.path(), "in.landshape");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.exitStatus, 0);
    ExpectWholeLandShape(run.landShape);
  }
}

TEST(FaultTest, AMillionSiblingsConvert) {
  constexpr std::int32_t kSiblings = 1'000'000;
  TempDirectory directory;
  // One exported parent; a million models below it without attributes, so not exported
  // themselves but walked, stored and counted all the same.
  std::string text = AsciiModels(
      kSiblings + 1, [](std::int64_t id) { return id == 1 ? 0 : 1; }, false);
  text.insert(text.find("}\nConnections:"),
              "\tNodeAttribute: 9000000, \"NodeAttribute::\", \"Null\" {\n\t}\n");
  text.insert(text.rfind("}\n"), "\tC: \"OO\",9000000,1\n");
  faulttest::Run run = RunOnBytes(text, directory.path());
  ASSERT_TRUE(run.wroteFile) << run.output.substr(0, 300);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(ExpectWholeLandShape(run.landShape), 1);
  EXPECT_EQ(run.landShape.substr(18, 32).c_str(), std::string("M1"));
}

// A million nested records (binary 7.4) or blocks (ASCII), each element named "a".
TEST(FaultTest, AMillionNestedLevelsAreRefused) {
  constexpr std::size_t kDepth = 1'000'000;
  std::string ascii =
      "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\nObjects:  {\n";
  for (std::size_t i = 0; i < kDepth; ++i) ascii += "a: {";
  ascii += std::string(kDepth, '}') + "}\n";
  std::string binary("Kaydara FBX Binary  \0\x1A\0\xE8\x1C\0\0", 27);
  const std::size_t record = 13 + 1 + 1, null = 13;
  const std::size_t end = 27 + kDepth * (record + null);
  for (std::size_t i = 0; i < kDepth; ++i) {
    const std::uint32_t fields[3] = {static_cast<std::uint32_t>(end - i * null), 0, 0};
    binary.append(reinterpret_cast<const char*>(fields), sizeof fields);
    binary +=
        "\x01"
        "a";
  }
  binary.append(kDepth * null + null, '\0');
  TempDirectory directory;
  ExpectRefused(RunOnBytes(ascii, directory.path()), "ASCII");
  ExpectRefused(RunOnBytes(binary, directory.path()), "binary");
}

// Parent links that go round: whatever the reader makes of them, the run ends.
TEST(FaultTest, ConnectionCyclesEndTheRun) {
  using ParentOf = std::function<std::int64_t(std::int64_t)>;
  const std::pair<const char*, ParentOf> cycles[] = {
      {"model under itself", [](std::int64_t) { return 1; }},
      {"two models under each other", [](std::int64_t id) { return 3 - id; }},
      {"a ring of three", [](std::int64_t id) { return id % 3 + 1; }},
      {"a ring hanging below a rooted model",
       [](std::int64_t id) { return id == 1   ? 0
                                    : id == 2 ? 3
                                              : 2; }},
  };
  TempDirectory directory;
  for (const auto& [name, parentOf] : cycles) {
    for (bool attributes : {false, true}) {
      std::string text = AsciiModels(3, parentOf, attributes);
      // The same again with the ring also reaching the root through model 1.
      std::string rooted = text;
      rooted.insert(rooted.rfind("}\n"), "\tC: \"OO\",1,0\n");
      ExpectConvertedOrRefused(RunOnBytes(text, directory.path()), name);
      ExpectConvertedOrRefused(RunOnBytes(rooted, directory.path()),
                               std::string(name) + ", rooted");
    }
  }
}

// NUL bytes in object names, class names, property names and strings, in both encodings.
TEST(FaultTest, NulBytesInNamesAndStrings) {
  struct Case {
    std::string name;
    std::string modelName;     // the whole binary name property, class included
    std::string propertyName;  // the first string of the Lcl Translation P entry
  };
  const std::string nul(1, '\0');
  const std::vector<Case> cases = {
      {"NulInsideTheName", "Ab" + nul + "cd" + nul + "\x01Model", "Lcl Translation"},
      {"OnlyNuls", nul + nul + nul + "\x01Model", "Lcl Translation"},
      {"NoClassSeparator", "Abc" + nul, "Lcl Translation"},
      {"NulInTheClass", "Abc" + nul + "\x01Mo" + nul + "del", "Lcl Translation"},
      {"NulInThePropertyName", "Abc" + nul + "\x01Model", "Lcl" + nul + "Translation"},
      {"LongNameWithNulAfter31Bytes", std::string(40, 'n') + nul + "x" + nul + "\x01Model",
       "Lcl Translation"},
  };
  TempDirectory directory;
  for (const Case& c : cases) {
    fbxtest::SceneDescription scene = SmallScene();
    scene.roots[0].translation = {{1, 2, 3}};
    std::vector<Element> top = fbxtest::SceneElements(scene, Format::Binary7400);
    Element* model = FindElement(top, {"Objects", "Model"});
    model->props[1].bytes = c.modelName;
    for (Element& p : FindElement(model->children, {"Properties70"})->children) {
      if (p.props[0].bytes == "Lcl Translation") p.props[0].bytes = c.propertyName;
    }
    ExpectConvertedOrRefused(RunOnBytes(fbxtest::WriteBinary(top, 7400), directory.path()),
                             "binary " + c.name);
  }
  // ASCII: raw NUL bytes inside quoted strings and as stray bytes between tokens.
  std::string text = fbxtest::WriteScene(SmallScene(), Format::Ascii7400);
  for (const std::string& needle :
       {std::string("Model::Parent"), std::string("Lcl Rotation"), std::string("Null\"")}) {
    std::string changed = text;
    changed.insert(changed.find(needle) + 3, nul);
    ExpectConvertedOrRefused(RunOnBytes(changed, directory.path()), "ASCII NUL in " + needle);
  }
  std::string stray = text;
  stray.insert(stray.find("Objects:"), nul);
  ExpectConvertedOrRefused(RunOnBytes(stray, directory.path()), "ASCII stray NUL");
}

}  // namespace
