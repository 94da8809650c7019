/*
 * Builds log entries from parts and writes them to LogSink, as UTF-8 bytes where possible. A part
 * holds either a QString or ready UTF-8 bytes, and a list of entries is flattened into one. The
 * logger's methods all go through Write, which tries ToUtf8 and falls back to ToText. LoggedBody
 * and LoggedBodyUtf8 prepare message bodies for such entries, shortening them to a bound that is
 * read from the environment on each call.
 */
#include "platform/servicekit/DaxLogger.h"

#include "platform/modelling/LogManager.h"

#include <QtGlobal>

#include <cstdint>
#include <cstring>

namespace ornisdax
{
DaxLogObject::DaxLogObject(const QString& text) : m_parts{Part{text, {}, false}} {}
DaxLogObject::DaxLogObject(const char* text) : DaxLogObject(QString::fromUtf8(text)) {}
DaxLogObject::DaxLogObject(const std::string& text) : DaxLogObject(QString::fromStdString(text)) {}
DaxLogObject::DaxLogObject(const std::wstring& text) : DaxLogObject(QString::fromStdWString(text)) {}
DaxLogObject::DaxLogObject(const wchar_t* text) : DaxLogObject(QString::fromWCharArray(text)) {}

DaxLogObject::DaxLogObject(std::initializer_list<DaxLogObject> parts)
{
    std::size_t count = 0;
    for (const auto& part : parts)
        count += part.m_parts.size();
    m_parts.reserve(count);
    for (const auto& part : parts)
        m_parts.insert(m_parts.end(), part.m_parts.begin(), part.m_parts.end());
}

DaxLogObject::~DaxLogObject() = default;

DaxLogObject DaxLogObject::Utf8(const QByteArray& text)
{
    DaxLogObject entry(QString{});
    // The QString constructor made exactly one part, so front() exists and can be replaced.
    entry.m_parts.front() = Part{QString(), text, true};
    return entry;
}

QString DaxLogObject::ToText() const
{
    QString text;
    for (const auto& part : m_parts)
        text += part.isUtf8 ? QString::fromUtf8(part.utf8.constData(), part.utf8.size()) : part.text;
    return text;
}

// An unpaired surrogate in a text part fails the whole entry, since toUtf8() would replace it. On
// false, `text` may already hold the parts before it.
bool DaxLogObject::ToUtf8(QByteArray* text) const
{
    text->clear();
    for (const auto& part : m_parts)
    {
        if (part.isUtf8)
            text->append(part.utf8);
        else if (part.text.isValidUtf16())
            text->append(part.text.toUtf8());
        else
            return false;
    }
    return true;
}

namespace
{
constexpr int kDefaultLoggedBodyBytes = 8192;

int LoggedBodyBound()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("ORNIS_LOG_BODY_MAX_BYTES", &ok);
    // An unset, non-numeric or negative value gives the default. 0 is accepted and leaves only the
    // size note of a non-empty body.
    return ok && value >= 0 ? value : kDefaultLoggedBodyBytes;
}
} // namespace

QString LoggedBody(const QByteArray& body)
{
    const int bound = LoggedBodyBound();
    if (body.size() <= bound)
        return QString::fromUtf8(body);
    // Cut before a UTF-8 continuation byte, so the kept beginning stays valid text.
    int cut = bound;
    // body[cut] is the first byte dropped, and it exists because the body is longer than the
    // bound. With a bound of 4, "abc" followed by E2 82 AC has 82 at index 4, so cut moves to 3
    // and the whole character goes.
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(body.constData(), cut) +
           QStringLiteral("... (%1 bytes, the first %2 logged)").arg(body.size()).arg(cut);
}

namespace
{
// True when QString::fromUtf8(body).toUtf8() gives the body back: well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), no NUL (where Qt stops reading) and no leading byte order mark
// (which Qt drops).
bool IsExactUtf8(const QByteArray& body)
{
    const auto* p = reinterpret_cast<const unsigned char*>(body.constData());
    const auto* const end = p + body.size();
    if (body.startsWith("\xEF\xBB\xBF"))
        return false;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
    while (p < end)
    {
        // Eight ASCII bytes at a time, none of them NUL.
        std::uint64_t word = 0;
        // A byte's high bit ends up set if it was set in word or if the byte is zero: 0x00 - 0x01
        // gives 0xFF, while 0x41 gives 0x40 and stays clear. A borrow starts only at a zero byte,
        // so it cannot spoil an otherwise good word. memcpy avoids an unaligned read. A failed
        // test rejects nothing; the bytes are then examined singly.
        if (end - p >= 8 &&
            (std::memcpy(&word, p, 8), ((word | ((word - kLowBits) & ~word)) & kHighBits) == 0))
        {
            p += 8;
            continue;
        }
        const unsigned char lead = *p;
        if (lead >= 0x01 && lead < 0x80)
        {
            ++p;
            continue;
        }
        int length = 0;
        // These bounds apply to the second byte alone, where the lead byte can narrow the usual 80
        // to BF.
        unsigned char min = 0x80;
        unsigned char max = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            // E0 80 80 would be an overlong form, so E0 needs at least A0 next; ED A0 80 would be
            // the surrogate U+D800, so ED allows at most 9F.
            min = lead == 0xE0 ? 0xA0 : 0x80;
            max = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF
            // is U+10FFFF, the last one allowed.
            min = lead == 0xF0 ? 0x90 : 0x80;
            max = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false; // NUL, a continuation byte, C0, C1 or F5 and above
        // The length test comes first, so a sequence cut off by the end of the body is refused
        // before p[1] is read.
        if (end - p < length || p[1] < min || p[1] > max)
            return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}
} // namespace

QByteArray LoggedBodyUtf8(const QByteArray& body)
{
    // A short, exact body is returned without conversion; the others go through QString, which
    // gives the same bytes as encoding LoggedBody's text.
    if (body.size() <= LoggedBodyBound() && IsExactUtf8(body))
        return body;
    return LoggedBody(body).toUtf8();
}

QString LoggedBody(const std::string& body)
{
    // fromRawData wraps the string's memory without copying; that is enough because the QString
    // returned holds its own text.
    return LoggedBody(QByteArray::fromRawData(body.data(), static_cast<int>(body.size())));
}

namespace
{
class FileDaxLogger final : public IDaxLogger
{
public:
    void Info(const DaxLogObject& entry) override { Write(brel::LogSink::Level::Info, entry); }
    void Error(const DaxLogObject& entry) override { Write(brel::LogSink::Level::Error, entry); }
    void Warn(const DaxLogObject& entry) override { Write(brel::LogSink::Level::Warn, entry); }
    void Debug(const DaxLogObject& entry) override { Write(brel::LogSink::Level::Debug, entry); }

private:
    static void Write(brel::LogSink::Level level, const DaxLogObject& entry)
    {
        QByteArray text;
        if (entry.ToUtf8(&text))
            brel::LogSink::WriteUtf8(level, text);
        else
            brel::LogSink::Write(level, entry.ToText());
    }
};
} // namespace

IDaxLogger* IDaxLogger::Get()
{
    static FileDaxLogger logger;
    return &logger;
}
} // namespace ornisdax
