/*
 * Sends JSON requests to the configured structure endpoint and streams files from absolute URLs to
 * disk, checking each file before it is accepted. The constructor reduces the configured addresses
 * to comparable origins; JSON calls then run through ExchangeBody, and Exchange additionally opens
 * the cloud's envelope. Download writes through DigestFile, which hashes and counts the bytes as
 * they arrive, and compares the outcome with the answer's headers. Both routes take connections
 * from and return them to the idle pool m_idle, keyed by origin. Failures, exceptions included,
 * come back as false with an error text.
 */
#include "platform/datamgmt/PullTransport.h"

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/PullWorkers.h"
#include "platform/modelling/StringUtil.h"
#include "platform/servicekit/EnvService.h"
#include "platform/servicekit/RequestFailureNote.h"
#include "platform/servicekit/RequestLimits.h"
#include "platform/servicekit/Sha256.h"
#include "platform/servicekit/UserService.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <httplib.h>
#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

namespace ornis::pull
{
namespace
{
using brel::StringUtil;

std::string Narrow(const std::wstring& text)
{
    return StringUtil::ToString(text);
}

std::wstring Wide(const std::string& text)
{
    return StringUtil::ToWString(text);
}

// The characters pass through unsigned char because std::tolower is undefined for negative values.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What the transport needs of an absolute http or https URL.
struct UrlParts
{
    std::string origin;   // "scheme://host:port", scheme and host in lower case
    std::string path;     // as written, without query and fragment
    std::string resource; // path and query, the request target; the fragment is never sent
};

// Bytes a URL never holds unescaped: blanks, controls and the characters that must be escaped.
bool IsUrlByte(unsigned char c)
{
    // Bytes above 0x7e fail as well, so text outside ASCII must arrive percent-encoded. Refusing
    // controls keeps line breaks out of the request line.
    return c > 0x20 && c < 0x7f && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' && c != '`' &&
           c != '{' && c != '|' && c != '}';
}

// False for anything but an absolute http or https URL with a host and a valid port.
bool SplitUrl(const std::string& url, UrlParts& parts)
{
    if (!std::all_of(url.begin(), url.end(), [](char c) { return IsUrlByte(static_cast<unsigned char>(c)); }))
        return false;
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https")
        return false;
    const std::size_t start = schemeEnd + 3;
    // The authority ends at the first of these three, so an '@' or ':' further along in the path
    // or query is not mistaken for user information or a port.
    const std::size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The last '@' counts: in "a@b@host" the host is "host".
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1); // user information is not part of the origin
    std::string host;
    std::string port;
    if (!authority.empty() && authority.front() == '[')
    {
        // An IPv6 host has colons of its own, so its port is looked for only behind the bracket:
        // "[::1]:8080" gives host "[::1]" and port "8080". Anything but a colon after the bracket
        // is refused.
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || (close + 1 < authority.size() && authority[close + 1] != ':'))
            return false;
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size())
            port = authority.substr(close + 2);
    }
    else
    {
        // With a second colon, as in "a:b:80", the port becomes "b:80" and fails the digit check
        // below. "host:" leaves the port empty and gets the scheme's default.
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]")
        return false;
    int number = scheme == "https" ? 443 : 80;
    if (!port.empty())
    {
        // Five digits at most keep std::stoi from overflowing; a value such as 99999 gets through
        // here and is refused by the range check.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        number = std::stoi(port);
        if (number < 1 || number > 65535)
            return false;
    }
    parts.origin = scheme + "://" + Lower(host) + ":" + std::to_string(number);
    std::string rest = end == std::string::npos ? std::string() : url.substr(end);
    // Without a '#', find returns npos, which erase would answer with an exception; the minimum
    // turns that into erasing nothing at the end.
    rest.erase(std::min(rest.find('#'), rest.size()));
    parts.path = rest.substr(0, rest.find('?'));
    parts.resource = rest.empty() || rest.front() != '/' ? "/" + rest : rest;
    return true;
}

// Empty when the URL is unusable. A successful SplitUrl never yields an empty origin, so an empty
// one matches no download address.
std::string OriginOfText(const std::wstring& url)
{
    UrlParts parts;
    return SplitUrl(Narrow(url), parts) ? parts.origin : std::string();
}

httplib::Headers Identity(const CloudAccess& access)
{
    httplib::Headers headers;
    // Without a token the user id is not sent either. The token goes out exactly as held; no
    // scheme word is put before it.
    if (access.token.empty())
        return headers;
    headers.emplace("Authorization", Narrow(access.token));
    if (!access.userId.empty())
        headers.emplace("userId", Narrow(access.userId));
    return headers;
}

std::wstring ErrorText(httplib::Error error)
{
    return Wide(httplib::to_string(error));
}

// Writes the answer's body to a file as it arrives, hashing it on the way, so memory stays bounded whatever
// the file's size. Plain descriptor calls: a pull writes thousands of small files side by side, and Qt's file
// layer added seeks and stats to each.
class DigestFile
{
public:
    DigestFile(const QString& path, std::atomic<int64_t>& received) : m_received(received)
    {
        // O_TRUNC lets a repeated attempt start from an empty file, and O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        m_ok = m_fd >= 0 && m_digest.Ok();
    }
    // Closes only what Finish has not closed already, for instance when an exception cuts the
    // download short.
    ~DigestFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    DigestFile(const DigestFile&) = delete;
    DigestFile& operator=(const DigestFile&) = delete;

    // Returning false makes the HTTP client abandon the transfer, so a full disk ends the download
    // early.
    bool Write(const char* data, size_t count)
    {
        m_ok = m_ok && m_digest.Add(data, count);
        if (!m_ok)
            return false;
        // Counted on arrival, before the bytes reach the disk; only Finish tells whether they were
        // all written.
        m_written += static_cast<int64_t>(count);
        m_received += static_cast<int64_t>(count);
        // Small pieces are gathered so that a small file takes one write.
        if (m_buffer.size() + count > kBufferBytes)
            m_ok = Flush();
        if (m_ok && count >= kBufferBytes)
            m_ok = WriteAll(data, count);
        else if (m_ok)
            m_buffer.append(data, count);
        return m_ok;
    }
    // `modifiedMs`: the file's modification time once written, as the file system keeps it.
    bool Finish(std::string& digest, int64_t& modifiedMs)
    {
        struct stat facts
        {
        };
        // The buffer must be flushed before fstat, or the size and modification time would miss
        // the last write; fstat in turn needs the descriptor still open.
        m_ok = m_ok && Flush();
        digest = m_ok ? m_digest.Finish() : std::string();
        m_ok = m_ok && !digest.empty() && ::fstat(m_fd, &facts) == 0;
        // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345.
        modifiedMs =
            m_ok ? static_cast<int64_t>(facts.st_mtim.tv_sec) * 1000 + facts.st_mtim.tv_nsec / 1000000 : 0;
        // Closed even after an earlier failure. A failing close counts too, because some file
        // systems report a lost write only then.
        if (m_fd >= 0)
            m_ok = ::close(m_fd) == 0 && m_ok;
        // Keeps the destructor from closing a number that another thread's file may have been
        // given by now.
        m_fd = -1;
        if (!m_ok)
            digest.clear();
        return m_ok;
    }
    int64_t Written() const { return m_written; }
    bool Ok() const { return m_ok; }

private:
    // Pieces keep their order across this limit: with 60 KiB gathered, a 10 KiB piece flushes the
    // 60 and is then gathered itself, while a 100 KiB piece flushes them and is written directly.
    static constexpr std::size_t kBufferBytes = 64 * 1024;

    bool WriteAll(const char* data, std::size_t count)
    {
        while (count > 0)
        {
            // write may take fewer bytes than offered, so the loop goes on with the remainder. An
            // interrupted call is repeated; a result of zero counts as failure, which rules out an
            // endless loop.
            const ssize_t done = ::write(m_fd, data, count);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            data += done;
            count -= static_cast<std::size_t>(done);
        }
        return true;
    }
    bool Flush()
    {
        const bool ok = WriteAll(m_buffer.data(), m_buffer.size());
        // Cleared after a failed write as well; m_ok then stays false, so no later piece can
        // follow a gap.
        m_buffer.clear();
        return ok;
    }

    int m_fd = -1;
    std::string m_buffer;
    // Belongs to the caller and must outlive this object; atomic, so that downloads running side
    // by side can add to one total.
    std::atomic<int64_t>& m_received;
    int64_t m_written = 0;
    ornisdax::Sha256 m_digest;
    // Once false it stays false: each step runs only while it is still true.
    bool m_ok = false;
};
} // namespace

// Takes a snapshot: a token renewed later does not reach a transport built from this. Without a
// user service the token stays empty and requests carry no identity.
CloudAccess CloudAccess::FromProduct()
{
    CloudAccess access;
    access.structureBase = ornisdax::EnvService::GetVoskStructureEndPoint();
    access.staticBase = ornisdax::EnvService::GetPovStaticEndPoint();
    if (ornisdax::UserService* pUser = ornisdax::UserService::Get())
    {
        access.token = pUser->GetToken();
        access.userId = pUser->GetUserId();
    }
    access.timeoutMs = ComponentCommonUtils::HttpTimeoutMilliseconds();
    access.totalTimeoutMs = ornisdax::RequestLimits::JsonTotalTimeoutMs();
    access.maxResponseBytes = ornisdax::RequestLimits::MaxJsonResponseBytes();
    return access;
}

CloudTransport::CloudTransport(CloudAccess access)
    : m_pDeadlines(std::make_unique<ornisdax::RequestDeadlines>()), m_access(std::move(access))
{
    // An unusable structure address leaves this empty, and ExchangeBody then refuses each request;
    // downloads can still run, since they bring their own address.
    m_structureOrigin = OriginOfText(m_access.structureBase);
    m_staticOrigin = OriginOfText(m_access.staticBase);
    UrlParts structure;
    if (!m_structureOrigin.empty() && SplitUrl(Narrow(m_access.structureBase), structure))
        m_structurePath = structure.path;
    // Trailing slashes go because ExchangeBody puts one before the request path: a base ending in
    // "/api/" and the path "items" give "/api/items".
    while (!m_structurePath.empty() && m_structurePath.back() == '/')
        m_structurePath.pop_back();
}

CloudTransport::~CloudTransport() = default;

std::unique_ptr<httplib::Client> CloudTransport::NewClient(const std::string& origin) const
{
    return ornisdax::NewHttpClient(ornisdax::HttpClientSettings::For(origin, m_access.timeoutMs));
}

bool CloudTransport::GetData(const std::wstring& path, Json::Value& data, std::wstring& error)
{
    // Dropped on return; a caller of GetData learns of a bad status only through the error text.
    int httpStatus = 0;
    return Exchange(path, nullptr, data, error, httpStatus);
}

bool CloudTransport::PostData(const std::wstring& path, const std::string& body, Json::Value& data,
                              std::wstring& error, int& httpStatus)
{
    // The pointer, not the content, selects POST, so an empty body is still posted.
    return Exchange(path, &body, data, error, httpStatus);
}

bool CloudTransport::PostAnswer(const std::wstring& path, const std::string& body, std::string& answer,
                                std::wstring& error, int& httpStatus)
{
    // Hands back the body of a 2xx answer without looking for the envelope; reading it is left to
    // the caller.
    return ExchangeBody(path, &body, answer, error, httpStatus);
}

std::wstring CloudTransport::EnvelopeRefusal(const std::wstring& path)
{
    return L"the cloud refused or did not answer in its envelope: " + path;
}

bool CloudTransport::Exchange(const std::wstring& path, const std::string* pBody, Json::Value& data,
                              std::wstring& error, int& httpStatus)
{
    std::string answer;
    if (!ExchangeBody(path, pBody, answer, error, httpStatus))
        return false;
    // A refusal here leaves httpStatus at its 2xx value, which tells it apart from a failed
    // request.
    if (!ComponentCommonUtils::ReadSuccessEnvelope(answer, data))
    {
        error = EnvelopeRefusal(path);
        return false;
    }
    return true;
}

bool CloudTransport::ExchangeBody(const std::wstring& path, const std::string* pBody, std::string& body,
                                  std::wstring& error, int& httpStatus)
{
    // Stays 0 when no answer came, or when it came too late or too large. `body` is assigned only
    // on success.
    httpStatus = 0;
    try
    {
        if (m_structureOrigin.empty())
        {
            error = L"no usable cloud endpoint";
            return false;
        }
        const std::string target =
            m_structurePath + (path.empty() || path[0] != L'/' ? "/" : "") + Narrow(path);
        httplib::Request request;
        request.method = pBody ? "POST" : "GET";
        request.path = target;
        request.headers = Identity(m_access);
        if (pBody)
        {
            request.body = *pBody;
            request.set_header("Content-Type", "application/json");
        }
        ornisdax::JsonExchangeBounds bounds;
        bounds.inactivityTimeoutMs = m_access.timeoutMs;
        bounds.totalTimeoutMs = m_access.totalTimeoutMs;
        // A negative limit becomes 0; cast directly to an unsigned type it would turn into an
        // enormous one.
        const auto maxBytes = static_cast<std::size_t>(std::max<int64_t>(0, m_access.maxResponseBytes));
        bounds.maxBodyBytes = maxBytes;
        // Every request of the pull only reads, a POST included: each is safe to repeat.
        ornisdax::JsonExchange answer = ornisdax::ExchangeJson(
            m_idle, m_structureOrigin, [this] { return NewClient(m_structureOrigin); }, *m_pDeadlines,
            std::move(request), bounds, true);
        // Tested before `answered` so that these two get their own texts. The connection is not
        // returned to the pool, as the rest of an answer might still be on it.
        if (answer.late || answer.tooLarge)
        {
            error = answer.late
                        ? L"no complete answer within the total time-out of " +
                              std::to_wstring(m_access.totalTimeoutMs) + L" ms: " + path
                        : L"the answer is larger than " + std::to_wstring(maxBytes) + L" bytes: " + path;
            return false;
        }
        if (!answer.answered)
        {
            error = L"request failed: " + path + L": " + Wide(answer.error);
            ornisdax::RequestFailureNote::Note(Wide(m_structureOrigin + m_structurePath), 0,
                                               Wide(answer.error));
            return false;
        }
        // Given back before the status is judged: an error status is a complete answer too, and
        // its connection can serve the next request.
        m_idle.Give(m_structureOrigin, std::move(answer.spClient));
        httpStatus = answer.status;
        if (httpStatus < 200 || httpStatus >= 300)
        {
            error = L"HTTP status " + std::to_wstring(httpStatus) + L" for " + path;
            ornisdax::RequestFailureNote::Note(Wide(m_structureOrigin + m_structurePath), httpStatus, error);
            return false;
        }
        body = std::move(answer.body);
        return true;
    }
    catch (const std::exception& e)
    {
        error = L"request failed: " + path + L": " + Wide(e.what());
    }
    return false;
}

bool CloudTransport::Download(const std::wstring& url, const std::wstring& targetPath,
                              std::atomic<int64_t>& received, int64_t& size, std::string& sha256,
                              std::wstring& error, int64_t* pModifiedMs)
{
    // Cleared first, so a refused download reports size 0 and no digest. *pModifiedMs is written
    // only on success.
    size = 0;
    sha256.clear();
    int64_t modifiedMs = 0;
    const QString target = ComponentFileUtils::ToFileSystemPath(targetPath);
    bool ok = false;
    try
    {
        UrlParts parts;
        if (!SplitUrl(Narrow(url), parts))
        {
            error = L"not an http or https download address: " + url;
            return false;
        }
        // The token is for the cloud itself, never for a host that a record merely names.
        const httplib::Headers headers = parts.origin == m_structureOrigin || parts.origin == m_staticOrigin
                                             ? Identity(m_access)
                                             : httplib::Headers();
        const std::string& origin = parts.origin;
        const std::string& resource = parts.resource;
        std::unique_ptr<httplib::Client> client = m_idle.Take(origin);
        // Only a connection that sat idle may have been closed by the server unnoticed, so only
        // such a one earns the second attempt.
        const bool reused = client != nullptr;
        if (!client)
            client = NewClient(origin);
        std::unique_ptr<DigestFile> pFile;
        httplib::Result answer(nullptr, httplib::Error::Unknown);
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            {
                // The lock is held just while the file is created, not during the transfer, so
                // downloads do not wait for each other's data.
                const std::lock_guard<std::mutex> creating(FolderEntryLock(targetPath));
                pFile = std::make_unique<DigestFile>(target, received);
            }
            if (!pFile->Ok())
            {
                error = L"cannot write " + ComponentFileUtils::DisplayPath(targetPath);
                return false;
            }
            DigestFile& file = *pFile;
            const auto start = std::chrono::steady_clock::now();
            // Every response is let through, so the body of an error answer lands in the file too;
            // the status check below refuses it and the file is removed.
            answer = client->Get(
                resource, headers, [](const httplib::Response&) { return true; },
                [&file](const char* data, size_t count) { return file.Write(data, count); });
            // A GET that received nothing is safe to repeat once on a new connection.
            if (answer || attempt > 0 || file.Written() != 0 ||
                !ornisdax::ClosedWhileIdle(reused, start, m_access.timeoutMs))
                break;
            std::string unused;
            // Closes the first file before the next attempt opens the same path anew.
            file.Finish(unused, modifiedMs);
            client = NewClient(origin);
        }
        DigestFile& file = *pFile;
        std::string digest;
        // Finished before the answer is judged, so the last gathered bytes are on disk and the
        // file is closed whatever the outcome.
        const bool written = file.Finish(digest, modifiedMs);
        if (!answer)
        {
            // A failed disk write also makes the request fail, because the receiver stops it;
            // asking the file first names the real cause.
            error = file.Ok() ? L"download failed: " + url + L": " + ErrorText(answer.error())
                              : L"cannot write " + ComponentFileUtils::DisplayPath(targetPath);
        }
        else
        {
            m_idle.Give(origin, std::move(client));
            const int status = answer->status;
            // The length is required, since without it a body cut short could pass as complete.
            // Digits only, and 18 at most, keep std::stoll from overflowing; 1000 announced
            // against 998 received is a mismatch.
            const std::string length = answer->get_header_value("Content-Length");
            if (status < 200 || status >= 300)
                error = L"HTTP status " + std::to_wstring(status) + L" for " + url;
            else if (!written)
                error = L"cannot write " + ComponentFileUtils::DisplayPath(targetPath);
            else if (!answer->has_header("Content-Length"))
                error = L"no Content-Length announced for " + url;
            else if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos ||
                     length.size() > 18 || std::stoll(length) != file.Written())
                error = L"size mismatch for " + url + L": announced " + Wide(length) + L" bytes, received " +
                        std::to_wstring(file.Written());
            else
            {
                std::string announced;
                bool valid = true;
                // The digest is optional: when none is found, the matching length alone decides.
                // It is compared in raw form, before the conversion to hex.
                const bool hasDigest =
                    answer->has_header("Repr-Digest") &&
                    ParseReprDigestSha256(answer->get_header_value("Repr-Digest"), announced, valid);
                if (hasDigest && !valid)
                    error = L"malformed Repr-Digest for " + url;
                else if (hasDigest && announced != digest)
                    error = L"SHA-256 digest mismatch for " + url;
                else
                {
                    size = file.Written();
                    if (pModifiedMs)
                        *pModifiedMs = modifiedMs;
                    sha256 = ornisdax::Sha256::Hex(digest);
                    // Set last, so an exception in the lines above still leads to the removal
                    // below.
                    ok = true;
                }
            }
        }
    }
    catch (const std::exception& e)
    {
        error = L"download failed: " + url + L": " + Wide(e.what());
    }
    // The file is closed by now, through Finish or the destructor, and no partial or refused file
    // stays under the target name.
    if (!ok)
        QFile::remove(target);
    return ok;
}
} // namespace ornis::pull
