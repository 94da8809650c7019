// The pull's answers: a change-list page, a batched-records answer, a downloaded package. The first byte
// picks the reader (and, for a page, the sequence asked from); what passes a reader must hold what it
// promises.
#include "FuzzSupport.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/PullChangePages.h"
#include "platform/datamgmt/PullRecords.h"
#include "platform/datamgmt/PullTransport.h"
#include "platform/modelling/KubPackage.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Rejected text and an exception from the parser, which jsoncpp throws on too deep nesting for
// one, both give false, so callers skip such input. The parser's error text is dropped.
bool Parse(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    try
    {
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void ChangePage(const std::string& text, uint8_t selector)
{
    Json::Value data;
    if (!Parse(text, data))
        return;
    // Bit 7 is both the flag passed below and part of this number. Selector 0x86 gives since 33 *
    // 3 = 99, page size 1 + 2 * 2 = 5 and the flag set.
    const int64_t since = (selector >> 2) * 3;
    const std::size_t pageSize = 1 + (selector & 3) * 2;
    ornis::pull::ChangePage page;
    std::wstring error;
    if (!ornis::pull::ReadChangePage(data, since, pageSize, (selector & 0x80) != 0, page, error))
    {
        // A refusal must give a reason and leave no changes behind in the page.
        if (error.empty() || !page.changes.empty())
            std::abort();
        return;
    }
    // A page that announces more must move past since, or a caller that continues from its
    // sequence would ask for the same page again.
    if (page.seq < 0 || page.seq > ornis::pull::kMaxSequence || (page.more && page.seq <= since))
        std::abort();
    // Only with the flag set may an accepted page end before the sequence asked from.
    if (page.seq < since && (selector & 0x80) == 0)
        std::abort();
    // The size limit is checked only on a page with more to follow; a last page may be longer.
    if (page.more && page.changes.size() > pageSize)
        std::abort();
    for (const auto& entry : page.changes)
    {
        if (entry.first.empty() || entry.second.version < 0)
            std::abort();
    }
    // Folding a page into its own copy meets every key as a duplicate. The result isn't compared.
    ornis::pull::ChangeMap folded = page.changes;
    ornis::pull::FoldChanges(folded, page.changes);
}

void RecordBatch(const std::string& text)
{
    Json::Value answer;
    if (!Parse(text, answer))
        return;
    // A transport to nowhere: a detail without its files asks for the package address and fails at once.
    ornis::pull::CloudTransport transport(ornis::pull::CloudAccess{});
    ornis::pull::PullRecords reader(transport, L"fuzz-project", 1);
    // An array gives one item per element, up to eight, and an empty one none. Any other JSON
    // still gets one item, so the reader also meets an answer of the wrong shape.
    std::vector<ornis::pull::ComponentRecords> items(
        answer.isArray() ? std::min<std::size_t>(answer.size(), 8) : 1);
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        items[i].id = std::to_wstring(501 + i);
        items[i].version = 1 + static_cast<int>(i % 3);
    }
    // Copied before TakeBatch fills the items, so both readers start from the same ids and
    // versions.
    std::vector<ornis::pull::ComponentRecords> fromBytes = items;
    std::wstring error;
    const bool taken = reader.TakeBatch(answer, items, 0, items.size(), error);
    // The answer's bytes read straight give what jsoncpp gives, for an envelope that holds the same answer.
    const std::string body = R"({"code":"success","data":)" + text + "\n}";
    // The newline before the closing brace keeps a // comment at the end of the text from
    // swallowing it.
    Json::Value enveloped;
    // The text can close the data early and add members of its own, so the readers are compared
    // only when the envelope's data equals the answer parsed alone.
    if (!ComponentCommonUtils::ReadSuccessEnvelope(body, enveloped) || !(enveloped == answer))
        return;
    std::wstring bytesError;
    const bool bytesTaken =
        reader.TakeBatchAnswer(body, L"records", fromBytes, 0, fromBytes.size(), bytesError);
    // Refusals are compared too, down to the error text.
    if (taken != bytesTaken || error != bytesError)
        std::abort();
    if (!taken)
        return;
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        const auto& other = fromBytes[i];
        // Types and legends are compared by count, not by content.
        if (item.refusal != other.refusal || item.name != other.name || item.packageUrl != other.packageUrl ||
            item.types.types.size() != other.types.types.size() ||
            item.types.geometryDefinition != other.types.geometryDefinition ||
            item.legends.size() != other.legends.size() || item.typesFault != other.typesFault ||
            item.legendsFault != other.legendsFault)
            std::abort();
        // What is taken has a name that can name a file.
        if (item.refusal.empty() && item.name.size() > ornis::pull::PullRecords::kMaxNameLength)
            std::abort();
    }
}

void Package(const std::string& bytes)
{
    const std::filesystem::path kub = std::filesystem::path(ornisfuzz::ScratchFolder()) / "download.kub";
    {
        // The inner block closes the stream, so the bytes are on disk before Check opens the file.
        std::ofstream out(kub, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::wstring error;
    const bool whole = brel::KubPackage::Check(kub.wstring(), error);
    // The streamed check and the full reader agree on what is a package.
    brel::KubManifest manifest;
    std::wstring readError;
    const bool read = brel::KubPackage::ReadManifest(kub.wstring(), manifest, readError);
    // The rule runs one way: what ReadManifest accepts must pass Check, but a file that passes
    // Check may still have a manifest that can't be read.
    if (read && !whole)
        std::abort();
    if (!whole && error.empty())
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ornisfuzz::QuietEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ornisfuzz::TrimLog();
    if (size < 2)
        return 0;
    // The second byte is cut off for every reader, though only ChangePage uses it.
    const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    switch (data[0] % 3)
    {
    case 0:
        ChangePage(rest, data[1]);
        break;
    case 1:
        RecordBatch(rest);
        break;
    default:
        Package(rest);
        break;
    }
    return 0;
}
