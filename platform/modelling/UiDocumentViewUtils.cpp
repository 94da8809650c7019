/*
 * Keeps the current document in one process-wide raw pointer, null until set and never deleted
 * here.
 */
#include "platform/modelling/UiDocumentViewUtils.h"

namespace brel
{
namespace
{
IDocument* s_pCurrentDocument = nullptr;
}

IDocument* UiDocumentViewUtils::GetCurrentDocument()
{
    return s_pCurrentDocument;
}

void UiDocumentViewUtils::SetCurrentDocument(IDocument* document)
{
    s_pCurrentDocument = document;
}
} // namespace brel
