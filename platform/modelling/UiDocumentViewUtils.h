#pragma once

#include "OrnisComponentServiceExport.h"

namespace brel
{
class IDocument;

// The document on screen. The application (or the command-line front end) sets it; the
// platform does not own it.
class ORNIS_EXPORT UiDocumentViewUtils
{
public:
    static IDocument* GetCurrentDocument();
    static void SetCurrentDocument(IDocument* document);
};
} // namespace brel
