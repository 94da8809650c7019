// The envelope reader and the record handlers of every result type, and the parsers of the signal answers.
// The first byte picks the reader; the rest is the answer's body.
#include "FuzzSupport.h"

#include "ComponentSvcs/framework/ResponseHandlerFactory.h"
#include "ComponentSvcs/framework/SignalReplyParsers.h"

#include <QBuffer>
#include <QNetworkReply>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace ornisdax;

namespace
{
// A finished reply without error whose body is the input.
class BodyReply : public QNetworkReply
{
public:
    // Sets what a handler can ask of a reply: an address, status 200 and the finished state. The
    // device must be open before any read, since QIODevice refuses to read from a closed one.
    explicit BodyReply(const QByteArray& body) : m_body(body)
    {
        setUrl(QUrl(QStringLiteral("http://127.0.0.1/fuzz")));
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        open(QIODevice::ReadOnly);
        setFinished(true);
    }
    // QNetworkReply leaves this pure virtual; with the whole body in memory there is no transfer
    // to stop.
    void abort() override {}
    // QIODevice may have buffered bytes that readData already handed over and m_offset has passed.
    // The base's count adds those back to the unread rest of the body.
    qint64 bytesAvailable() const override { return m_body.size() - m_offset + QIODevice::bytesAvailable(); }

protected:
    // Copies the next piece and moves the offset. A 10-byte body read with maxSize 4 gives 4, 4
    // and 2 bytes, then -1 for the end.
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, m_body.size() - m_offset);
        if (n <= 0)
            return -1;
        std::memcpy(data, m_body.constData() + m_offset, static_cast<size_t>(n));
        m_offset += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_offset = 0;
};

// The reply lives on the stack and outlasts the call; the handler's result and error text are both
// dropped.
template <typename T> void Handle(const QByteArray& body)
{
    BodyReply reply(body);
    std::wstring error;
    ResponseHandlerFactory<T>::Handle(&reply, error);
}

// The signal parsers return raw pointers, which are deleted here so that the leak check doesn't
// report them on each input.
template <typename T> void Release(std::vector<T*> records)
{
    for (T* record : records)
        delete record;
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
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    bool nullValue = false;
    // Values 0 to 13 go through Handle with a reply, 14 to 16 straight to a parser with the bytes.
    // A byte of 33 gives 16, the default. A new case needs a larger modulus, or no input reaches
    // it.
    switch (data[0] % 17)
    {
    case 0:
        Handle<bool>(body);
        break;
    case 1:
        Handle<std::wstring>(body);
        break;
    case 2:
        Handle<std::shared_ptr<ISpecification>>(body);
        break;
    case 3:
        Handle<std::shared_ptr<IProjectComponent>>(body);
        break;
    case 4:
        Handle<std::shared_ptr<IDetailedProjectComponent>>(body);
        break;
    case 5:
        Handle<std::vector<std::shared_ptr<ISpecification>>>(body);
        break;
    case 6:
        Handle<std::vector<std::shared_ptr<ILegend>>>(body);
        break;
    case 7:
        Handle<IPagedData<std::vector<std::shared_ptr<ILegend>>>>(body);
        break;
    case 8:
        Handle<std::shared_ptr<ICategoryProperty>>(body);
        break;
    case 9:
        Handle<std::vector<std::shared_ptr<ICategory>>>(body);
        break;
    case 10:
        Handle<std::shared_ptr<ProjectComponentExistingCheck>>(body);
        break;
    case 11:
        Handle<std::vector<std::shared_ptr<IProjectComponent>>>(body);
        break;
    case 12:
        Handle<IPagedData<std::vector<std::shared_ptr<IProjectComponent>>>>(body);
        break;
    case 13:
        Handle<std::vector<std::shared_ptr<ICategoryMapping>>>(body);
        break;
    case 14:
        Release(ParseLegends(body, QStringLiteral("http://127.0.0.1/static")));
        break;
    case 15:
        Release(ParseCurveDefinitions(body, "fuzz"));
        break;
    default:
        Release(ParseCurves(body, nullValue, "fuzz"));
        break;
    }
    return 0;
}
