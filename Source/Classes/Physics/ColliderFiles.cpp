// Collider files: the binary "PHY" form (read only) and the collider
// document, JSON text optionally followed by a zero byte and a data block.
//
// Both readers treat the file as hostile: every count and offset is checked
// against the bytes the stream still holds before a loop, a seek or an
// allocation depends on it, so a damaged file fails with one message
// instead of a crash, a stream error or a huge allocation.

#include "Physics/Collider.h"

#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Stream.h"

namespace Veltrane
{
    namespace ColliderFilesDetail
    {
        // Gives the bytes between the stream's position and its end. The comparison comes first
        // because the subtraction is unsigned: a position past the end would otherwise wrap to a
        // huge number, and the checks built on this would pass.
        uint64_t Left(Stream& stream)
        {
            const uint64_t size = stream.GetSize(), at = stream.GetPosition();
            return at < size ? size - at : 0;
        }

        // Reads through a stream without ever running past its end: a read
        // that does not fit fails the whole reader and gives zero.
        class Reader
        {
        public:
            // Keeps a reference, so the stream must outlive the reader. Reads move the stream's
            // own position, which is why a Seek made before the reader is built decides where it
            // starts.
            explicit Reader(Stream& stream) : stream(stream) {}

            // Once false it stays false, since nothing sets it back. Callers can therefore read
            // several values in a row and test it once at the end.
            bool ok = true;

            // Checks without consuming anything. After one failure it refuses even zero bytes, so
            // no later read touches the stream.
            bool Fits(uint64_t bytes)
            {
                if (ok && bytes <= Left(stream)) return true;
                ok = false;
                return false;
            }
            // A count whose items take at least itemsize bytes each; negative
            // counts and counts the stream cannot hold fail.
            bool Count(int32_t count, uint64_t itemsize)
            {
                // The sign test has to precede the cast below, where -1 would turn into a number
                // near 2^64. The product cannot overflow for the item sizes used here: at most
                // 2^31 items of 12 bytes.
                if (count < 0) ok = false;
                return ok && Fits(uint64_t(count) * itemsize);
            }
            // Zero can be a real value as well as a failed read, so a caller that cares must look
            // at ok.
            int32_t Int() { return Fits(4) ? stream.ReadInt() : 0; }
            float Float() { return Fits(4) ? stream.ReadFloat() : 0.0f; }
            // A point of three finite numbers; an infinity or a NaN marks a
            // damaged file, which no shape could be built from.
            Vec3 Point()
            {
                if (!Fits(12)) return Vec3(0.0f);
                // Declarators in one declaration are evaluated left to right, so x, y and z follow
                // the file's order. As arguments of a single call their order would not be
                // guaranteed.
                const float x = stream.ReadFloat(), y = stream.ReadFloat(), z = stream.ReadFloat();
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) ok = false;
                return ok ? Vec3(x, y, z) : Vec3(0.0f);
            }

        private:
            Stream& stream;
        };

        // Pairs each shape with its word in the collider document. ShapeWord searches it when
        // writing and ReadJson when reading, so a changed word stops older documents from loading
        // that shape.
        constexpr std::array<std::pair<ColliderShape, const char*>, 8> ShapeWords{{
            {COLLIDER_BOX, "BOX"},
            {COLLIDER_CYLINDER, "CYLINDER"},
            {COLLIDER_CONE, "CONE"},
            {COLLIDER_SPHERE, "SPHERE"},
            {COLLIDER_CAPSULE, "CAPSULE"},
            {COLLIDER_CHAMFERCYLINDER, "CHAMFERCYLINDER"},
            {COLLIDER_CONVEXHULL, "CONVEXHULL"},
            {COLLIDER_MESH, "MESH"},
        }};

        // Null for a shape without a word, such as a compound; WriteJson then leaves the "shape"
        // key out.
        const char* ShapeWord(ColliderShape shape)
        {
            for (const auto& [code, word] : ShapeWords)
                if (code == shape) return word;
            return nullptr;
        }

        // The primitive part of a file: what each factory makes of a size,
        // an offset and a rotation.
        std::shared_ptr<Collider> Primitive(ColliderShape shape, const Vec3& size, const Vec3& offset,
                                            const Vec3& rotation)
        {
            // The size holds full extents, so x is a diameter: a size of (2, 5, 2) makes a
            // cylinder of radius 1 and height 5. The round shapes do not look at z, and the sphere
            // ignores y as well.
            const float radius = size.x * 0.5f;
            switch (shape)
            {
            case COLLIDER_BOX:
                return CreateBoxCollider(size, offset, rotation);
            case COLLIDER_CYLINDER:
                return CreateCylinderCollider(radius, size.y, offset, rotation);
            case COLLIDER_CONE:
                return CreateConeCollider(radius, size.y, offset, rotation);
            case COLLIDER_SPHERE:
                // A sphere looks the same however it is turned, so the rotation is dropped.
                return CreateSphereCollider(radius, offset);
            case COLLIDER_CAPSULE:
                return CreateCapsuleCollider(radius, size.y, offset, rotation);
            case COLLIDER_CHAMFERCYLINDER:
                return CreateChamferCylinderCollider(radius, size.y, offset, rotation);
            default:
                // Hulls and meshes end up here too, since they need points rather than a size;
                // both readers build those themselves.
                return nullptr;
            }
        }

        // The parts of a "PHY" file after its magic; false for a damaged
        // file.
        bool ReadPhyParts(Reader& in, std::vector<std::shared_ptr<Collider>>& parts)
        {
            // A failed read gives 0, which would look like an empty list, but Count also tests ok
            // and so reports the failure.
            const int32_t count = in.Int();
            // Every part has at least its code.
            if (!in.Count(count, 4)) return false;
            for (int32_t n = 0; n < count; ++n)
            {
                const int32_t code = in.Int();
                std::shared_ptr<Collider> part;
                switch (code)
                {
                case 1:
                case 2:
                case 3:
                case 4:
                case 10:
                {
                    // The file stores offset, rotation and size in this order, 36 bytes in all.
                    // Separate declarators keep the reads in sequence.
                    const Vec3 offset = in.Point(), rotation = in.Point(), size = in.Point();
                    // Indexed by the file's code, so slot 0 is only a filler: code 3 gives a cone.
                    // Code 10 lies outside the array and is picked out before the index is used.
                    constexpr ColliderShape shapes[] = {COLLIDER_NONE, COLLIDER_BOX, COLLIDER_CYLINDER,
                                                        COLLIDER_CONE, COLLIDER_SPHERE};
                    part = Primitive(code == 10 ? COLLIDER_CAPSULE : shapes[code], size, offset, rotation);
                    break;
                }
                case 5:
                {
                    const int32_t points = in.Int();
                    // Must come before the vector is sized, as the count is straight from the
                    // file. With 100 bytes left, 8 points (96 bytes) pass and 9 (108 bytes) fail.
                    if (!in.Count(points, 12)) return false;
                    std::vector<Vec3> cloud(static_cast<size_t>(points));
                    for (Vec3& p : cloud) p = in.Point();
                    // Three points or fewer enclose no volume. Such a part is skipped without
                    // failing the file, its points having been read so that the next part starts
                    // at the right byte.
                    if (points > 3) part = CreateConvexHullCollider(cloud, 0.001f);
                    break;
                }
                case 6:
                {
                    const int32_t vertices = in.Int(), triangles = in.Int();
                    // Each array may fit alone while both together do not: with 120 bytes left, 8
                    // vertices need 96 and 6 triangles need 72, yet the sum is 168. The sum is
                    // taken in 64 bits, so it cannot wrap.
                    if (!in.Count(vertices, 12) || !in.Count(triangles, 12) ||
                        !in.Fits(uint64_t(vertices) * 12 + uint64_t(triangles) * 12))
                        return false;
                    std::vector<Vec3> corners(static_cast<size_t>(vertices));
                    for (Vec3& p : corners) p = in.Point();
                    std::vector<std::vector<Vec3>> polygons;
                    for (int32_t t = 0; t < triangles; ++t)
                    {
                        const int32_t a = in.Int(), b = in.Int(), c = in.Int();
                        // The corner array is indexed with these numbers, so both ends of the
                        // range are tested. A triangle with a bad index, or with the same index
                        // twice, is left out and the rest of the mesh still loads.
                        const bool inside = a >= 0 && b >= 0 && c >= 0 && a < vertices && b < vertices &&
                                            c < vertices;
                        if (inside && a != b && b != c && a != c)
                            polygons.push_back({corners[size_t(a)], corners[size_t(b)], corners[size_t(c)]});
                    }
                    part = CreateMeshCollider(polygons, false);
                    break;
                }
                default:
                    // Codes without a shape carry no payload.
                    break;
                }
                // A failed read hands out zeros, so a part may have been made from them. Testing
                // here, before the push, keeps such a part out of the list.
                if (!in.ok) return false;
                if (part) parts.push_back(part);
            }
            return in.ok;
        }

        // Components 0 to 2 of an array that are numbers replace the
        // value's; anything else leaves them.
        void ReadTriple(const nlohmann::json& part, const char* key, Vec3& value)
        {
            // The caller's defaults survive whatever is missing: for a size of (1, 1, 1), the
            // array [2, "a"] gives (2, 1, 1). A number that becomes infinite as a float is passed
            // over too.
            auto found = part.find(key);
            if (found == part.end() || !found->is_array()) return;
            for (size_t n = 0; n < 3 && n < found->size(); ++n)
                if ((*found)[n].is_number() && std::isfinite((*found)[n].get<float>()))
                    value[int(n)] = (*found)[n].get<float>();
        }

        // "data" and the count key as unsigned integers, and the run they
        // describe lying inside the data stream, itemsize bytes per item at
        // least.
        bool FindRun(const nlohmann::json& part, const char* countkey, Stream& data, uint64_t base,
                     uint64_t itemsize, uint64_t& count)
        {
            auto at = part.find("data"), counted = part.find(countkey);
            // The JSON library parses a whole number without a sign as unsigned, so -1 and 2.5 are
            // both turned away here, before the conversions below.
            if (at == part.end() || counted == part.end() || !at->is_number_unsigned() ||
                !counted->is_number_unsigned())
                return false;
            const uint64_t offset = at->get<uint64_t>(), size = data.GetSize();
            count = counted->get<uint64_t>();
            // Each subtraction is covered by the comparison before it, and dividing instead of
            // multiplying avoids an overflow for huge counts. With size 100, base 40 and offset
            // 36, 24 bytes remain, so at most 2 items of 12 bytes pass.
            if (base > size || offset > size - base) return false;
            if (count > (size - base - offset) / itemsize) return false;
            // Leaves the stream on the first item, so the caller can start a Reader at once. This
            // moves the position, which is why base has to be taken before the first call.
            data.Seek(base + offset);
            return true;
        }

        nlohmann::json Triple(const Vec3& v)
        {
            return nlohmann::json::array({v.x, v.y, v.z});
        }

        WString Quoted(const WString& text)
        {
            return WString(u"\"") + text + u"\"";
        }
    }

    using namespace ColliderFilesDetail;

    bool Collider::Reload(LoadFlags flags)
    {
        // The path is the only source of the data, so a collider without one has nothing to
        // reload. The test precedes Clear, so such a collider keeps its contents.
        if (path.empty()) return false;
        // The old shape goes before the file is opened; a reload that fails further down does not
        // bring it back.
        Clear();
        // Taken before the read: if the file is written while it loads, the stored time is the
        // older one and the change can still be noticed.
        const int64_t time = FileTime(path);
        const WString shown = path.Replace(CurrentDir() + u"/", WString());
        const bool quiet = flags & LOAD_QUIET;
        if (!quiet) Print(WString(u"Loading collider ") + Quoted(shown));
        auto stream = ReadFile(path);
        if (!stream)
        {
            if (!quiet) Print(WString(u"Error: Failed to read file ") + Quoted(shown) + u".");
            return false;
        }
        if (!Load(stream, flags)) return false;
        // Reached only after a successful load, so a failed one leaves the previous time in place.
        loadtime_ = time;
        return true;
    }

    bool Collider::Load(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        if (!stream) return false;
        const uint64_t start = stream->GetPosition();
        std::array<char, 4> magic{};
        // The length test keeps a file shorter than four bytes from being read past its end; it
        // goes on as JSON. The comparison covers the zero byte after the letters too.
        const bool phy = Left(*stream) >= 4 && stream->Read(magic.data(), 4) == 4 &&
                         std::memcmp(magic.data(), "PHY\0", 4) == 0;
        if (!phy)
        {
            // The magic test may have consumed four bytes, and JSON needs them back. Returning to
            // start rather than 0 also serves a stream handed over part way through.
            stream->Seek(start);
            const nlohmann::json document = LoadJson(stream);
            if (!document.is_object()) return false;
            auto collider = document.find("collider");
            if (collider == document.end() || !collider->is_object()) return false;
            // ReadJson takes the stream's position at this moment as the start of the data block,
            // so nothing may read or seek between parsing and this call.
            return ReadJson(document, stream, flags);
        }

        Reader in(*stream);
        const int32_t version = in.Int();
        if (!in.ok) return false;
        if (version != 2)
        {
            Print("Error: Unsupported collider file version.");
            return false;
        }
        std::vector<std::shared_ptr<Collider>> parts;
        // A file may be well formed and still give no part, for instance when it holds only codes
        // without a shape. That counts as a failure.
        if (!ReadPhyParts(in, parts) || parts.empty()) return false;
        MakeCompound(std::move(parts));
        return true;
    }

    bool Collider::ReadJson(const nlohmann::json& document, std::shared_ptr<Stream> data, LoadFlags)
    {
        if (!document.is_object()) return false;
        // Has to be read before the loop, because FindRun moves the stream. The "data" offsets in
        // the parts count from here.
        const uint64_t base = data ? data->GetPosition() : 0;
        shape = COLLIDER_COMPOUND;
        auto collider = document.find("collider");
        // A document without a collider object or a parts array succeeds as an empty compound,
        // whereas a list that yields no shape fails at the end. Load demands the collider object
        // itself before it calls this.
        if (collider == document.end() || !collider->is_object()) return true;
        auto list = collider->find("parts");
        if (list == collider->end() || !list->is_array()) return true;

        auto toleranceentry = collider->find("tolerance");
        const bool hastolerance = toleranceentry != collider->end() && toleranceentry->is_number();
        auto optimizedentry = collider->find("optimized");
        const bool hasoptimized = optimizedentry != collider->end() && optimizedentry->is_boolean();

        std::vector<std::shared_ptr<Collider>> parts;
        for (const nlohmann::json& part : *list)
        {
            // Anything but an object has no shape to make.
            if (!part.is_object()) continue;
            auto word = part.find("shape");
            // A part without a usable word is skipped, and an unknown word does the same by
            // leaving kind at COLLIDER_NONE. A hull or mesh whose data does not fit fails the
            // whole document instead.
            if (word == part.end() || !word->is_string()) continue;
            const std::string& name = word->get_ref<const std::string&>();
            ColliderShape kind = COLLIDER_NONE;
            for (const auto& [code, text] : ShapeWords)
                if (name == text) kind = code;

            std::shared_ptr<Collider> made;
            if (kind == COLLIDER_CONVEXHULL)
            {
                uint64_t count = 0;
                if (!data || !FindRun(part, "vertices", *data, base, 12, count)) return false;
                Reader in(*data);
                // FindRun has shown that count points of 12 bytes are really there, which bounds
                // this allocation.
                std::vector<Vec3> cloud(count);
                for (Vec3& p : cloud) p = in.Point();
                if (!in.ok) return false;
                // WriteJson stores the vertices of a finished hull, so they are built again with
                // no tolerance. The file's tolerance is then only recorded on the part.
                made = CreateConvexHullCollider(cloud, 0.0f);
                if (made && hastolerance) made->tolerance = toleranceentry->get<float>();
            }
            else if (kind == COLLIDER_MESH)
            {
                uint64_t count = 0;
                // Each polygon holds at least its corner count.
                if (!data || !FindRun(part, "faces", *data, base, 4, count)) return false;
                Reader in(*data);
                // The run check guarantees just 4 bytes per polygon, so this bounds the outer list
                // alone. Each polygon's corners are checked on their own before the resize: a
                // triangle takes 4 + 36 = 40 bytes.
                std::vector<std::vector<Vec3>> polygons(count);
                for (auto& polygon : polygons)
                {
                    const int32_t corners = in.Int();
                    if (!in.Count(corners, 12)) return false;
                    polygon.resize(size_t(corners));
                    for (Vec3& p : polygon) p = in.Point();
                    if (!in.ok) return false;
                }
                // Without an "optimized" entry a mesh from a document is optimized, unlike one
                // from a "PHY" file, which passes false.
                made = CreateMeshCollider(polygons, hasoptimized ? optimizedentry->get<bool>() : true);
            }
            else if (kind != COLLIDER_NONE)
            {
                // These values stand where the part has no entry: a box without a size becomes a
                // unit cube at the origin.
                Vec3 size(1.0f), offset(0.0f), rotation(0.0f);
                ReadTriple(part, "rotation", rotation);
                ReadTriple(part, "offset", offset);
                ReadTriple(part, "size", size);
                made = Primitive(kind, size, offset, rotation);
            }
            if (made) parts.push_back(made);
        }
        if (parts.empty()) return false;
        MakeCompound(std::move(parts));
        // Set after MakeCompound, so the compound carries the document's values as well as its
        // parts.
        if (hasoptimized) optimize = optimizedentry->get<bool>();
        if (hastolerance) tolerance = toleranceentry->get<float>();
        return true;
    }

    bool Collider::WriteJson(nlohmann::json& document, std::shared_ptr<Stream> data, SaveFlags)
    {
        if (!data) return false;
        document = nlohmann::json::object();
        nlohmann::json& collider = document["collider"];
        collider["parts"] = nlohmann::json::array();
        // The run offsets count from the data stream's first byte, wherever
        // it stands now.
        std::vector<Collider*> written;
        // A compound writes its parts, any other shape writes itself as a list of one, so a reader
        // meets a parts array in both cases.
        if (shape == COLLIDER_COMPOUND)
            for (const auto& part : subshapes) written.push_back(part.get());
        else
            written.push_back(this);
        for (Collider* c : written)
        {
            nlohmann::json part = nlohmann::json::object();
            if (const char* word = ShapeWord(c->shape)) part["shape"] = word;
            if (c->shape == COLLIDER_CONVEXHULL)
            {
                // Called for its effect, as the result is not used: the hull's vertices are read
                // only after it.
                c->GetCollision();
                collider["tolerance"] = c->tolerance;
                // Stored as unsigned because FindRun accepts no other number type for the count.
                part["vertices"] = uint64_t(c->hullVertices.size());
                // Noted before the points are appended, so it names their first byte. From an
                // empty stream, a hull of 8 points gets 0 and takes 96 bytes, and the next run
                // starts at 96.
                part["data"] = data->GetSize();
                data->Seek(data->GetSize());
                for (const Vec3& p : c->hullVertices)
                {
                    data->WriteFloat(p.x);
                    data->WriteFloat(p.y);
                    data->WriteFloat(p.z);
                }
            }
            else if (c->shape == COLLIDER_MESH)
            {
                collider["optimized"] = c->optimize;
                part["faces"] = uint64_t(c->faces.size());
                part["data"] = data->GetSize();
                // The position may be anywhere, and writing must begin at the offset just noted.
                data->Seek(data->GetSize());
                for (const auto& polygon : c->faces)
                {
                    // Polygons can differ in corner count, so each is preceded by its own. A cube
                    // of 6 quads takes 6 * (4 + 48) = 312 bytes.
                    data->WriteInt(int32_t(polygon.size()));
                    for (const Vec3& p : polygon)
                    {
                        data->WriteFloat(p.x);
                        data->WriteFloat(p.y);
                        data->WriteFloat(p.z);
                    }
                }
            }
            else
            {
                // These are the same keys that ReadJson passes to ReadTriple, and they need no
                // bytes in the data stream.
                part["size"] = Triple(c->size);
                part["offset"] = Triple(c->offset);
                part["rotation"] = Triple(c->rotation);
            }
            collider["parts"].push_back(std::move(part));
        }
        if (!properties.empty()) document["extras"] = properties.to_json();
        return true;
    }

    bool Collider::Save(const WString& file, SaveFlags flags)
    {
        auto data = CreateBufferStream();
        nlohmann::json document;
        if (!WriteJson(document, data, flags)) return false;
        std::string bytes;
        try
        {
            // Strict handling throws on text that is not valid UTF-8. This happens before any file
            // is touched, so the old one is unaffected.
            bytes = document.dump(1, '\t', false, nlohmann::json::error_handler_t::strict);
        }
        catch (const nlohmann::json::exception&)
        {
            return false;
        }
        const uint64_t datasize = data->GetSize();
        if (datasize > 0)
        {
            // The JSON text escapes zero characters, so the first raw zero byte ends it. A
            // collider made only of primitives has no data and stays a plain text file.
            bytes.push_back('\0');
            // Taken after the zero byte, so the block starts right behind it. An index also
            // survives the resize, which may move the string's memory.
            const size_t at = bytes.size();
            bytes.resize(at + size_t(datasize));
            data->Seek(0);
            data->Read(bytes.data() + at, datasize);
        }

        // The old file stays whole until the new one is complete.
        const WString full = RealPath(file);
        if (full.empty()) return false;
        // Placed beside the target, so the final rename stays within one directory.
        const WString temporary = full + u".saving";
        auto out = WriteFile(temporary);
        if (!out) return false;
        bool written = false;
        try
        {
            // A short write counts as a failure. Closing inside the try matters because buffered
            // bytes may reach the file only then, and an error there must also prevent the rename.
            written = out->Write(bytes.data(), bytes.size()) == bytes.size();
            out->Close();
        }
        catch (const std::exception&)
        {
            written = false;
        }
        // Lets go of the file before it is renamed or deleted; some systems refuse either while it
        // is open. It also covers the path where Write threw and Close was not reached.
        out.reset();
        if (!written || !RenameFile(temporary, full))
        {
            DeleteFile(temporary);
            return false;
        }
        return true;
    }

    std::shared_ptr<Collider> LoadCollider(const WString& path, LoadFlags flags)
    {
        const WString full = RealPath(path);
        if (full.empty()) return nullptr;
        // An unmanaged load neither looks in the cache nor enters it, so its caller gets a
        // collider of its own. If the cached asset under this path is of another class, the cast
        // gives null.
        if (!(flags & LOAD_UNMANAGED))
            if (auto cached = FindCachedAsset(full)) return std::dynamic_pointer_cast<Collider>(cached);
        auto collider = std::make_shared<Collider>();
        // Reload works from the stored path and fails without one, so this comes first.
        collider->SetPath(full);
        bool loaded = false;
        try
        {
            loaded = collider->Reload(flags);
        }
        catch (const std::exception&)
        {
            // A stream error the checks did not foresee still fails the load
            // rather than the caller.
            loaded = false;
        }
        if (!loaded)
        {
            if (!(flags & LOAD_QUIET)) Print(WString(u"Error: Failed to load collider ") + Quoted(RelativePath(full)));
            // The path is cleared on the abandoned object before it is dropped.
            collider->SetPath(WString());
            return nullptr;
        }
        // Added only after a complete load, so no half-read collider is put in the cache from
        // here.
        if (!(flags & LOAD_UNMANAGED)) collider->AddToCache();
        return collider;
    }
}
