// The admin view of the journal, for manual testing against a running emulator.

#include "cloud/EmulatorJournal.h"
#include "cloud/EmulatorRouter.h"

namespace ornisdax::cloudemu
{

namespace
{

// Walks the text one character at a time: the lead byte tells how many bytes must follow, and each
// of those must start with the bits 10. An empty text passes.
bool IsUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size())
    {
        const auto c = static_cast<unsigned char>(text[i]);
        // The value 9 marks a byte that cannot start a character, such as a continuation byte.
        const std::size_t extra = c < 0x80           ? 0
                                  : (c >> 5) == 0x6  ? 1
                                  : (c >> 4) == 0xe  ? 2
                                  : (c >> 3) == 0x1e ? 3
                                                     : 9;
        // Catches a character cut off at the end: a three-byte lead at index 3 of a five-byte text
        // needs index 5, which is not there.
        if (extra == 9 || i + extra >= text.size())
        {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k)
        {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
            {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

Answer AdminJournal(RouteContext& context)
{
    Json::Value list(Json::arrayValue);
    for (const auto& entry : context.journal.Entries())
    {
        Json::Value item(Json::objectValue);
        item["method"] = entry.method;
        item["path"] = entry.path;
        item["rawTarget"] = entry.rawTarget;
        // The query becomes a list of pairs, not an object, so repeated names and their order are
        // kept.
        Json::Value query(Json::arrayValue);
        for (const auto& parameter : entry.query)
        {
            Json::Value pair(Json::arrayValue);
            pair.append(parameter.first);
            pair.append(parameter.second);
            query.append(pair);
        }
        item["query"] = query;
        Json::Value headers(Json::objectValue);
        for (const auto& header : entry.headers)
        {
            // The credential is masked in the output only; the journal entry itself is not
            // changed.
            headers[header.first] = header.first == "authorization" ? std::string("***") : header.second;
        }
        item["headers"] = headers;
        // JSON text has to be UTF-8, so a binary body is described instead: 2048 such bytes become
        // "<2048 bytes, not UTF-8>".
        item["body"] =
            IsUtf8(entry.body) ? entry.body : "<" + std::to_string(entry.body.size()) + " bytes, not UTF-8>";
        item["status"] = entry.status;
        list.append(item);
    }
    return Answer::Success(list);
}

Answer AdminClearJournal(RouteContext& context)
{
    context.journal.Clear();
    return Answer::Success(true);
}

} // namespace

void AddAdminRoutes(EmulatorRouter& router)
{
    router.Add("GET", "/__admin/journal", AdminJournal);
    router.Add("DELETE", "/__admin/journal", AdminClearJournal);
}

} // namespace ornisdax::cloudemu
