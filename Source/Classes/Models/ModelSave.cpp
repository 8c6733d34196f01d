// Writing a model to a file, chosen by the file's extension.
//
// The OBJ writer builds the OBJ and MTL texts in memory, writes each to a
// temporary file beside its target and renames it over the target only
// when both are complete, so a failed save never leaves a half-written
// model or destroys the old one. Numbers are written as the shortest text
// that reads back as the same float, in the notation "%g" would choose
// (exponent form below 0.0001 and from 1000000 on): "%g" itself keeps six
// digits and would move coordinates on every save.

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

#include "Core/Print.h"
#include "Core/String.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Models/Lod.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/Texture.h"

namespace Veltrane
{
    namespace ModelSaveDetail
    {
        // Header is passed through Line, which ends it with CRLF, while AddressLine brings its own
        // line end and is therefore appended directly.
        constexpr const char* Header = "# Exported from Veltrane";
        constexpr const char* AddressLine = "# https://veltrane.dev\n";

        // The line is appended in place, so a whole file grows inside one string. Callers pass the
        // text without a line end.
        void Line(std::string& text, std::string_view line)
        {
            text += line;
            text += "\r\n";
        }

        // The six characters are compared directly, so the answer does not depend on the locale.
        // Negative char values, which std::isspace must not be given, are allowed here.
        bool IsSpace(char c)
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
        }

        // Blanks are removed, not replaced: "Red Car" becomes "RedCar". With anywhite false only
        // the space character goes; with true, everything IsSpace accepts.
        std::string WithoutSpaces(const std::string& text, bool anywhite)
        {
            std::string result;
            result.reserve(text.size());
            for (char c : text)
                if (anywhite ? !IsSpace(c) : c != ' ') result += c;
            return result;
        }

        // The material's own name is tried first, then one taken from its path, then its number,
        // so the result is never empty. Blanks are dropped because they separate fields in OBJ and
        // MTL lines. The third material, having neither name nor path, becomes "material3".
        std::string MaterialName(const Material& material, int number)
        {
            std::string name = WithoutSpaces(material.name.ToAnsi().Trim(), false);
            if (name.empty()) name = WithoutSpaces(StripAll(material.path).Trim().ToAnsi(), false);
            if (!name.empty()) name = WithoutSpaces(name, true);
            if (name.empty()) name = "material" + std::to_string(number);
            return name;
        }

        // Writes the text to a temporary file beside path; the name of the
        // temporary file, or empty when it cannot be written.
        WString WriteTemporary(const WString& path, const std::string& text)
        {
            // The suffix follows the full name, so "ship.obj" goes to "ship.obj.saving" in the
            // same directory and the later rename stays within one folder.
            const WString temporary = path + WString(".saving");
            std::shared_ptr<Stream> stream = WriteFile(temporary);
            if (!stream) return WString();
            // A short write counts as a failure. The stream is closed before the delete here and
            // before the caller's rename, because some platforms refuse both on an open file.
            const bool complete = stream->Write(text.data(), text.size()) == text.size();
            stream->Close();
            if (complete) return temporary;
            DeleteFile(temporary);
            return WString();
        }

        // The value is split into sign, digits and decimal exponent, and the exponent picks the
        // layout. 1500 arrives as "1.5e+03", giving digits "15" and exponent 3, and is padded to
        // "1500".
        void AppendShortestFloat(std::string& text, float value)
        {
            // The shortest round-trip digits come from the scientific form
            // (d.ddde+XX); they are then laid out as "%g" lays out its digits.
            char scientific[32];
            // Without a precision argument, to_chars produces the fewest digits that read back as
            // the same float. That is at most nine digits for a float, so both this buffer and
            // digits below have room to spare.
            const auto result = std::to_chars(scientific, scientific + sizeof(scientific), value,
                                              std::chars_format::scientific);
            const std::string_view form(scientific, size_t(result.ptr - scientific));
            const size_t e = form.find('e');
            if (e == std::string_view::npos)
            {
                // inf and nan have no digits to lay out.
                text += form;
                return;
            }
            std::string_view mantissa = form.substr(0, e);
            // The sign is written at once so that the layouts below deal with digits alone.
            // Negative zero therefore comes out as "-0".
            if (mantissa.starts_with('-'))
            {
                text += '-';
                mantissa.remove_prefix(1);
            }
            char digits[16];
            size_t count = 0;
            for (char c : mantissa)
                if (c != '.') digits[count++] = c;
            int exponent = 0;
            // from_chars accepts a minus sign but not a plus, so "+03" is read from after the plus
            // and "-05" from the minus itself.
            std::from_chars(form.data() + e + (form[e + 1] == '+' ? 2 : 1), form.data() + form.size(), exponent);
            if (exponent < -4 || exponent >= 6)
            {
                // The copy starts at the mantissa, not at the start of form, because a minus sign
                // has already been written.
                text += form.substr(mantissa.data() - form.data(), size_t(form.data() + form.size() - mantissa.data()));
                return;
            }
            if (exponent < 0)
            {
                // One zero fewer than the exponent's size follows the point: 0.00012 is "1.2e-04",
                // so "0." is followed by three zeros and "12".
                text += "0.";
                text.append(size_t(-exponent - 1), '0');
                text.append(digits, count);
                return;
            }
            // This many digits belong before the point. 12.25 is "1.225e+01", so two of its four
            // digits go before the point and "25" after it.
            const size_t whole = size_t(exponent) + 1;
            // A whole number gets zeros up to its full length and no decimal point.
            if (count <= whole)
            {
                text.append(digits, count);
                text.append(whole - count, '0');
                return;
            }
            text.append(digits, whole);
            text += '.';
            text.append(digits + whole, count - whole);
        }

        // A keyword and its numbers, each after one space, as one line.
        void NumberLine(std::string& text, std::string_view keyword, std::initializer_list<float> values)
        {
            text += keyword;
            for (const float value : values)
            {
                text += ' ';
                AppendShortestFloat(text, value);
            }
            text += "\r\n";
        }
    }

    // The extension, compared in lower case, chooses the writer, so "Ship.OBJ" is accepted too.
    // The message is printed before that choice and so appears for unsupported extensions as well.
    bool Model::Save(const WString& path, SaveFlags flags)
    {
        using namespace ModelSaveDetail;
        const bool quiet = (flags & SAVE_QUIET) != 0;
        if (!quiet)
        {
            // Only the printed text is shortened to a path relative to the current directory; the
            // writers receive path unchanged.
            WString shown = RealPath(path);
            const WString current = CurrentDir();
            if (!current.empty()) shown = shown.Replace(current + WString("/"), WString());
            Print(WString("Saving model \"") + shown + WString("\""));
        }
        const String extension = ExtractExt(path).Lower().ToAnsi();
        if (extension == "gltf" || extension == "glb") return ExportGLTF(path, flags);
        if (extension == "obj") return SaveOBJ(path);
        if (!quiet) Print("Error: No plugin found for file extension " + extension + ".");
        return false;
    }

    // Materials are gathered first, then geometry is appended, and nothing is written to the model
    // files until both texts are finished. True is returned only after the last rename has
    // succeeded.
    bool Model::SaveOBJ(const WString& path)
    {
        using namespace ModelSaveDetail;
        if (lods_.empty()) return false;

        // The copy flattens the hierarchy into one model's meshes.
        auto copy = std::static_pointer_cast<Model>(Instantiate(nullptr, true, false));
        copy->Collapse();
        const std::vector<std::shared_ptr<Mesh>> meshes = copy->lods.empty() ? std::vector<std::shared_ptr<Mesh>>()
                                                                             : copy->lods[0]->meshes;

        std::string obj;
        std::string mtl;
        Line(obj, Header);
        obj += AddressLine;
        obj += "\r\n";

        // A material shared by several meshes is described once, and its name is looked up again
        // for the usemtl lines. While this map stays empty, no MTL file is written.
        std::map<Material*, std::string> names;
        int materials = 0;
        const WString folder = ExtractDir(path);
        for (const auto& mesh : meshes)
        {
            const std::shared_ptr<Material> material = mesh->GetMaterial();
            if (!material || names.contains(material.get())) continue;
            // The first material found opens the MTL text and puts the mtllib line into the OBJ,
            // ahead of any geometry. The "default" entry serves meshes without a material.
            if (names.empty())
            {
                Line(mtl, Header);
                mtl += AddressLine;
                mtl += "\r\n";
                Line(mtl, "newmtl default");
                Line(obj, "mtllib " + StripAll(path).ToAnsi() + ".mtl");
            }
            // The count rises for each distinct material, named or not, so the number in a
            // fallback name is the material's place in the list.
            const std::string name = MaterialName(*material, ++materials);
            names[material.get()] = name;
            Line(mtl, "newmtl " + name);
            const Vec4 color = material->GetColor();
            if (color.x != 1.0f || color.y != 1.0f || color.z != 1.0f) NumberLine(mtl, "Kd", {color.x, color.y, color.z});
            if (color.w != 1.0f) NumberLine(mtl, "d", {color.w});
            const std::pair<int, const char*> slots[] = {{TEXTURE_BASE, "map_Kd"}, {TEXTURE_NORMAL, "map_Kn"}};
            for (const auto& [slot, keyword] : slots)
            {
                const std::shared_ptr<Texture> texture = material->GetTexture(slot);
                if (!texture) continue;
                const WString file = StripDir(texture->path);
                const WString beside = folder + WString("/") + file;
                // A map line is written only if the texture is already beside the model or can be
                // copied there. A file already present is not overwritten, and a failed copy only
                // drops the line.
                if (FileType(beside) == 1 || (!texture->path.empty() && CopyFile(texture->path, beside)))
                    Line(mtl, std::string(keyword) + " " + file.ToAnsi());
            }
        }

        int number = 1;
        // OBJ numbers vertices across the whole file, starting at 1. After a first mesh of 4
        // vertices, vertex 0 of the second is written as 5.
        uint64_t base = 0;
        for (const auto& mesh : meshes)
        {
            Line(obj, "o Mesh" + std::to_string(number++));
            // In OBJ a usemtl stays in force until the next one, so a mesh without a material must
            // select "default" or it would inherit the previous mesh's.
            const std::shared_ptr<Material> material = mesh->GetMaterial();
            if (material)
                Line(obj, "usemtl " + names[material.get()]);
            else if (!names.empty())
                Line(obj, "usemtl default");
            const std::vector<Vertex>& vertices = mesh->GetVertices();
            // About 40 bytes a coordinate line: one reservation per mesh.
            obj.reserve(obj.size() + vertices.size() * 120);
            // X is negated in positions and normals alike, which mirrors the mesh. Each vertex
            // yields one v, one vn and one vt line, so a single number serves for all three in a
            // face.
            for (const Vertex& vertex : vertices)
                NumberLine(obj, "v", {-vertex.position.x, vertex.position.y, vertex.position.z});
            for (const Vertex& vertex : vertices)
                NumberLine(obj, "vn", {-vertex.normal.x, vertex.normal.y, vertex.normal.z});
            for (const Vertex& vertex : vertices) NumberLine(obj, "vt", {vertex.texcoords.x, 1.0f - vertex.texcoords.y});
            const MeshPrimitives size = mesh->GetPrimitiveSize();
            if (size == MESH_TRIANGLES || size == MESH_QUADS)
            {
                // Triangles and quads are wound in opposite directions, as AddGridCell in
                // ModelShapes.cpp shows. Reversing only the triangles makes both kinds face the
                // same way in the file.
                static constexpr uint32_t TriangleCorners[] = {2, 1, 0};
                static constexpr uint32_t QuadCorners[] = {0, 1, 2, 3};
                const uint32_t* corners = size == MESH_TRIANGLES ? TriangleCorners : QuadCorners;
                const uint32_t primitives = mesh->CountPrimitives();
                for (uint32_t p = 0; p < primitives; ++p)
                {
                    obj += 'f';
                    // The enum value doubles as the corner count, 3 or 4.
                    for (int c = 0; c < int(size); ++c)
                    {
                        char digits[24];
                        const uint64_t k = mesh->GetPrimitiveVertex(p, corners[c]) + base + 1;
                        const auto end = std::to_chars(digits, digits + sizeof(digits), k).ptr;
                        const std::string_view corner(digits, size_t(end - digits));
                        obj += ' ';
                        obj += corner;
                        obj += '/';
                        obj += corner;
                        obj += '/';
                        obj += corner;
                    }
                    obj += "\r\n";
                }
            }
            // Meshes without faces, such as points, still advance the base because their vertices
            // were written too.
            base += vertices.size();
        }

        const WString mtlpath = StripExt(path) + WString(".mtl");
        WString mtltemporary;
        if (!names.empty())
        {
            mtltemporary = WriteTemporary(mtlpath, mtl);
            if (mtltemporary.empty()) return false;
        }
        const WString objtemporary = WriteTemporary(path, obj);
        if (objtemporary.empty())
        {
            if (!mtltemporary.empty()) DeleteFile(mtltemporary);
            return false;
        }
        // The MTL is put in place before the OBJ that refers to it. If this first rename fails,
        // both temporary files are removed and both old files remain.
        if (!mtltemporary.empty() && !Core::ReplaceFile(mtltemporary, mtlpath))
        {
            DeleteFile(mtltemporary);
            DeleteFile(objtemporary);
            return false;
        }
        if (!Core::ReplaceFile(objtemporary, path))
        {
            DeleteFile(objtemporary);
            return false;
        }
        return true;
    }
}
