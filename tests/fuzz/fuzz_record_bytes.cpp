// The records read straight from an answer's bytes against the same answer read through QJsonDocument:
// whenever the bytes reader takes an answer, QJsonDocument must read it as a success envelope and every
// field of every record must agree. The first byte picks the record type; the rest is the answer's body.
#include "platform/servicekit/RecordJson.h"
#include "tests/support/RecordDumps.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace ornisdax;
using ornistest::Dump;

namespace
{
void Disagree(const char* what, const std::wstring& bytes, const std::wstring& document)
{
    std::fprintf(stderr, "%s: bytes %ls\n  document %ls\n", what, bytes.c_str(), document.c_str());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    const bool specifications = data[0] % 2 == 0;
    std::vector<std::shared_ptr<ISpecification>> readSpecifications;
    std::vector<std::shared_ptr<IProjectComponent>> readComponents;
    int64_t readTotal = 0;
    const bool taken = specifications
                           ? recordjson::SpecificationListAnswer(body, readSpecifications)
                           : recordjson::ProjectComponentListAnswer(body, readComponents, &readTotal);
    if (!taken)
        return 0;

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonObject envelope = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        envelope.value(QStringLiteral("code")).toString() != QLatin1String("success"))
        Disagree("taken but not a success envelope", L"", L"");
    const QJsonValue records = envelope.value(QStringLiteral("data"));
    if (specifications)
    {
        std::vector<std::shared_ptr<ISpecification>> fromDocument;
        recordjson::ForEachListEntry(records, [&](const QJsonObject& o)
                                     { fromDocument.push_back(recordjson::Specification(o)); });
        if (Dump(readSpecifications) != Dump(fromDocument))
            Disagree("specifications", Dump(readSpecifications), Dump(fromDocument));
    }
    else
    {
        std::vector<std::shared_ptr<IProjectComponent>> fromDocument;
        recordjson::ForEachListEntry(records, [&](const QJsonObject& o)
                                     { fromDocument.push_back(recordjson::ProjectComponent(o)); });
        const int64_t total = recordjson::PageTotal(records, fromDocument.size());
        if (Dump(readComponents, readTotal) != Dump(fromDocument, total))
            Disagree("components", Dump(readComponents, readTotal), Dump(fromDocument, total));
    }
    return 0;
}
