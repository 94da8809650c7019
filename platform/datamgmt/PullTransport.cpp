#include "platform/datamgmt/PullTransport.h"

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/modelling/StringUtil.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cpprest/astreambuf.h>
#include <cpprest/http_client.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <vector>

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

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "scheme://host:port" of an absolute URL, empty when it is not http or https.
std::string OriginOf(const web::uri& uri)
{
    const std::string scheme = Lower(utility::conversions::to_utf8string(uri.scheme()));
    if ((scheme != "http" && scheme != "https") || uri.host().empty())
        return std::string();
    int port = uri.port();
    if (port <= 0)
        port = scheme == "https" ? 443 : 80;
    return scheme + "://" + Lower(utility::conversions::to_utf8string(uri.host())) + ":" +
           std::to_string(port);
}

std::string OriginOfText(const std::wstring& url)
{
    try
    {
        return url.empty() ? std::string()
                           : OriginOf(web::uri(utility::conversions::to_string_t(Narrow(url))));
    }
    catch (const std::exception&)
    {
        return std::string();
    }
}

void AddIdentity(web::http::http_request& request, const CloudAccess& access)
{
    if (access.token.empty())
        return;
    request.headers().add("Authorization", Narrow(access.token));
    if (!access.userId.empty())
        request.headers().add("userId", Narrow(access.userId));
}

// Writes the answer's body to a file as it arrives, hashing it on the way; the writes complete before the
// client reads on, so memory stays bounded whatever the file's size.
class DigestFileBuffer : public concurrency::streams::details::streambuf_state_manager<uint8_t>
{
public:
    DigestFileBuffer(const QString& path, std::atomic<int64_t>& received)
        : streambuf_state_manager<uint8_t>(std::ios_base::out), m_file(path), m_received(received),
          m_pContext(EVP_MD_CTX_new())
    {
        m_ok = m_pContext && EVP_DigestInit_ex(m_pContext, EVP_sha256(), nullptr) == 1 &&
               m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    ~DigestFileBuffer() override
    {
        this->_close_write();
        EVP_MD_CTX_free(m_pContext);
    }

    bool Finish(std::string& digest)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_ok)
            return false;
        unsigned char bytes[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        m_ok = m_file.flush() && EVP_DigestFinal_ex(m_pContext, bytes, &length) == 1;
        m_file.close();
        digest.assign(reinterpret_cast<const char*>(bytes), length);
        return m_ok;
    }
    int64_t Written() const { return m_written; }
    bool Ok() const { return m_ok; }

private:
    bool can_seek() const override { return false; }
    bool has_size() const override { return false; }
    size_t in_avail() const override { return 0; }
    size_t buffer_size(std::ios_base::openmode) const override { return 0; }
    void set_buffer_size(size_t, std::ios_base::openmode) override {}
    pplx::task<bool> _sync() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return pplx::task_from_result(m_ok && m_file.flush());
    }
    pplx::task<int_type> _putc(uint8_t ch) override
    {
        return pplx::task_from_result<int_type>(Write(&ch, 1) == 1 ? ch : traits::eof());
    }
    pplx::task<size_t> _putn(const uint8_t* ptr, size_t count) override
    {
        return pplx::task_from_result(Write(ptr, count));
    }
    size_t _scopy(uint8_t*, size_t) override { return 0; }
    pplx::task<size_t> _getn(uint8_t*, size_t) override { return pplx::task_from_result<size_t>(0); }
    int_type _sbumpc() override { return traits::eof(); }
    int_type _sgetc() override { return traits::eof(); }
    pplx::task<int_type> _bumpc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    pplx::task<int_type> _getc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    pplx::task<int_type> _nextc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    pplx::task<int_type> _ungetc() override { return pplx::task_from_result<int_type>(traits::eof()); }
    pos_type getpos(std::ios_base::openmode) const override
    {
        return static_cast<pos_type>(m_written.load());
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return static_cast<pos_type>(-1); }
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override
    {
        return static_cast<pos_type>(-1);
    }
    uint8_t* _alloc(size_t) override { return nullptr; }
    void _commit(size_t) override {}
    bool acquire(uint8_t*&, size_t&) override { return false; }
    void release(uint8_t*, size_t) override {}

    size_t Write(const uint8_t* ptr, size_t count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_ok)
            return 0;
        if (m_file.write(reinterpret_cast<const char*>(ptr), static_cast<qint64>(count)) !=
                static_cast<qint64>(count) ||
            EVP_DigestUpdate(m_pContext, ptr, count) != 1)
        {
            m_ok = false;
            return 0;
        }
        m_written += static_cast<int64_t>(count);
        m_received += static_cast<int64_t>(count);
        return count;
    }

    std::mutex m_mutex;
    QFile m_file;
    std::atomic<int64_t>& m_received;
    std::atomic<int64_t> m_written{0};
    EVP_MD_CTX* m_pContext = nullptr;
    bool m_ok = false;
};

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

CloudTransport::CloudTransport(CloudAccess access) : m_access(std::move(access))
{
    m_structureOrigin = OriginOfText(m_access.structureBase);
    m_staticOrigin = OriginOfText(m_access.staticBase);
}

CloudTransport::~CloudTransport() = default;

std::shared_ptr<web::http::client::http_client> CloudTransport::ClientFor(const std::string& base)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& client = m_clients[base];
    if (!client)
    {
        web::http::client::http_client_config config;
        config.set_timeout(std::chrono::milliseconds(m_access.timeoutMs));
        client = std::make_shared<web::http::client::http_client>(
            web::uri(utility::conversions::to_string_t(base)), config);
    }
    return client;
}

bool CloudTransport::GetData(const std::wstring& path, Json::Value& data, std::wstring& error)
{
    try
    {
        if (m_structureOrigin.empty())
        {
            error = L"no usable cloud endpoint";
            return false;
        }
        auto client = ClientFor(Narrow(m_access.structureBase));
        web::http::http_request request(web::http::methods::GET);
        request.set_request_uri(web::uri(utility::conversions::to_string_t(Narrow(path))));
        AddIdentity(request, m_access);
        web::http::http_response answer = client->request(request).get();
        const std::vector<unsigned char> bytes = answer.extract_vector().get();
        const auto status = answer.status_code();
        if (status < 200 || status >= 300)
        {
            error = L"HTTP status " + std::to_wstring(status) + L" for " + path;
            return false;
        }
        if (!ComponentCommonUtils::ReadSuccessEnvelope(std::string(bytes.begin(), bytes.end()), data))
        {
            error = L"the cloud refused or did not answer in its envelope: " + path;
            return false;
        }
        return true;
    }
    catch (const std::exception& e)
    {
        error = L"request failed: " + path + L": " + Wide(e.what());
    }
    return false;
}

bool CloudTransport::Download(const std::wstring& url, const std::wstring& targetPath,
                              std::atomic<int64_t>& received, int64_t& size, std::wstring& error)
{
    size = 0;
    const QString target = ComponentFileUtils::ToFileSystemPath(targetPath);
    bool ok = false;
    try
    {
        const web::uri uri(utility::conversions::to_string_t(Narrow(url)));
        const std::string origin = OriginOf(uri);
        if (origin.empty())
        {
            error = L"not an http or https download address: " + url;
            return false;
        }
        auto client = ClientFor(origin);
        web::http::http_request request(web::http::methods::GET);
        request.set_request_uri(uri.resource());
        // The token is for the cloud itself, never for a host that a record merely names.
        if (origin == m_structureOrigin || origin == m_staticOrigin)
            AddIdentity(request, m_access);
        auto buffer = std::make_shared<DigestFileBuffer>(target, received);
        if (!buffer->Ok())
        {
            error = L"cannot write " + targetPath;
            return false;
        }
        request.set_response_stream(
            concurrency::streams::ostream(concurrency::streams::streambuf<uint8_t>(buffer)));
        web::http::http_response answer = client->request(request).get();
        answer.content_ready().get();
        std::string digest;
        const bool written = buffer->Finish(digest);
        const auto status = answer.status_code();
        const auto& headers = answer.headers();
        if (status < 200 || status >= 300)
            error = L"HTTP status " + std::to_wstring(status) + L" for " + url;
        else if (!written)
            error = L"cannot write " + targetPath;
        else if (!headers.has(U("Content-Length")))
            error = L"no Content-Length announced for " + url;
        else if (static_cast<int64_t>(headers.content_length()) != buffer->Written())
            error = L"size mismatch for " + url + L": announced " +
                    std::to_wstring(headers.content_length()) + L" bytes, received " +
                    std::to_wstring(buffer->Written());
        else
        {
            std::string announced;
            bool valid = true;
            const auto field = headers.find(U("Repr-Digest"));
            const bool hasDigest =
                field != headers.end() &&
                ParseReprDigestSha256(utility::conversions::to_utf8string(field->second), announced, valid);
            if (hasDigest && !valid)
                error = L"malformed Repr-Digest for " + url;
            else if (hasDigest && announced != digest)
                error = L"SHA-256 digest mismatch for " + url;
            else
            {
                size = buffer->Written();
                ok = true;
            }
        }
    }
    catch (const std::exception& e)
    {
        error = L"download failed: " + url + L": " + Wide(e.what());
    }
    if (!ok)
        QFile::remove(target);
    return ok;
}
} // namespace ornis::pull
