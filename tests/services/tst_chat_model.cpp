/*
 * Checks that readChatModel turns GLB bytes into centred, unit-sized vertices and a triangle index
 * list, and throws FormatError for input it does not take. The helpers start from a small
 * well-formed mesh and change its JSON, its BIN data or the container header, so that a failing
 * row points at one rule. Refused and accepted rows sit on both sides of the same limits, such as
 * 30000 and 30001 vertices. The last test gives the same bytes to Assimp and compares the two
 * results after normalising Assimp's positions.
 */
#include "core/format_error.h"
#include "services/chat_model.h"
#include "support/glb_fixture.h"
#include "support/test_main/test_main.h"

#include <QDir>
#include <QTemporaryFile>
#include <QTest>

#include <assimp/Importer.hpp>
#include <assimp/mesh.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace plimor;
using namespace glb_fixture;
using namespace Qt::StringLiterals;

namespace {

using Patch = void (*)(JsonMap &document, QByteArray &bin);

// The patch runs between building the parts and packing them, so glbOf wraps the parts as edited.
// Patch is a plain function pointer, so the lambdas passed in cannot capture anything.
QByteArray patched(const Mesh &mesh, Patch patch)
{
    JsonMap document = documentOf(mesh);
    QByteArray bin = binOf(mesh);
    patch(document, bin);
    return glbOf(document, bin);
}

// Writes four little-endian bytes, so offset + 4 must lie within the array. In a GLB, offset 4
// holds the version, 8 the total length and 12 the JSON length. data() detaches a shared
// QByteArray, so changing a copy of `good` leaves `good` as it was.
void setWord(QByteArray &bytes, qsizetype offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// A square grid of `side` × `side` vertices in two triangles a cell,
// bent so that no two coordinates repeat a pattern.
Mesh grid(int side, int indexType)
{
    Mesh mesh;
    mesh.indexType = indexType;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            mesh.positions << float(c * 0.5) << float(std::sin(r * 0.3 + c * 0.7)) << float(r * -1.25);
    for (int r = 0; r + 1 < side; ++r)
        for (int c = 0; c + 1 < side; ++c) {
            // a and b are neighbours in one row, d and e lie below them. With side 3 the first
            // cell has a = 0, b = 1, d = 3, e = 4 and gives the triangles 0 1 3 and 1 4 3. The
            // largest index, side × side - 1, has to fit indexType, so a grid with byte indices
            // can be at most 16 wide.
            const quint32 a = quint32(r * side + c), b = a + 1, d = a + quint32(side), e = d + 1;
            mesh.indices << a << b << d << b << e << d;
        }
    return mesh;
}

// The indices name just the first three vertices, so they stay valid at a count that is no
// multiple of 3, such as 30001, and the vertex limit is tested by itself. The count must be at
// least 3.
Mesh withVertexCount(qsizetype count)
{
    Mesh mesh{{}, {0, 1, 2}, 5125};
    for (qsizetype i = 0; i < count; ++i)
        mesh.positions << float(i % 7) << float(i % 5) << float(i % 3);
    return mesh;
}

// The positions laid out `stride` bytes apart in their view.
QByteArray stridedGlb(int stride)
{
    const Mesh mesh = triangle(0);
    QByteArray bin;
    for (int v = 0; v < 3; ++v) {
        bin.append(binOf(Mesh{mesh.positions.mid(v * 3, 3), {}, 0}));
        // Four 0x7f bytes read as a float are about 3.4e38, so a reader that ignored the stride
        // would get a wildly different box, not a near miss. The stride has to be at least 12, the
        // size of one position.
        bin.append(QByteArray(stride - 12, '\x7f'));
    }
    // Chunk lengths are multiples of four: stride 253 gives 759 bytes and one zero of padding,
    // stride 252 gives 756 and none. The view's length below leaves the padding out, the buffer's
    // takes it in.
    while (bin.size() % 4 != 0)
        bin.append('\0');
    JsonMap document = documentOf(mesh);
    viewOf(document, 0).insert(u"byteStride"_s, stride);
    viewOf(document, 0).insert(u"byteLength"_s, stride * 3);
    document.value(u"buffers").toList().at(0).toMap().insert(u"byteLength"_s, bin.size());
    return glbOf(document, bin);
}

// A failed QCOMPARE returns from this helper alone: the test counts as failed, but the caller goes
// on. Comparing the sizes first keeps at(i) within both lists.
void compareVertices(const ChatModel &model, const QList<ChatModelVertex> &expected)
{
    QCOMPARE(model.vertices.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QCOMPARE(model.vertices.at(i).x, expected.at(i).x);
        QCOMPARE(model.vertices.at(i).y, expected.at(i).y);
        QCOMPARE(model.vertices.at(i).z, expected.at(i).z);
    }
}

// The other reader's positions, centred and scaled as ours are.
QList<ChatModelVertex> normalised(const aiMesh *mesh)
{
    QList<ChatModelVertex> vertices;
    for (unsigned i = 0; i < mesh->mNumVertices; ++i)
        vertices.append({mesh->mVertices[i].x, mesh->mVertices[i].y, mesh->mVertices[i].z});
    // first() needs at least one vertex. Starting from a real vertex rather than from zero keeps
    // the origin out of the box.
    ChatModelVertex low = vertices.first(), high = low;
    for (const ChatModelVertex &v : std::as_const(vertices)) {
        low = {std::min(low.x, v.x), std::min(low.y, v.y), std::min(low.z, v.z)};
        high = {std::max(high.x, v.x), std::max(high.y, v.y), std::max(high.z, v.z)};
    }
    // The longest side divides all three axes, so proportions are kept and that side runs from
    // -0.5 to 0.5. Points that all coincide would make this 0, so the mesh must have some size.
    const double extent = std::max({high.x - low.x, high.y - low.y, high.z - low.z});
    for (ChatModelVertex &v : vertices)
        v = {(v.x - (low.x + high.x) / 2) / extent, (v.y - (low.y + high.y) / 2) / extent,
             (v.z - (low.z + high.z) / 2) / extent};
    return vertices;
}

} // namespace

class ChatModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a test with the slot of the same name plus _data, and QFETCH looks columns up
    // by name, so both halves must be renamed together.
    void refuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = glbOf(triangle());

        QByteArray longer = good, shorter = good;
        setWord(longer, 8, quint32(good.size() + 1));
        setWord(shorter, 8, quint32(good.size() - 1));
        QTest::newRow("length one past the file") << longer;
        QTest::newRow("length one short of the file") << shorter;
        // The size 12 is spelled out because the literal contains zero bytes, where a C string
        // would end. It forms a whole chunk: length 4, tag XTRA, payload abcd. The total length is
        // then raised to match, which leaves the extra chunk as the one thing to refuse.
        QByteArray trailingChunk = good + QByteArray("\4\0\0\0XTRAabcd", 12);
        setWord(trailingChunk, 8, quint32(trailingChunk.size()));
        QTest::newRow("a chunk after the BIN chunk") << trailingChunk;
        QByteArray trailingBytes = good + QByteArray(4, '\0');
        setWord(trailingBytes, 8, quint32(trailingBytes.size()));
        QTest::newRow("bytes after the BIN chunk") << trailingBytes;
        // The 12-byte header and two chunk headers of 8 bytes make 28, so 27 is one short of the
        // smallest container with both chunks.
        QTest::newRow("shorter than a header") << good.first(27);
        QByteArray version = good;
        setWord(version, 4, 1);
        QTest::newRow("container version 1") << version;
        QByteArray binTag = good;
        // JSON data starts at byte 20, so the BIN chunk's length field is at 20 + JSON length and
        // its tag at 24 + JSON length. Adding 3 reaches the zero that ends the tag.
        binTag[24 + qsizetype(qFromLittleEndian<quint32>(good.constData() + 12)) + 3] = 'X';
        QTest::newRow("BIN tag without its zero") << binTag;
        QTest::newRow("JSON not a multiple of four")
            << glbOf(encodeJson(documentOf(triangle())) + "  ", binOf(triangle()), false);
        QByteArray oversized = encodeJson(documentOf(triangle()));
        // 524292 is the next multiple of four after 524288, and trailing spaces are valid JSON, so
        // neither alignment nor syntax is a reason to refuse it.
        oversized.append(QByteArray(524292 - oversized.size(), ' '));
        QTest::newRow("JSON past 524288 bytes") << glbOf(oversized, binOf(triangle()));
        QByteArray jsonLengthPastFile = good;
        // A multiple of four, so alignment does not give it away; taken as a signed 32-bit number
        // it would be -4 and could slip under an upper bound.
        setWord(jsonLengthPastFile, 12, 0xFFFFFFFC);
        QTest::newRow("JSON length past the file") << jsonLengthPastFile;
        QTest::newRow("JSON that is no JSON") << glbOf(QByteArray("{nope"), binOf(triangle()));
        QTest::newRow("JSON of another kind") << glbOf(QByteArray("[1, 2]"), binOf(triangle()));

        const Mesh t = triangle();
        QTest::newRow("version 2.1") << patched(
            t, [](JsonMap &d, QByteArray &) { d.value(u"asset").toMap().insert(u"version"_s, u"2.1"_s); });
        QTest::newRow("version as a number")
            << patched(t, [](JsonMap &d, QByteArray &) { d.value(u"asset").toMap().insert(u"version"_s, 2.0); });
        QTest::newRow("external buffer") << patched(t, [](JsonMap &d, QByteArray &) {
            d.value(u"buffers").toList().at(0).toMap().insert(u"uri"_s, u"model.bin"_s);
        });
        QTest::newRow("two buffers") << patched(t, [](JsonMap &d, QByteArray &) {
            d.value(u"buffers").toList().append(JsonMap{{u"byteLength"_s, 4}});
        });
        QTest::newRow("only a line primitive")
            << patched(t, [](JsonMap &d, QByteArray &) { primitiveOf(d).insert(u"mode"_s, 1); });
        QTest::newRow("no meshes") << patched(t, [](JsonMap &d, QByteArray &) { d.remove(u"meshes"); });
        QTest::newRow("sparse positions") << patched(t, [](JsonMap &d, QByteArray &) {
            accessorOf(d, 0).insert(u"sparse"_s, JsonMap{{u"count"_s, 1}});
        });
        QTest::newRow("positions not 32-bit floats")
            << patched(t, [](JsonMap &d, QByteArray &) { accessorOf(d, 0).insert(u"componentType"_s, 5125); });
        QTest::newRow("positions not VEC3")
            << patched(t, [](JsonMap &d, QByteArray &) { accessorOf(d, 0).insert(u"type"_s, u"VEC4"_s); });
        // 3.0 equals the true count, so what is refused is the way the number is written, not its
        // value.
        QTest::newRow("count written as a fraction")
            << patched(t, [](JsonMap &d, QByteArray &) { accessorOf(d, 0).insert(u"count"_s, 3.0); });
        QTest::newRow("count 0") << patched(t,
                                            [](JsonMap &d, QByteArray &) { accessorOf(d, 0).insert(u"count"_s, 0); });
        QTest::newRow("view of another buffer")
            << patched(t, [](JsonMap &d, QByteArray &) { viewOf(d, 0).insert(u"buffer"_s, 1); });
        QTest::newRow("view past the BIN chunk")
            << patched(t, [](JsonMap &d, QByteArray &) { viewOf(d, 1).insert(u"byteLength"_s, 16); });
        // Three positions of 12 bytes need 36, so this view is one byte short.
        QTest::newRow("accessor past its view")
            << patched(t, [](JsonMap &d, QByteArray &) { viewOf(d, 0).insert(u"byteLength"_s, 35); });
        // Sums of these would wrap a 64-bit integer back into range.
        QTest::newRow("huge accessor offset") << patched(t, [](JsonMap &d, QByteArray &) {
            accessorOf(d, 0).insert(u"byteOffset"_s, std::numeric_limits<qint64>::max());
        });
        QTest::newRow("huge view offset") << patched(t, [](JsonMap &d, QByteArray &) {
            viewOf(d, 0).insert(u"byteOffset"_s, std::numeric_limits<qint64>::max());
        });
        QTest::newRow("negative view offset")
            << patched(t, [](JsonMap &d, QByteArray &) { viewOf(d, 1).insert(u"byteOffset"_s, -4); });
        QTest::newRow("stride 253") << stridedGlb(253);
        QTest::newRow("stride shorter than an element")
            << patched(t, [](JsonMap &d, QByteArray &) { viewOf(d, 0).insert(u"byteStride"_s, 8); });
        QTest::newRow("30001 vertices") << glbOf(withVertexCount(30001));
        QTest::newRow("index past the vertices") << glbOf(Mesh{triangle().positions, {0, 1, 3}, 5125});
        QTest::newRow("index count not a multiple of 3") << glbOf(Mesh{triangle().positions, {0, 1, 2, 0}, 5123});
        QTest::newRow("vertex count not a multiple of 3 without indices")
            << glbOf(Mesh{triangle().positions + QList<float>{1, 1, 1}, {}, 0});
        QTest::newRow("indices of signed shorts")
            << patched(t, [](JsonMap &d, QByteArray &) { accessorOf(d, 1).insert(u"componentType"_s, 5122); });
        QTest::newRow("indices not SCALAR")
            << patched(t, [](JsonMap &d, QByteArray &) { accessorOf(d, 1).insert(u"type"_s, u"VEC3"_s); });
        QTest::newRow("indices accessor missing")
            << patched(t, [](JsonMap &d, QByteArray &) { primitiveOf(d).insert(u"indices"_s, 5); });
        // The box has size 0 here, and scaling to unit size would divide by it.
        QTest::newRow("all points equal") << glbOf(Mesh{{1, 2, 3, 1, 2, 3, 1, 2, 3}, {}, 0});
        QTest::newRow("NaN position") << glbOf(
            Mesh{{0, 0, 0, 1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 1}, {}, 0});
        QTest::newRow("infinite position")
            << glbOf(Mesh{{0, 0, 0, 1, 0, 0, 0, -std::numeric_limits<float>::infinity(), 1}, {}, 0});
    }

    void refuses()
    {
        QFETCH(QByteArray, bytes);
        // Another exception type is not caught and would fail the row. The message has to be the
        // same whichever rule was broken.
        try {
            readChatModel(bytes);
            QFAIL("the file was read");
        } catch (const FormatError &error) {
            QCOMPARE(error.message(), u"Unsupported GLB preview"_s);
        }
    }

    void acceptsAtTheLimits_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("vertices");
        QTest::newRow("30000 vertices") << glbOf(withVertexCount(30000)) << 30000;
        QTest::newRow("stride 252") << stridedGlb(252) << 3;
        QByteArray json = encodeJson(documentOf(triangle()));
        json.append(QByteArray(524288 - json.size(), ' '));
        QTest::newRow("JSON of 524288 bytes") << glbOf(json, binOf(triangle())) << 3;
        // One axis with some extent is enough: z is flat at 5 here and the largest side is 3,
        // while in the next row x alone varies, by 2.
        QTest::newRow("all vertices in one plane") << glbOf(Mesh{{0, 0, 5, 2, 0, 5, 0, 3, 5}, {}, 0}) << 3;
        QTest::newRow("all vertices on one line") << glbOf(Mesh{{0, 0, 0, 1, 0, 0, 2, 0, 0}, {}, 0}) << 3;
    }

    void acceptsAtTheLimits()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, vertices);
        QCOMPARE(readChatModel(bytes).vertices.size(), vertices);
    }

    void centresAndScalesToUnitSize()
    {
        // Box x 1..3, y 2..6, z 3..4: centre (2, 4, 3.5), largest side 4.
        const ChatModel model = readChatModel(glbOf(Mesh{{1, 2, 3, 3, 2, 3, 1, 6, 4}, {}, 0}));
        // The first vertex works out as (1 - 2) / 4 = -0.25, (2 - 4) / 4 = -0.5 and (3 - 3.5) / 4
        // = -0.125. The mesh has no indices, so the reader must supply 0, 1, 2 itself.
        compareVertices(model, {{-0.25, -0.5, -0.125}, {0.25, -0.5, -0.125}, {-0.25, 0.5, 0.125}});
        QCOMPARE(model.indices, (QList<quint32>{0, 1, 2}));
    }

    void skipsPrimitivesThatAreNotTriangles()
    {
        // The line primitive lists its indices backwards; the triangle
        // primitive after it has none, so its vertices come in order.
        const QByteArray bytes = patched(Mesh{triangle().positions, {2, 1, 0}, 5125}, [](JsonMap &d, QByteArray &) {
            JsonMap lines = primitiveOf(d);
            lines.insert(u"mode"_s, 1);
            d.value(u"meshes")
                .toList()
                .at(0)
                .toMap()
                .value(u"primitives")
                .toList()
                .append(JsonMap{{u"attributes"_s, JsonMap{{u"POSITION"_s, 0}}}});
            // The second mesh names accessor 5, which the document does not have. Resolving it
            // would fail, so the test also shows that this mesh is left alone.
            d.value(u"meshes").toList().append(
                JsonMap{{u"primitives"_s, JsonList{JsonMap{{u"attributes"_s, JsonMap{{u"POSITION"_s, 5}}}}}}});
        });
        QCOMPARE(readChatModel(bytes).indices, (QList<quint32>{0, 1, 2}));
    }

    void readsIndicesOfEachWidth_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("unsigned byte") << 5121;
        QTest::newRow("unsigned short") << 5123;
        QTest::newRow("unsigned int") << 5125;
    }

    void readsIndicesOfEachWidth()
    {
        QFETCH(int, type);
        // No stride on the view: the indices lie one width apart.
        const Mesh square{{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 2, 1, 3}, type};
        // The order 0 1 2 2 1 3 differs from the counting order given to meshes without indices,
        // so ignoring the accessor cannot pass.
        QVERIFY(!viewOf(documentOf(square), 1).contains(u"byteStride"));
        QCOMPARE(readChatModel(glbOf(square)).indices, square.indices);
    }

    void agreesWithAnIndependentReader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // 20 × 20 = 400 vertices are too many for byte indices; the 9 × 9 = 81 of the next row
        // fit.
        QTest::newRow("grid, short indices") << glbOf(grid(20, 5123));
        QTest::newRow("grid, byte indices") << glbOf(grid(9, 5121));
        QTest::newRow("grid, int indices") << glbOf(grid(5, 5125));
        QTest::newRow("triangle without indices") << glbOf(triangle(0));
        QTest::newRow("strided positions") << stridedGlb(40);
    }

    void agreesWithAnIndependentReader()
    {
        QFETCH(QByteArray, bytes);
        const ChatModel model = readChatModel(bytes);

        // Assimp reads from a path and goes by the extension, hence .glb after the random part.
        // close() flushes the bytes before Assimp opens the file, which stays on disk until `file`
        // is destroyed.
        QTemporaryFile file(QDir::tempPath() + u"/plimor-model-XXXXXX.glb"_s);
        QVERIFY(file.open());
        file.write(bytes);
        file.close();
        Assimp::Importer importer;
        // Flags 0 ask for no post-processing, so vertices are not joined or reordered and the
        // lists can be compared entry by entry. The importer owns the scene and must outlive
        // `mesh`.
        const aiScene *scene = importer.ReadFile(file.fileName().toStdString(), 0);
        QVERIFY2(scene && scene->mNumMeshes > 0, importer.GetErrorString());
        const aiMesh *mesh = scene->mMeshes[0];

        QCOMPARE(model.vertices.size(), qsizetype(mesh->mNumVertices));
        compareVertices(model, normalised(mesh));
        QCOMPARE(model.indices.size(), qsizetype(mesh->mNumFaces) * 3);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            QCOMPARE(mesh->mFaces[f].mNumIndices, 3u);
            for (unsigned k = 0; k < 3; ++k)
                QCOMPARE(model.indices.at(f * 3 + k), mesh->mFaces[f].mIndices[k]);
        }
    }
};

PLIMOR_TEST_GUILESS_MAIN(ChatModelTest)
#include "tst_chat_model.moc"
