#pragma once

#include <string>

// Fills a local store from a project seed file (the seed layout of docs/cloud-api.md): the newest version
// of every component with its family types, parameters, geometry definition, legend slots, package,
// thumbnail and legend images. Used by the embedded default of the command-line front end, so that a fresh
// product root starts with the sample project's workspace.
class LocalWorkspaceSeed
{
public:
    // `seeded` receives the number of components stored, `notes` what was left out and why (one line
    // each). The project is recorded in the store as not yet synchronised. All components are written in
    // one transaction; false with `error` set when the file cannot be read or nothing could be written.
    static bool SeedFromProjectFile(const std::wstring& projectFilePath, const std::wstring& dbPath,
                                    const std::wstring& folder3D, const std::wstring& folder2D, int& seeded,
                                    std::wstring& notes, std::wstring& error);
};
