#pragma once

// Binary glTF files written in the test: a mesh's positions and indices in
// one BIN chunk, described by a document that a test may break before the
// file is put together.

#include "core/json/json.h"

#include <QByteArray>
#include <QList>
#include <QtEndian>

#include <cstring>

namespace glb_fixture {

using namespace plimor;
using namespace Qt::StringLiterals;

struct Mesh {
    QList<float> positions; // x, y, z per vertex
    QList<quint32> indices;
    // 0 for a primitive without indices, else 5121, 5123 or 5125.
    int indexType = 0;
};

inline qsizetype indexWidth(int type)
{
    return type == 5121 ? 1 : type == 5123 ? 2 : 4;
}

inline void appendWord(QByteArray &bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

inline QByteArray binOf(const Mesh &mesh)
{
    QByteArray bin;
    for (const float value : mesh.positions) {
        char raw[4];
        qToLittleEndian(value, raw);
        bin.append(raw, 4);
    }
    if (mesh.indexType != 0) {
        const qsizetype width = indexWidth(mesh.indexType);
        for (const quint32 index : mesh.indices) {
            char raw[4];
            qToLittleEndian(index, raw);
            bin.append(raw, width);
        }
    }
    while (bin.size() % 4 != 0)
        bin.append('\0');
    return bin;
}

// Accessor 0 holds the positions over view 0; accessor 1 and view 1 the
// indices, when the mesh has them.
inline JsonMap documentOf(const Mesh &mesh)
{
    const qsizetype positionBytes = mesh.positions.size() * 4;
    const qsizetype binBytes = binOf(mesh).size();
    JsonList views{JsonMap{{u"buffer"_s, 0}, {u"byteOffset"_s, 0}, {u"byteLength"_s, positionBytes}}};
    JsonList accessors{JsonMap{{u"bufferView"_s, 0},
                               {u"componentType"_s, 5126},
                               {u"count"_s, mesh.positions.size() / 3},
                               {u"type"_s, u"VEC3"_s}}};
    JsonMap primitive{{u"attributes"_s, JsonMap{{u"POSITION"_s, 0}}}, {u"mode"_s, 4}};
    if (mesh.indexType != 0) {
        views.append(JsonMap{{u"buffer"_s, 0},
                             {u"byteOffset"_s, positionBytes},
                             {u"byteLength"_s, mesh.indices.size() * indexWidth(mesh.indexType)}});
        accessors.append(JsonMap{{u"bufferView"_s, 1},
                                 {u"componentType"_s, mesh.indexType},
                                 {u"count"_s, mesh.indices.size()},
                                 {u"type"_s, u"SCALAR"_s}});
        primitive.insert(u"indices"_s, 1);
    }
    return JsonMap{{u"asset"_s, JsonMap{{u"version"_s, u"2.0"_s}}},
                   {u"buffers"_s, JsonList{JsonMap{{u"byteLength"_s, binBytes}}}},
                   {u"bufferViews"_s, views},
                   {u"accessors"_s, accessors},
                   {u"meshes"_s, JsonList{JsonMap{{u"primitives"_s, JsonList{primitive}}}}},
                   {u"nodes"_s, JsonList{JsonMap{{u"mesh"_s, 0}}}},
                   {u"scenes"_s, JsonList{JsonMap{{u"nodes"_s, JsonList{0}}}}},
                   {u"scene"_s, 0}};
}

// The file of a JSON chunk and a BIN chunk, the JSON padded with blanks to a
// multiple of four bytes unless `pad` is off.
inline QByteArray glbOf(const QByteArray &json, const QByteArray &bin, bool pad = true)
{
    QByteArray text = json;
    while (pad && text.size() % 4 != 0)
        text.append(' ');
    QByteArray file("glTF");
    appendWord(file, 2);
    appendWord(file, quint32(28 + text.size() + bin.size()));
    appendWord(file, quint32(text.size()));
    file.append("JSON");
    file.append(text);
    appendWord(file, quint32(bin.size()));
    file.append("BIN", 4);
    file.append(bin);
    return file;
}

inline QByteArray glbOf(const JsonMap &document, const QByteArray &bin)
{
    return glbOf(encodeJson(document), bin);
}

inline QByteArray glbOf(const Mesh &mesh)
{
    return glbOf(documentOf(mesh), binOf(mesh));
}

// Entries of the document, shared with it: changing them changes it.
inline JsonMap accessorOf(const JsonMap &document, qsizetype index)
{
    return document.value(u"accessors").toList().at(index).toMap();
}
inline JsonMap viewOf(const JsonMap &document, qsizetype index)
{
    return document.value(u"bufferViews").toList().at(index).toMap();
}
inline JsonMap primitiveOf(const JsonMap &document, qsizetype index = 0)
{
    return document.value(u"meshes").toList().at(0).toMap().value(u"primitives").toList().at(index).toMap();
}

// A triangle and its three indices.
inline Mesh triangle(int indexType = 5125)
{
    return Mesh{{0, 0, 0, 1, 0, 0, 0, 1, 1}, {0, 1, 2}, indexType};
}

} // namespace glb_fixture
