// The three HTTP paths of the client (Qt, the blocking exchanges, the pull) over HTTPS, against the emulator
// serving TLS on loopback: with the test CA trusted they return what plain HTTP returns; a server certificate
// they cannot trust, or one for another name, ends each request with an error before anything reaches the
// cloud or the disk.
//
// How this process trusts the test CA, per stack (found by trying each):
// - cpp-httplib's client (the pull and the blocking exchanges) loads OpenSSL's default verify paths when
//   given no CA file: it reads the SSL_CERT_FILE environment variable, so that names a file holding only the
//   test CA.
// - Qt ignores SSL_CERT_FILE: it hands OpenSSL its own list of system certificate folders and loads the
//   system CAs itself (requests to the trusted emulator failed with only the variable set). The test CA is
//   therefore added to QSslConfiguration's default configuration, which every QNetworkRequest without a
//   configuration of its own uses when it is sent.
#include "PullTestSupport.h"

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/PullTransport.h"
#include "platform/servicekit/CustomFileReply.h"
#include "platform/servicekit/UploadTask.h"
#include "support/CliTestSupport.h"
#include "support/RecordDumps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <cpprest/http_client.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

ORNIS_USE_EMULATOR();

namespace
{
using namespace ornisdax;
using ornistest::Await;
using ornistest::Cloud;
using ornistest::Emu;
using ornistest::EmulatorEnvironment;
using ornistest::kProject;
using ornistest::kPump;
using pulltest::DumpFiles;
using pulltest::DumpStore;

// Each wait in RunOpenssl gets this much separately, so one stuck command can take up to 90
// seconds: 30 to start, 30 to finish and 30 more after it is killed.
constexpr int kOpensslTimeoutMs = 30000;
const char* const kBigFileId = "https-big-file";

// Runs the openssl tool in `folder`; the failure, with its output, in *pError.
bool RunOpenssl(const QString& folder, const QStringList& arguments, std::string* pError)
{
    // findExecutable searches PATH and returns an empty string when it finds nothing. The fixed
    // path is then tried, and if that does not exist either, waitForStarted fails and the function
    // returns false.
    QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty())
        program = QStringLiteral("/usr/bin/openssl");
    QProcess process;
    process.setWorkingDirectory(folder);
    // openssl reports its errors on stderr, so the channels are merged to let the single readAll
    // below put that text into *pError.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished is reached only if the process started, so a program that cannot be run
    // fails here without the second wait.
    const bool finished =
        process.waitForStarted(kOpensslTimeoutMs) && process.waitForFinished(kOpensslTimeoutMs);
    if (!finished)
    {
        // The process must be gone before its output is read and before the QProcess is destroyed,
        // hence the second wait after kill.
        process.kill();
        process.waitForFinished(kOpensslTimeoutMs);
    }
    // The exit code means something only after a normal exit, so a crashed openssl is told apart
    // by exitStatus first.
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    *pError = "openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
              " failed: " + QString::fromLocal8Bit(process.readAll()).toStdString();
    return false;
}

// A test CA, two server certificates it signed (one for 127.0.0.1, one for another name only) and a
// self-signed one for 127.0.0.1, all with P-256 keys.
struct TestPki
{
    QString folder;
    QString File(const char* name) const { return folder + QLatin1Char('/') + QLatin1String(name); }

    // Builds everything in a new temporary folder. The steps are joined by &&, so the first one
    // that fails ends the chain and no later command can overwrite the message in *pError.
    bool Make(std::string* pError)
    {
        folder = ornistest::MakeTempFolder(QStringLiteral("pki"));
        // The key options are common to all four certificates. -nodes leaves the private keys
        // unencrypted; otherwise openssl would ask for a passphrase, with nobody there to answer
        // it.
        const QStringList newKey = {QStringLiteral("-newkey"), QStringLiteral("ec"),
                                    QStringLiteral("-pkeyopt"),
                                    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // Issues one server certificate in three steps: write the extension file, create a key
        // with a signing request, and let the CA sign that request. For "server" this leaves
        // server.ext, server.key, server.csr and server.pem in the folder. It needs ca.pem and
        // ca.key, so the CA must have been made first. Serials must differ between certificates of
        // one issuer, which is why the callers pass 2 and 3.
        const auto signedByCa = [&](const char* name, const char* altName, const char* serial)
        {
            const QString base = QString::fromLatin1(name);
            const QByteArray extensions = QByteArray("subjectAltName=") + altName +
                                          "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                          "extendedKeyUsage=serverAuth\n";
            return ornistest::WriteFile(folder + QLatin1Char('/') + base + QStringLiteral(".ext"),
                                        extensions) &&
                   RunOpenssl(folder,
                              QStringList{QStringLiteral("req")} + newKey +
                                  QStringList{QStringLiteral("-keyout"), base + QStringLiteral(".key"),
                                              QStringLiteral("-out"), base + QStringLiteral(".csr"),
                                              QStringLiteral("-subj"),
                                              QStringLiteral("/CN=ornis test ") + base},
                              pError) &&
                   RunOpenssl(folder,
                              {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                               base + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                               QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                               QStringLiteral("-set_serial"), QString::fromLatin1(serial),
                               QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                               base + QStringLiteral(".ext"), QStringLiteral("-out"),
                               base + QStringLiteral(".pem")},
                              pError);
        };
        // The CA comes first because both signedByCa calls read its files. The two bad
        // certificates fail for different reasons: othername.pem has a trusted issuer but the
        // wrong name, while selfsigned.pem has the right name but no trusted issuer. Each thus
        // exercises one check of the client on its own. All certificates last two days, enough for
        // one run.
        return RunOpenssl(folder,
                          QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey +
                              QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                          QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                          QStringLiteral("-days"), QStringLiteral("2"),
                                          QStringLiteral("-subj"), QStringLiteral("/CN=Ornis Test CA"),
                                          QStringLiteral("-addext"),
                                          QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                          QStringLiteral("-addext"),
                                          QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                          pError) &&
               signedByCa("server", "IP:127.0.0.1", "2") &&
               signedByCa("othername", "DNS:other.invalid", "3") &&
               RunOpenssl(folder,
                          QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + newKey +
                              QStringList{QStringLiteral("-keyout"), QStringLiteral("selfsigned.key"),
                                          QStringLiteral("-out"), QStringLiteral("selfsigned.pem"),
                                          QStringLiteral("-days"), QStringLiteral("2"),
                                          QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                          QStringLiteral("-addext"),
                                          QStringLiteral("subjectAltName=IP:127.0.0.1")},
                          pError);
    }
};

// 3 MiB that are not all alike, so that a lost or repeated TLS record shows.
std::string BigFile()
{
    std::string bytes(3u * 1024u * 1024u, '\0');
    // Within a 4096-byte block the values repeat every 256 bytes, and each new block is shifted by
    // one: byte 0 is 0, byte 1 is 131, byte 256 is 0 again and byte 4096 is 1. A full TLS record
    // holds 16 KiB, or four blocks, so neighbouring records differ by a shift of four and cannot
    // be swapped or dropped unseen.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131u + i / 4096u) & 0xff);
    return bytes;
}

QByteArray SampleFile(const char* relative)
{
    // ORNIS_TEST_DATA_DIR has to be a string literal, since it is joined with the rest of the path
    // at compile time.
    return ornistest::ReadFile(QStringLiteral(ORNIS_TEST_DATA_DIR "/sample-project/") +
                               QLatin1String(relative));
}

std::wstring Wide(const std::string& text)
{
    // Goes through QString so that UTF-8 is decoded; widening byte by byte would break characters
    // outside ASCII. Narrow is the reverse.
    return QString::fromStdString(text).toStdWString();
}

std::string Narrow(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// Replaces every occurrence of an emulator's base URL, so that two emulators' answers compare.
std::string WithoutBase(std::string text, const std::string& base)
{
    for (std::size_t at = text.find(base); at != std::string::npos; at = text.find(base, at))
        text.replace(at, base.size(), "<base>");
    return text;
}

// The product's blocking exchange of one GET.
bool BlockingGet(const std::string& base, const std::wstring& path, std::string& response)
{
    // The client is built anew from the base for each call, so one test can send the same GET to a
    // plain and to a TLS emulator without touching the configured endpoint.
    web::http::client::http_client client(utility::conversions::to_string_t(base));
    return ComponentCommonUtils::GetComponentDetailFromHttp(
        client, path, L"", Wide(EmulatorEnvironment::kUserId), Wide(EmulatorEnvironment::kToken), response,
        L"GET", "");
}

// cpp-httplib's client on this base, trusting what this process trusts (SSL_CERT_FILE).
httplib::Client DirectClient(const std::string& base)
{
    // The scheme in the base decides between plain HTTP and TLS, so the same helper serves both
    // kinds of URL.
    httplib::Client client(base);
    client.set_default_headers({{"Authorization", EmulatorEnvironment::kToken}});
    // Both limits are 10 seconds (seconds, then microseconds), so a server that hangs fails the
    // test instead of blocking it.
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(10, 0);
    return client;
}

// Connects to the port over TCP and sends nothing; whether the server closes the connection within
// `boundMs`.
bool SilentConnectionIsClosed(int port, int boundMs)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays false if the socket cannot be made or the connection is refused, so a server that is
    // not listening is not mistaken for one that hung up.
    bool closed = false;
    if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    {
        pollfd fd{sock, POLLIN, 0};
        char byte = 0;
        // poll returns 1 once there is something to read or the peer has closed, and 0 when
        // boundMs runs out; recv is skipped in that case because it would block. After that, recv
        // gives 0 for an orderly close and -1 for a reset, and both count as closed. A byte sent
        // by the server gives 1 and does not count.
        closed = ::poll(&fd, 1, boundMs) == 1 && ::recv(sock, &byte, 1, 0) <= 0;
    }
    if (sock >= 0)
        ::close(sock);
    return closed;
}

ornis::pull::CloudAccess AccessTo(const std::string& base)
{
    // Collects what a CloudTransport needs to talk to the emulator directly, without going through
    // the endpoint set by UseCloud.
    ornis::pull::CloudAccess access;
    access.structureBase = Wide(base);
    access.staticBase = Wide(base + "/static");
    access.token = Wide(EmulatorEnvironment::kToken);
    access.userId = Wide(EmulatorEnvironment::kUserId);
    access.timeoutMs = 10000;
    return access;
}

// Holds no host, so the same path can be sent to each emulator's base.
const std::wstring kDetailPath = L"/structural/project/demo-project/suite/1001/2/info";

// One request straight through an emulator's routes, without a socket; the raw answer.
std::string RawRequest(cloudemu::CloudEmulator& emulator, const std::string& method,
                       const std::string& target, const std::string& body = std::string())
{
    // Since no socket and no TLS handshake are involved, this also reaches the emulators whose
    // certificates the clients refuse. Content-Length comes from size(), which counts bytes, as
    // the header requires: the two characters of "流量" in the pump's edit count as six.
    return emulator.ServeRawRequest(
        method + " " + target +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + EmulatorEnvironment::kToken +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body);
}

// A cloud edit of the pump, so that a pull from this emulator would change the store and the folders.
bool RenamePumpOnCloud(cloudemu::CloudEmulator& emulator)
{
    const std::string body =
        "{\"version\":2,\"name\":\"PumpRenamed\",\"familyTypes\":[{\"name\":\"DN100\","
        "\"parameterValues\":[{\"name\":\"流量\",\"parameterCode\":\"flow\",\"value\":\"77\"}]}]}";
    const std::string answer =
        RawRequest(emulator, "PUT", "/structural/project/demo-project/suite/1001/upgrade", body);
    // The status alone would not prove the edit: the emulator can also answer 200 with an error
    // code in the body, as the envelope fault further down shows. rfind with position 0 tests only
    // the start of the text.
    return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find("\"success\"") != std::string::npos;
}

// The certificates and the three TLS emulators are made once and shared by all tests here, because
// generating keys and starting servers for each test would be slow. What a test may change is
// reset around it: faults, journals, the endpoint and the scratch folder. A failure in the shared
// part is kept in s_setUpError and reported by SetUp, so each test fails with its cause.
class Https : public pulltest::PullTest
{
protected:
    static void SetUpTestSuite()
    {
        s_pki = std::make_unique<TestPki>();
        std::string error;
        if (!s_pki->Make(&error))
        {
            // Returning here leaves the emulators null, which is why SetUp checks s_setUpError
            // before it touches them.
            s_setUpError = error;
            return;
        }
        // This must be set before a cpp-httplib client makes its first TLS connection, and it
        // holds for the whole process until TearDownTestSuite.
        qputenv("SSL_CERT_FILE", s_pki->File("ca.pem").toUtf8());
        // defaultConfiguration returns a copy, so adding the CA has no effect until the copy is
        // set as the default again.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromPath(s_pki->File("ca.pem")));
        QSslConfiguration::setDefaultConfiguration(configuration);

        // Returns null both when the emulator does not start and when the big file cannot be
        // stored, so one null check per emulator covers both.
        const auto start = [&](const char* name, const char* cert, const char* key)
        {
            cloudemu::Options options;
            options.tlsCertFile = s_pki->File(cert).toStdString();
            options.tlsKeyFile = s_pki->File(key).toStdString();
            auto emulator = ornistest::StartSampleEmulator(QString::fromLatin1(name),
                                                           EmulatorEnvironment::kToken, options);
            if (emulator && !emulator->PutFile(kBigFileId, BigFile()))
                emulator.reset();
            return emulator;
        };
        s_trusted = start("tls-trusted", "server.pem", "server.key");
        s_selfSigned = start("tls-self-signed", "selfsigned.pem", "selfsigned.key");
        s_otherName = start("tls-other-name", "othername.pem", "othername.key");
        // The edits run only when all three pointers are set. The trusted emulator is deliberately
        // left unedited: its answers are compared with those of the plain one, which also serves
        // the unchanged sample.
        if (!s_trusted || !s_selfSigned || !s_otherName)
            s_setUpError = "an emulator did not start";
        else if (!RenamePumpOnCloud(*s_selfSigned) || !RenamePumpOnCloud(*s_otherName))
            s_setUpError = "the pump could not be edited on the untrusted emulators";
    }

    static void TearDownTestSuite()
    {
        // Iterates over the addresses of the owning pointers so that they can be reset in place.
        // Some may be null if the setup stopped early.
        for (auto* emulator : {&s_trusted, &s_selfSigned, &s_otherName})
        {
            if (*emulator)
                (*emulator)->Stop();
            emulator->reset();
        }
        qunsetenv("SSL_CERT_FILE");
    }

    void SetUp() override
    {
        // The base class goes first, so that the endpoint saved next is the one it leaves in place
        // and not the one from before it ran.
        PullTest::SetUp();
        m_previousEndPoint = qgetenv("ORNIS_STRUCTURE_ENDPOINT");
        // GoogleTest still runs TearDown after a fatal failure in SetUp, so the endpoint has to be
        // saved above this line. The check must also come before the loop, which dereferences all
        // three emulators.
        ASSERT_EQ(s_setUpError, "");
        // The emulators outlive a single test, and several tests count journal entries or expect
        // none, so traces of an earlier test would make them fail.
        for (auto* emulator : {s_trusted.get(), s_selfSigned.get(), s_otherName.get()})
        {
            emulator->ClearFaults();
            emulator->ClearJournal();
        }
        m_folder = ornistest::MakeTempFolder(QStringLiteral("https-files"));
    }

    void TearDown() override
    {
        // Undoes UseCloud in both places before the base class cleans up, so later tests do not
        // talk to an emulator of this suite.
        ProjectCloudComponentServiceTestAccess::SwapStructureEndPoint(QString::fromUtf8(m_previousEndPoint));
        qputenv("ORNIS_STRUCTURE_ENDPOINT", m_previousEndPoint);
        PullTest::TearDown();
    }

    // Points the cloud client and the pull at the emulator with this base URL.
    static void UseCloud(const std::string& base)
    {
        // The endpoint is kept in two places, the one swapped here and the environment variable.
        // Changing only one would leave part of the product talking to the previous server.
        ProjectCloudComponentServiceTestAccess::SwapStructureEndPoint(QString::fromStdString(base));
        qputenv("ORNIS_STRUCTURE_ENDPOINT", QByteArray::fromStdString(base));
    }

    // A fresh, empty product root.
    static void NewHome()
    {
        qputenv("ORNIS_HOME", ornistest::MakeTempFolder(QStringLiteral("home")).toUtf8());
    }

    // The emulator pointer is borrowed from the fixture's static members and is valid until
    // TearDownTestSuite.
    struct Untrusted
    {
        const char* name;
        cloudemu::CloudEmulator* emulator;
    };
    // Built on each call because the emulators do not exist before SetUpTestSuite has run.
    static std::vector<Untrusted> UntrustedServers()
    {
        return {{"self-signed certificate", s_selfSigned.get()},
                {"certificate for another name", s_otherName.get()}};
    }

    static inline std::unique_ptr<TestPki> s_pki;
    // Empty means that the shared setup succeeded.
    static inline std::string s_setUpError;
    static inline std::unique_ptr<cloudemu::CloudEmulator> s_trusted;
    static inline std::unique_ptr<cloudemu::CloudEmulator> s_selfSigned;
    static inline std::unique_ptr<cloudemu::CloudEmulator> s_otherName;

    QByteArray m_previousEndPoint;
    QString m_folder;
};

TEST_F(Https, TheEmulatorServesTlsOnlyWithBothFilesAndNamesItsBaseHttps)
{
    EXPECT_EQ(s_trusted->BaseUrl(), "https://127.0.0.1:" + std::to_string(s_trusted->Port()));
    EXPECT_EQ(Emu().BaseUrl().rfind("http://127.0.0.1:", 0), 0u);

    // A plain request to the TLS port is no HTTP exchange: nothing is routed or journaled.
    httplib::Client plain("http://127.0.0.1:" + std::to_string(s_trusted->Port()));
    plain.set_connection_timeout(5, 0);
    plain.set_read_timeout(5, 0);
    const auto answer = plain.Get("/structural/project/demo-project/suite/1001/2/info");
    // The server may drop the connection or answer with an error status; both are accepted, as
    // long as the journal stays empty.
    EXPECT_TRUE(!answer || answer->status >= 400);
    EXPECT_TRUE(s_trusted->Journal().empty());

    struct Case
    {
        const char* name;
        std::string cert;
        std::string key;
    };
    // One case per way the pair can be incomplete or inconsistent. Start must refuse each with a
    // message and must not fall back to plain HTTP.
    const std::vector<Case> cases = {
        {"certificate alone", s_pki->File("server.pem").toStdString(), ""},
        {"key alone", "", s_pki->File("server.key").toStdString()},
        {"key of another certificate", s_pki->File("server.pem").toStdString(),
         s_pki->File("othername.key").toStdString()},
        {"missing certificate file", (m_folder + QStringLiteral("/none.pem")).toStdString(),
         s_pki->File("server.key").toStdString()},
    };
    for (const auto& c : cases)
    {
        cloudemu::Options options;
        // Every attempt gets its own state folder, so nothing left by one can influence the next.
        options.stateDir = ornistest::MakeTempFolder(QStringLiteral("tls-refused")).toStdString();
        options.tokens = {EmulatorEnvironment::kToken};
        options.tlsCertFile = c.cert;
        options.tlsKeyFile = c.key;
        cloudemu::CloudEmulator emulator(options);
        std::string error;
        EXPECT_FALSE(emulator.Start(&error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        EXPECT_FALSE(emulator.IsRunning()) << c.name;
    }
}

TEST_F(Https, QtRequestsOverTrustedTlsReturnWhatPlainHttpReturns)
{
    // The reference answer is fetched before UseCloud, which redirects the client for the rest of
    // the test.
    auto plainSpecs = Await(Cloud()->GetSpecifications(kProject, kPump, 2));
    ASSERT_EQ(plainSpecs->GetErrorMessage(), L"");
    UseCloud(s_trusted->BaseUrl());

    auto specs = Await(Cloud()->GetSpecifications(kProject, kPump, 2));
    ASSERT_EQ(specs->GetErrorMessage(), L"");
    const std::wstring dump = ornistest::Dump(specs->GetData());
    EXPECT_EQ(dump, ornistest::Dump(plainSpecs->GetData()));
    EXPECT_EQ(dump.rfind(L"[DN100|", 0), 0u) << Narrow(dump);

    auto detailed = Await(Cloud()->GetDetailedComponent(kProject, kPump, 2));
    ASSERT_EQ(detailed->GetErrorMessage(), L"");
    ASSERT_TRUE(detailed->GetData());
    EXPECT_EQ(detailed->GetData()->id, L"1001");
    EXPECT_EQ(detailed->GetData()->name, L"Pump");
    EXPECT_EQ(detailed->GetData()->version, 2);

    auto url = Await(Cloud()->GetComponentDownloadUrl(kProject, kPump, 2));
    ASSERT_EQ(url->GetErrorMessage(), L"");
    // Checks that the emulator builds its file URLs on its HTTPS base; with a plain base the
    // download below would not go over TLS.
    ASSERT_EQ(url->GetData().rfind(Wide(s_trusted->BaseUrl() + "/structural/file/"), 0), 0u);
    const QString package = m_folder + QStringLiteral("/Pump.kub");
    auto download = Await(Cloud()->DownloadComponent(url->GetData(), package.toStdWString()));
    ASSERT_EQ(download->GetErrorMessage(), L"");
    EXPECT_EQ(ornistest::ReadFile(package), SampleFile("packages/pump-v2.kub"));

    const QString big = m_folder + QStringLiteral("/big.bin");
    auto bigDownload = Await(Cloud()->DownloadComponent(
        Wide(s_trusted->BaseUrl() + "/structural/file/" + kBigFileId), big.toStdWString()));
    ASSERT_EQ(bigDownload->GetErrorMessage(), L"");
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 3 MiB buffers on a mismatch.
    EXPECT_TRUE(ornistest::ReadFile(big) == QByteArray::fromStdString(BigFile()));
    // One entry each for the specifications, the detailed component, the download URL and the two
    // downloads. The first call went to the plain emulator and is not in this journal.
    EXPECT_EQ(s_trusted->Journal().size(), 5u);
}

TEST_F(Https, QtUploadsOverTrustedTlsSendTheWholePackage)
{
    UseCloud(s_trusted->BaseUrl());
    const QString package = m_folder + QStringLiteral("/big.kub");
    ASSERT_TRUE(ornistest::WriteFile(package, QByteArray::fromStdString(BigFile())));
    auto upload = std::make_shared<UploadTask>(kProject, L"big.kub", package.toStdWString());
    // The result is read right after this call without Await, so the test relies on AddTasks
    // returning only once the upload has ended.
    UploadTaskManager::Get()->AddTasks({upload});
    ASSERT_EQ(upload->GetErrorMessage(), L"");
    // 3145728 is 3 * 1024 * 1024, the size of BigFile, so the server's own count confirms that the
    // whole body arrived.
    EXPECT_NE(upload->GetBodyDataString().find("\"size\":3145728"), std::string::npos)
        << upload->GetBodyDataString();
    const auto journal = s_trusted->Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].rawTarget, "/structural/project/demo-project/suite/file/upload?fileName=big.kub");
    EXPECT_EQ(journal[0].status, 200);
    EXPECT_EQ(journal[0].bodySize, 3u * 1024u * 1024u);
    EXPECT_TRUE(journal[0].body == BigFile());
}

TEST_F(Https, QtRequestsToAServerItCannotTrustFailBeforeAnyRequestIsServed)
{
    // The URL comes from the plain emulator because the untrusted ones cannot be asked for one.
    const std::wstring plainUrl = Await(Cloud()->GetComponentDownloadUrl(kProject, kPump, 2))->GetData();
    // Makes sure that cutting off the plain base's length below leaves exactly the path, which is
    // then appended to the untrusted server's base.
    ASSERT_EQ(plainUrl.rfind(Wide(Emu().BaseUrl()), 0), 0u);
    for (const auto& server : UntrustedServers())
    {
        SCOPED_TRACE(server.name);
        UseCloud(server.emulator->BaseUrl());

        auto specs = Await(Cloud()->GetSpecifications(kProject, kPump, 2));
        EXPECT_NE(specs->GetErrorMessage(), L"");
        EXPECT_TRUE(specs->GetData().empty());

        auto removal = Await(Cloud()->DeleteComponent(kProject, L"2002", 1));
        EXPECT_NE(removal->GetErrorMessage(), L"");

        // The same file on this server: the seed gives it the same id.
        const std::wstring url = Wide(server.emulator->BaseUrl()) + plainUrl.substr(Emu().BaseUrl().size());
        // The server's name becomes a subfolder, so the second round does not look into the folder
        // of the first.
        const QString target =
            m_folder + QStringLiteral("/") + QString::fromLatin1(server.name) + "/Pump.kub";
        auto download = Await(Cloud()->DownloadComponent(url, target.toStdWString()));
        EXPECT_NE(download->GetErrorMessage(), L"");
        EXPECT_FALSE(QFileInfo::exists(target));
        // Looks at the whole folder and not just the target, to catch a partial download left
        // under another name.
        EXPECT_TRUE(QDir(QFileInfo(target).absolutePath()).isEmpty());

        // The upload service's own network manager.
        const QString package = m_folder + QStringLiteral("/upload.kub");
        ASSERT_TRUE(ornistest::WriteFile(package, QByteArray("PK\x03\x04 package")));
        auto upload = std::make_shared<UploadTask>(kProject, L"upload.kub", package.toStdWString());
        UploadTaskManager::Get()->AddTasks({upload});
        EXPECT_NE(upload->GetErrorMessage(), L"");
        EXPECT_EQ(upload->GetBodyDataString(), "");

        // The journal shows that nothing was routed, and the stored JSON, read straight from the
        // emulator, shows that the deletion did not take effect.
        EXPECT_TRUE(server.emulator->Journal().empty());
        EXPECT_NE(server.emulator->StoredVersionJson("demo-project", "2002", 1).find("\"2002\""),
                  std::string::npos);
    }
}

TEST_F(Https, BlockingExchangesOverTrustedTlsReturnWhatPlainHttpReturns)
{
    std::string plain;
    ASSERT_TRUE(BlockingGet(Emu().BaseUrl(), kDetailPath, plain));
    std::string secure;
    ASSERT_TRUE(BlockingGet(s_trusted->BaseUrl(), kDetailPath, secure));
    // The answers contain file URLs with the base of the server that gave them, so they can match
    // only once both bases are masked.
    EXPECT_EQ(WithoutBase(secure, s_trusted->BaseUrl()), WithoutBase(plain, Emu().BaseUrl()));
    EXPECT_NE(secure.find("\"name\":\"Pump\""), std::string::npos) << secure;
    // Masking would hide a file URL that was built on the wrong base, so the real one is checked
    // in the unmasked text.
    EXPECT_NE(secure.find("\"" + s_trusted->BaseUrl() + "/structural/file/"), std::string::npos) << secure;
    ASSERT_EQ(s_trusted->Journal().size(), 1u);
    EXPECT_EQ(s_trusted->Journal()[0].rawTarget, Narrow(kDetailPath));
    EXPECT_EQ(s_trusted->Journal()[0].Header("Authorization"), EmulatorEnvironment::kToken);
}

TEST_F(Https, BlockingExchangesWithAServerTheyCannotTrustFailBeforeAnyRequestIsServed)
{
    for (const auto& server : UntrustedServers())
    {
        SCOPED_TRACE(server.name);
        // Starts out non-empty so that the check below proves that the failed exchange clears the
        // response.
        std::string response = "left over";
        EXPECT_FALSE(BlockingGet(server.emulator->BaseUrl(), kDetailPath, response));
        EXPECT_EQ(response, "");

        // BlockingGet was given its base directly, whereas SendDeleteComponent uses the configured
        // endpoint.
        UseCloud(server.emulator->BaseUrl());
        EXPECT_FALSE(Cloud()->SendDeleteComponent(kProject, L"2002", 1));

        EXPECT_TRUE(server.emulator->Journal().empty());
        EXPECT_NE(server.emulator->StoredVersionJson("demo-project", "2002", 1).find("\"2002\""),
                  std::string::npos);
    }
}

TEST_F(Https, APullOverTrustedTlsWritesWhatAPullOverPlainHttpWrites)
{
    // This pull over plain HTTP is the reference. Its dumps must be taken before NewHome moves the
    // product root.
    UseCloud(Emu().BaseUrl());
    ComponentPullReport report;
    ASSERT_GT(pulltest::Pull(kProject, nullptr, &report), 0) << Narrow(report.error);
    const std::string plainStore = DumpStore();
    const auto plainFiles = DumpFiles();

    // With an empty root the second pull cannot pass by finding the first one's results already
    // there.
    NewHome();
    UseCloud(s_trusted->BaseUrl());
    std::map<std::wstring, int> written;
    ASSERT_GT(pulltest::Pull(kProject, &written, &report), 0) << Narrow(report.error);
    EXPECT_EQ(written.count(L"1001"), 1u);
    EXPECT_EQ(DumpStore(), plainStore);
    EXPECT_TRUE(DumpFiles() == plainFiles);
    EXPECT_EQ(pulltest::ReadProductFile(QStringLiteral("3d/Pump/Pump.kub")),
              SampleFile("packages/pump-v2.kub"));
    // Equal stores and folders do not show where the files came from; the journal proves that at
    // least one was downloaded over TLS.
    bool downloaded = false;
    for (const auto& entry : s_trusted->Journal())
        downloaded = downloaded || entry.path.rfind("/structural/file/", 0) == 0;
    EXPECT_TRUE(downloaded);

    // The transport's downloads on their own, with a body of many TLS records.
    ornis::pull::CloudTransport transport(AccessTo(s_trusted->BaseUrl()));
    const QString big = m_folder + QStringLiteral("/big.bin");
    std::atomic<int64_t> received{0};
    int64_t size = 0;
    std::string sha256;
    std::wstring error;
    ASSERT_TRUE(transport.Download(Wide(s_trusted->BaseUrl() + "/structural/file/" + kBigFileId),
                                   big.toStdWString(), received, size, sha256, error))
        << Narrow(error);
    EXPECT_EQ(size, 3 * 1024 * 1024);
    // toHex gives lowercase digits, so the transport's checksum has to be lowercase too for this
    // comparison to hold.
    EXPECT_EQ(sha256,
              QCryptographicHash::hash(QByteArray::fromStdString(BigFile()), QCryptographicHash::Sha256)
                  .toHex()
                  .toStdString());
    EXPECT_TRUE(ornistest::ReadFile(big) == QByteArray::fromStdString(BigFile()));
}

TEST_F(Https, APullFromAServerItCannotTrustFailsAndLeavesTheStoreAndFoldersAsTheyWere)
{
    // The sample as pulled over plain HTTP; the untrusted emulators have the pump renamed since.
    UseCloud(Emu().BaseUrl());
    ComponentPullReport report;
    ASSERT_GT(pulltest::Pull(kProject, nullptr, &report), 0) << Narrow(report.error);
    const std::string store = DumpStore();
    const auto files = DumpFiles();
    ASSERT_EQ(pulltest::ReadProductFile(QStringLiteral("3d/Pump/Pump.kub")),
              SampleFile("packages/pump-v2.kub"));
    // The position in the cloud's changes that the plain pull reached; the probe below asks for
    // what came after it.
    const int64_t sequence = pulltest::StoredSequence(kProject);
    ASSERT_GT(sequence, 0);
    for (const auto& server : UntrustedServers())
    {
        SCOPED_TRACE(server.name);
        // Confirms that this server really has a newer change for 1001. Without it, an unchanged
        // store could simply mean that there was nothing to pull.
        const std::string changes =
            RawRequest(*server.emulator, "GET",
                       "/structural/project/demo-project/changes?since=" + std::to_string(sequence));
        ASSERT_NE(changes.find("\"1001\""), std::string::npos) << changes;
        // Removes traces of the probe, so that the final check of the journal sees only what
        // arrived over TLS.
        server.emulator->ClearJournal();

        UseCloud(server.emulator->BaseUrl());
        std::map<std::wstring, int> written;
        // A fresh report, so that an error from the previous round cannot satisfy the check below.
        report = ComponentPullReport();
        // A successful pull returns a positive number, as the assertions on the plain pulls show;
        // zero and below count as failure.
        EXPECT_LE(pulltest::Pull(kProject, &written, &report), 0);
        EXPECT_NE(report.error, L"");
        EXPECT_TRUE(written.empty());
        EXPECT_EQ(DumpStore(), store);
        EXPECT_TRUE(DumpFiles() == files);

        ornis::pull::CloudTransport transport(AccessTo(server.emulator->BaseUrl()));
        Json::Value data;
        std::wstring error;
        EXPECT_FALSE(transport.GetData(L"/structural/project/demo-project/changes?since=0", data, error));
        EXPECT_NE(error, L"");
        const QString target = m_folder + QStringLiteral("/big.bin");
        std::atomic<int64_t> received{0};
        int64_t size = -1;
        std::string sha256;
        // Cleared so that the message from GetData cannot pass for one from Download.
        error.clear();
        EXPECT_FALSE(transport.Download(Wide(server.emulator->BaseUrl() + "/structural/file/" + kBigFileId),
                                        target.toStdWString(), received, size, sha256, error));
        EXPECT_NE(error, L"");
        EXPECT_EQ(received.load(), 0);
        EXPECT_FALSE(QFileInfo::exists(target));

        EXPECT_TRUE(server.emulator->Journal().empty());
    }
}

// Each case installs one fault, sends two requests to the same path and compares both answers,
// which shows that the fault hits the intended request and then wears off.
TEST_F(Https, FaultsAndTheHeaderDeadlineWorkOverTlsAsOverPlainHttp)
{
    struct Case
    {
        const char* name;
        cloudemu::Fault fault;
        int status; // 0: no answer
        const char* bodyPart;
        int nextStatus; // of the request after it
    };
    cloudemu::Fault refused;
    refused.httpStatus = 503;
    cloudemu::Fault envelope;
    envelope.envelopeCode = "not_found";
    cloudemu::Fault dropped;
    dropped.drop = true;
    cloudemu::Fault truncated;
    truncated.body = cloudemu::Fault::Body::Truncated;
    cloudemu::Fault skipped;
    // With skip = 1 and times = 1 the first request passes untouched and gets 200, and the second
    // gets the 500. This is the one case whose second answer is the failure.
    skipped.httpStatus = 500;
    skipped.skip = 1;
    // A dropped connection and a truncated body both have status 0: in either case the client
    // reports an error instead of a response.
    const std::vector<Case> cases = {
        {"HTTP status", refused, 503, "\"error\"", 200},
        {"envelope code", envelope, 200, "\"not_found\"", 200},
        {"dropped connection", dropped, 0, "", 200},
        {"truncated body", truncated, 0, "", 200},
        {"first request let through", skipped, 200, "\"success\"", 500},
    };
    const std::string path = Narrow(kDetailPath);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_trusted->ClearFaults();
        s_trusted->ClearJournal();
        // The shared case is const, so a copy is narrowed to this path and to one use before it is
        // installed.
        cloudemu::Fault fault = c.fault;
        fault.pathRegex = "/suite/1001/2/info$";
        fault.times = 1;
        s_trusted->AddFault(fault);
        // Both requests use a client of their own, so a connection broken by the fault cannot
        // affect the second one.
        auto client = DirectClient(s_trusted->BaseUrl());
        const auto answer = client.Get(path);
        if (c.status == 0)
        {
            EXPECT_FALSE(answer);
        }
        else
        {
            ASSERT_TRUE(answer) << httplib::to_string(answer.error());
            EXPECT_EQ(answer->status, c.status);
            EXPECT_NE(answer->body.find(c.bodyPart), std::string::npos) << answer->body;
        }
        // The rule applies to one request only.
        auto again = DirectClient(s_trusted->BaseUrl()).Get(path);
        ASSERT_TRUE(again) << httplib::to_string(again.error());
        EXPECT_EQ(again->status, c.nextStatus);
        // Requests that were dropped or cut short are journaled as well, so the count is two in
        // every case. It also shows that the client did not quietly retry.
        EXPECT_EQ(s_trusted->Journal().size(), 2u);
    }
    s_trusted->ClearFaults();

    // Several requests on one kept connection.
    auto kept = DirectClient(s_trusted->BaseUrl());
    kept.set_keep_alive(true);
    for (int i = 0; i < 3; ++i)
    {
        const auto answer = kept.Get(path);
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
    }

    // A client that connects and never starts its handshake is disconnected at the header deadline.
    cloudemu::Options options;
    // Uses the trusted certificate, because the ordinary request at the end has to succeed.
    options.tlsCertFile = s_pki->File("server.pem").toStdString();
    options.tlsKeyFile = s_pki->File("server.key").toStdString();
    options.headerDeadlineMs = 200;
    auto strict =
        ornistest::StartSampleEmulator(QStringLiteral("tls-deadline"), EmulatorEnvironment::kToken, options);
    ASSERT_TRUE(strict);
    // The bound is fifty times the 200 ms deadline, which leaves room for a slow machine while a
    // server that never hangs up still fails.
    EXPECT_TRUE(SilentConnectionIsClosed(strict->Port(), 10000));
    // Shows that cutting off the silent client did not stop the server from serving others.
    const auto served = DirectClient(strict->BaseUrl()).Get(path);
    ASSERT_TRUE(served) << httplib::to_string(served.error());
    EXPECT_EQ(served->status, 200);
    strict->Stop();
}

TEST_F(Https, ServeTakesACertificateAndKeyAndAnswersOverHttps)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("serve-home"));
    QProcessEnvironment env = ornistest::CliEnvironment(home);
    // The served emulator must accept the token that DirectClient sends.
    env.insert(QStringLiteral("ORNIS_TOKEN"), QString::fromLatin1(EmulatorEnvironment::kToken));

    // Port 0 lets the system choose a free port. With a certificate but no key the command has to
    // fail and name the missing option.
    const ornistest::CliRun alone =
        ornistest::RunCli(env, {"serve", "--port", "0", "--tls-cert", s_pki->File("server.pem")});
    EXPECT_NE(alone.exitCode, 0) << alone;
    EXPECT_TRUE(alone.err.contains("--tls-key")) << alone;

    QProcess serve;
    QByteArray banner;
    const QString base =
        ornistest::StartServe(serve, env,
                              {"--port", "0", "--state-dir", home + "/state", "--tls-cert",
                               s_pki->File("server.pem"), "--tls-key", s_pki->File("server.key")},
                              &banner);
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^https://127\\.0\\.0\\.1:\\d+$")).match(base).hasMatch())
        << banner.constData();
    const auto answer = DirectClient(base.toStdString()).Get(Narrow(kDetailPath));
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("\"name\":\"Pump\""), std::string::npos) << answer->body;
    // terminate sends SIGTERM on Unix, so exit code 0 within 10 seconds means that the command
    // handles the signal and shuts down in order.
    serve.terminate();
    EXPECT_TRUE(serve.waitForFinished(10000));
    EXPECT_EQ(serve.exitCode(), 0);
}
} // namespace
