/*
 * Picks the first sha-256 member out of a comma-separated digest field and decodes it to raw
 * bytes. The scan walks the members in order, passes over other algorithms and ends at the first
 * sha-256 one, well formed or not. The return value tells that such a member was found and `valid`
 * that it decoded, so a caller needs both before it reads `digest`.
 */
#include "platform/servicekit/ReprDigest.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>

namespace ornisdax
{
namespace
{
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}
} // namespace

bool ParseReprDigestSha256(const std::string& field, std::string& digest, bool& valid)
{
    valid = true;
    std::size_t start = 0;
    while (start <= field.size())
    {
        const std::size_t comma = field.find(',', start);
        const std::string member =
            Trim(field.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // One past the end after the last member, which ends the loop; an empty field still gets
        // one pass and yields false.
        start = comma == std::string::npos ? field.size() + 1 : comma + 1;
        const std::size_t equals = member.find('=');
        if (equals == std::string::npos || Lower(Trim(member.substr(0, equals))) != "sha-256")
            continue;
        const std::string value = Trim(member.substr(equals + 1));
        // A byte sequence: ":<base64>:".
        if (value.size() < 2 || value.front() != ':' || value.back() != ':')
        {
            valid = false;
            return true;
        }
        const auto decoded =
            QByteArray::fromBase64Encoding(QByteArray::fromStdString(value.substr(1, value.size() - 2)),
                                           QByteArray::AbortOnBase64DecodingErrors);
        // 44 base64 characters decode to 32 bytes; another length is refused and `digest` keeps
        // its old content.
        if (!decoded || decoded.decoded.size() != 32)
        {
            valid = false;
            return true;
        }
        digest = decoded.decoded.toStdString();
        return true;
    }
    return false;
}
} // namespace ornisdax
