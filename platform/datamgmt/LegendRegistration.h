#pragma once

#include "platform/datamgmt/IOrnisProjectSettingComponent.h"

#include <string>

// Registers a legend chosen by the user as one unit: its image is put in place in the legend folder, then
// its row is written; when either fails neither is left changed. The image never overwrites another
// legend's image (a free name "<name>_<n>" is taken), and a legend registered again gets the new image.
class LegendRegistration
{
public:
    // `info.imagePath` is the wanted image path without ".png"; on success it holds the one used.
    // `error` tells why a registration was refused or failed.
    static bool Register(const std::wstring& dbPath, OrnisComponentPlaceHolderInfo& info,
                         const std::wstring& sourcePng, std::wstring& error);

    // Whether the file starts with the PNG signature.
    static bool IsPng(const std::wstring& path);
};
