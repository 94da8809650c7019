#pragma once

#include <map>
#include <string>
#include <vector>

namespace brel
{
struct KubFamilyType
{
    std::wstring name;
    std::map<std::wstring, std::wstring> parameters; // parameter name -> value text
};

// The contents of a package's manifest.json (docs/kub-format.md).
struct KubManifest
{
    int formatVersion = 1;
    // A package may come without basic information; its family then has none.
    bool hasBasicInformation = true;
    std::wstring familyName;
    std::wstring categoryCode;
    std::wstring applicationName;
    std::wstring applicationVersion;
    // Compact JSON text of the geometry definition object (parameter name -> definition); may be empty.
    std::wstring geometryDefinition;
    std::vector<KubFamilyType> familyTypes;
    // Image file names, stored under "images/" in the archive.
    std::vector<std::wstring> images;
};

// Reader and writer of .kub component packages: zip archives holding manifest.json and
// optional images. Reading checks the whole archive first (entry names, checksums, sizes)
// and refuses it with an error text before anything is written.
class KubPackage
{
public:
    static constexpr int kFormatVersion = 1;

    static bool ReadManifest(const std::wstring& kubPath, KubManifest& manifest, std::wstring& error);
    static bool ParseManifest(const std::string& utf8Json, KubManifest& manifest, std::wstring& error);
    static std::string SerializeManifest(const KubManifest& manifest);
    // Whether the file is a whole package: a sound zip archive (every checksum right), every entry inside
    // its folder, a readable manifest whose images are present. Reads through a small buffer, whatever the
    // package's size. `error` tells why not.
    static bool Check(const std::wstring& kubPath, std::wstring& error);

    // Writes a package: manifest.json and each image of `imageBytes` (file name -> bytes) under
    // "images/". The manifest's image list is taken from `imageBytes`. Goes through a
    // temporary file in the target folder renamed into place.
    static bool Write(const std::wstring& kubPath, const KubManifest& manifest,
                      const std::map<std::wstring, std::string>& imageBytes, std::wstring& error);

    // Extracts every file entry below `targetFolder`. `written` receives the paths written.
    static bool ExtractTo(const std::wstring& kubPath, const std::wstring& targetFolder,
                          std::vector<std::wstring>* written, std::wstring& error);

    // An entry name that stays inside the folder it is extracted to: relative, '/' separated,
    // no '\', no ':', no empty, "." or ".." component, no control character.
    static bool IsSafeEntryName(const std::string& utf8Name);
};
} // namespace brel
