// What the emulator's search, the push and the synchronisation cost as the catalogue grows, each against a
// raw peer measured in the same run (medians of interleaved rounds):
//  - search (route 16) answered by `serve` against the same query run by raw SQLite on its file, and the
//    server's memory under 64 concurrent clients;
//  - `push` of 1,000 modifications against curl replaying the same requests on one kept-alive connection;
//  - `sync` after 10 cloud changes against curl doing the same requests, its growth with the catalogue, and
//    a no-op `sync` at the largest size against the same at 1,000;
//  - the first `sync` against `curl --parallel` fetching the same records and files (wall, CPU, peak memory).
// Sizes 1,000, 10,000 and 50,000 components (`--quick`: 1,000 and 10,000). `--only search|push|sync|first`
// runs one part; `--state DIR` seeds the cloud into DIR once and reuses it on later runs.
#include "BenchSupport.h"

#include "cloud/CloudEmulator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <httplib.h>
#include <json/json.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

using namespace ornisbench;

namespace
{
// The same value goes into the emulator's options at seeding, the server's environment, the
// Authorization header of the HTTP clients and the curl configurations, so all of them must keep
// using this constant.
const char* const kToken = "bench-token-5ca1e";
const char* const kPushProject = "push-a";
const char* const kTwinProject = "push-b"; // the same catalogue, for curl's replay of the push
// MarkAllModified demands exactly this many changed rows, and the result rows of the push print
// the number as literal text, so both depend on a change here.
constexpr int kPushSize = 1000;
// Component ids are this base plus the index, so sizes up to 50,000 give 5000000 to 5049999,
// always seven digits. The ids repeat from project to project, which is why the push replay can
// keep them and swap the project name alone.
constexpr int kIdBase = 5000000;

// A file that is missing or cannot be opened gives an empty string. SeedState relies on this: no
// marker means nothing was seeded yet, and an empty package stops the seeding.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole content and never appends, so a caller that extends a file has to pass the
// old text together with the new.
bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The seeding, its marker file and the benchmarks all derive the name here. Changing the format
// makes a reused state folder seed the catalogues again under the new names.
std::string ProjectOf(int size)
{
    return "scale-" + std::to_string(size);
}

std::string ComponentId(int index)
{
    return std::to_string(kIdBase + index);
}

// Unlike component ids, file ids carry the project name, so two catalogues never share one. The
// replay's replacement of push-a by push-b therefore also turns push-a-f7 into push-b-f7.
std::string FileId(const std::string& project, int index)
{
    return project + "-f" + std::to_string(index);
}

// Catalogue entries: three in four pumps, one in four valves, each with two family types and their
// definitions, about the size of a real record.
const char* const kPumpDefinitions =
    R"([{"code":"flow","formula":"","groupName":"性能参数","id":"param-flow","isDriveParameter":false,)"
    R"("isEssential":true,"isGeometry":false,"isInstance":false,"isOutputParameter":false,"isStandard":true,)"
    R"("name":"流量","parameterDisplayType":"Number","parameterType":"Double","unit":"m³/h",)"
    R"("unitCode":"M3_PER_H","valueType":"Number","values":{},"isBuildIn":false,"isShared":false,)"
    R"("isFromFile":true},{"code":"head","formula":"","groupName":"性能参数","id":"param-head",)"
    R"("isDriveParameter":false,"isEssential":true,"isGeometry":false,"isInstance":false,)"
    R"("isOutputParameter":false,"isStandard":true,"name":"扬程","parameterDisplayType":"Number",)"
    R"("parameterType":"Double","unit":"m","unitCode":"M","valueType":"Number","values":{},)"
    R"("isBuildIn":false,"isShared":false,"isFromFile":true}])";
const char* const kValveDefinitions =
    R"([{"code":"dn","formula":"","groupName":"尺寸","id":"param-dn","isDriveParameter":true,)"
    R"("isEssential":true,"isGeometry":true,"isInstance":false,"isOutputParameter":false,"isStandard":true,)"
    R"("name":"公称直径","parameterDisplayType":"Length","parameterType":"Double","unit":"mm",)"
    R"("unitCode":"MM","valueType":"Number","values":{},"isBuildIn":false,"isShared":false,)"
    R"("isFromFile":true}])";

// Writes the JSON as text straight into the growing catalogue instead of building a tree for up to
// 50,000 components. Nothing is escaped, so the project name must not contain quotes or
// backslashes.
void AppendComponent(std::string* pOut, const std::string& project, int index)
{
    // Indexes 3, 7, 11 and so on are valves. SeedProject picks the package file with the same
    // test, and the two must stay equal or a valve's record would point at a pump's file.
    const bool valve = index % 4 == 3;
    const std::string n = std::to_string(index);
    char uuid[64];
    std::string& out = *pOut;
    out += R"({"id":")" + ComponentId(index) + R"(","name":")" + (valve ? "Valve " : "Pump ") + n +
           R"(","categoryCode":")" + (valve ? "C02" : "B01") +
           R"(","versions":[{"version":1,"packageFileId":")" + FileId(project, index) +
           R"(","softwareVersion":"1.0","familyTypes":[)";
    for (int type = 0; type < 2; ++type)
    {
        // The type fills the fourth group and the index the last: type 1 of index 42 becomes
        // 00000000-0000-4000-8001-000000000042. The project is not part of it, so the same uuids
        // recur in the other catalogues.
        std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8%03d-%012d", type, index);
        out += type ? "," : "";
        out += R"({"name":")" + std::string(type ? "DN150" : "DN100") + R"(","uuid":")" + uuid +
               R"(","parameterValues":[)";
        // The pump's flow varies with index and type: index 42 gives 40 + 42 = 82 for DN100 and 92
        // for DN150. The branches close the same brackets (value, value list, type), so a change
        // to one must keep that balance.
        if (valve)
            out += R"({"name":"公称直径","parameterCode":"dn","unit":"mm","unitCode":"MM","value":")" +
                   std::string(type ? "150" : "100") + R"("}]})";
        else
            out += R"({"name":"流量","parameterCode":"flow","unit":"m³/h","unitCode":"M3_PER_H","value":")" +
                   std::to_string(40 + index % 50 + type * 10) +
                   R"("},{"name":"扬程","parameterCode":"head","unit":"m","unitCode":"M","value":"30"}]})";
    }
    out += R"(],"parameterDefinitions":)";
    out += valve ? kValveDefinitions : kPumpDefinitions;
    // Closes the version, the list of versions and the component. The comma between components is
    // left to SeedProject.
    out += "}]}";
}

// Stores the package files first, then hands over one JSON document whose versions name them
// through the same FileId. It stops at the first file that is refused, and the caller then leaves
// the project out of the marker.
bool SeedProject(ornisdax::cloudemu::CloudEmulator& emulator, const std::string& project, int size,
                 const std::string& pump, const std::string& valve)
{
    std::string json = R"({"project":{"id":")" + project + R"(","name":")" + project + R"("},"components":[)";
    for (int i = 0; i < size; ++i)
    {
        if (!emulator.PutFile(FileId(project, i), i % 4 == 3 ? valve : pump))
            return false;
        // A comma goes before each component but the first, so a size of 0 still gives a valid
        // empty list.
        if (i)
            json += ",";
        AppendComponent(&json, project, i);
    }
    json += "]}";
    std::string error;
    if (!emulator.SeedProjectJson(json, ".", &error))
    {
        std::fprintf(stderr, "seeding %s failed: %s\n", project.c_str(), error.c_str());
        return false;
    }
    return true;
}

// Seeds every catalogue of the run into the state folder, in a child process: the children measured later
// must not inherit a large memory high-water mark. Skipped when the folder was seeded before.
bool SeedState(const std::string& stateDir, const std::vector<int>& sizes)
{
    // The marker holds one project name per line. Projects are skipped by name alone, so a change
    // to the generated records does not reach a folder that already lists the project.
    const std::string marker = stateDir + "/bench-seeded";
    std::set<std::string> seeded;
    {
        std::istringstream lines(ReadText(marker));
        for (std::string line; std::getline(lines, line);)
            seeded.insert(line);
    }
    // The two push catalogues are seeded in each run, whichever part was selected, because the
    // twin must hold the same components as the project that is pushed.
    std::vector<std::pair<std::string, int>> wanted = {{kPushProject, kPushSize}, {kTwinProject, kPushSize}};
    for (int size : sizes)
        wanted.emplace_back(ProjectOf(size), size);
    // The fork comes before the server and the client threads exist, so the child starts as a copy
    // of a small process with a single thread. The emulator object lives in the child alone, and
    // its memory goes when the child ends.
    const pid_t seeder = fork();
    if (seeder == 0)
    {
        ornisdax::cloudemu::Options options;
        options.stateDir = stateDir;
        options.tokens = {kToken};
        ornisdax::cloudemu::CloudEmulator emulator(options);
        const std::string data = ORNIS_SOURCE_DATA_DIR;
        const std::string pump = ReadText(data + "/sample-project/packages/pump-v1.kub");
        const std::string valve = ReadText(data + "/sample-project/packages/gate-valve.kub");
        // Starts from the existing marker so that the rewrites below keep the names of earlier
        // runs.
        std::string done = ReadText(marker);
        for (const auto& [project, size] : wanted)
        {
            if (seeded.count(project))
                continue;
            const double start = NowMs();
            if (pump.empty() || valve.empty() || !SeedProject(emulator, project, size, pump, valve))
                _exit(1);
            std::fprintf(stderr, "seeded %s (%d components) in %.1f s\n", project.c_str(), size,
                         (NowMs() - start) / 1000);
            done += project + "\n";
            // Written after each finished project. A run interrupted in its third catalogue
            // resumes there, without repeating the first two.
            WriteText(marker, done);
        }
        // Leaves at once instead of returning into main, where the child would go on to run the
        // benchmarks. It also skips the exit handlers and the flushing of stdio buffers copied
        // from the parent.
        _exit(0);
    }
    int status = -1;
    // A failed fork gives -1 and so false without waiting. Otherwise the result is true only when
    // the child ended normally with code 0, so a child killed by a signal counts as a failed
    // seeding.
    return seeder > 0 && waitpid(seeder, &status, 0) == seeder && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Finds the line of the process status that starts with the key and parses the number after it:
// "VmRSS:   20480 kB" gives 20480, as stol skips the blanks and stops at the unit. The result is
// -1 when the process is gone or the key is absent.
long ResidentKiB(pid_t pid, const char* key = "VmRSS:")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// The pid serves the memory readings and the final signal, the url goes to curl and the command
// line client, and the port to the HTTP clients.
struct Server
{
    pid_t pid = 0;
    std::string url;
    int port = 0;
};

// `ornis-components serve` on an ephemeral port, read from its first line.
bool StartServer(const std::string& stateDir, const std::string& home, Server* pServer)
{
    // The server's standard output is tied to this pipe, because with port 0 the system chooses
    // the port and the parent can learn it only from what the server prints.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string cli = ORNIS_CLI_PATH;
    // Variables starting with ORNIS_ are dropped from the inherited environment and the needed two
    // added back, so settings in the caller's shell cannot change what is measured.
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ORNIS_", 6) != 0)
            envText.emplace_back(*e);
    envText.push_back(std::string("ORNIS_TOKEN=") + kToken);
    envText.push_back("ORNIS_HOME=" + home);
    // The pointers refer to the strings inside envText, so envText must not grow or change from
    // here until the spawn. The same holds for args and argv below.
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {cli, "serve", "--no-seed", "--port", "0", "--state-dir", stateDir};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of both arrays by a null pointer, for the arguments as for the
    // environment.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const bool spawned =
        posix_spawn(&pServer->pid, cli.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end: otherwise a server that dies before
    // printing a line would leave the read below waiting forever instead of meeting the end of the
    // stream.
    close(fds[1]);
    if (!spawned)
        return false;
    std::string line;
    char ch = 0;
    // Reads byte by byte and stops at the first newline. This also blocks until the server has
    // announced itself, so no request is sent before it reports its address.
    while (read(fds[0], &ch, 1) == 1 && ch != '\n')
        line += ch;
    close(fds[0]);
    const auto at = line.find("http://");
    if (at == std::string::npos)
    {
        std::fprintf(stderr, "the server did not start: %s\n", line.c_str());
        return false;
    }
    pServer->url = line.substr(at, line.find(' ', at) - at);
    pServer->port = std::atoi(pServer->url.substr(pServer->url.rfind(':') + 1).c_str());
    return true;
}

// The connection is kept open between requests, so timings after the first request leave out
// connecting. Each load thread makes a client of its own instead of sharing one.
std::unique_ptr<httplib::Client> NewClient(const Server& server)
{
    auto client = std::make_unique<httplib::Client>("127.0.0.1", server.port);
    client->set_keep_alive(true);
    // The body is written apart from the head: without this, Nagle holds it for the server's delayed ack.
    client->set_tcp_nodelay(true);
    // Two minutes, so that a request held up under the load of 64 clients is not counted as failed
    // merely for being slow.
    client->set_read_timeout(120, 0);
    client->set_default_headers({{"Authorization", kToken}});
    return client;
}

// The "data" of a success envelope; null when the request failed.
Json::Value Call(httplib::Client& client, const std::string& method, const std::string& path,
                 const std::string& body = std::string())
{
    // Any method other than GET, DELETE and PUT is sent as POST, and a body passed with GET or
    // DELETE is ignored.
    httplib::Result result = method == "GET"      ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                             : method == "PUT"    ? client.Put(path, body, "application/json")
                                                  : client.Post(path, body, "application/json");
    Json::Value root;
    if (!result || result->status != 200)
    {
        // The time stamp comes from the same clock as the timings, so a failed request can be
        // placed within the run.
        std::fprintf(stderr, "%.0f %s %s: %s\n", NowMs(), method.c_str(), path.c_str(),
                     result ? ("HTTP " + std::to_string(result->status)).c_str()
                            : httplib::to_string(result.error()).c_str());
        return Json::Value();
    }
    std::istringstream in(result->body);
    std::string errors;
    // An answer that does not parse or whose code is not success also becomes null, but without a
    // message. Callers that test isNull cannot tell these cases apart, nor from a success that
    // carries null data.
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors) || root["code"] != "success")
        return Json::Value();
    return root["data"];
}

// An empty indentation makes the writer put everything on one line, so the bodies carry no layout
// bytes.
std::string Compact(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A request of the journal, replayed by curl.
struct Replay
{
    std::string method;
    std::string target; // path and query as sent
    std::string body;
};

// Reads the journal and then empties it, so the next reading starts after this one. The order of
// the entries is kept: the push replay needs the edits before the requests that ask for their
// records. If the journal cannot be read, the list is empty.
std::vector<Replay> TakeJournal(httplib::Client& admin)
{
    std::vector<Replay> requests;
    for (const auto& entry : Call(admin, "GET", "/__admin/journal"))
        requests.push_back(
            {entry["method"].asString(), entry["rawTarget"].asString(), entry["body"].asString()});
    Call(admin, "DELETE", "/__admin/journal");
    return requests;
}

// A curl configuration that runs the requests, with the bodies in files of `folder`; answers go to files of
// `folder` as well (downloads are written like the client writes them).
std::string CurlConfig(const Server& server, const std::vector<Replay>& requests, const std::string& folder)
{
    QDir().mkpath(QString::fromStdString(folder));
    // Global options such as this header apply up to the first "next"; the loop below writes it
    // again for each later transfer.
    std::string config = std::string("header = \"Authorization: ") + kToken + "\"\n";
    for (std::size_t i = 0; i < requests.size(); ++i)
    {
        const Replay& r = requests[i];
        config += "url = \"" + server.url + r.target + "\"\n";
        config += "output = \"" + folder + "/answer-" + std::to_string(i) + "\"\n";
        // GET is curl's default, so it needs no line. The method is written out for the rest
        // because curl would otherwise send POST when there is a body and GET when there is none.
        if (r.method != "GET")
            config += "request = \"" + r.method + "\"\n";
        if (!r.body.empty())
        {
            const std::string bodyFile = folder + "/body-" + std::to_string(i);
            WriteText(bodyFile, r.body);
            // data-binary sends the file byte for byte, whereas plain data would strip its line
            // breaks. Keeping the body in a file also avoids quoting JSON inside the
            // configuration.
            config += "header = \"Content-Type: application/json\"\ndata-binary = \"@" + bodyFile + "\"\n";
        }
        // Options after `next` apply to the next transfer only: the token is repeated.
        if (i + 1 < requests.size())
            config += std::string("next\nheader = \"Authorization: ") + kToken + "\"\n";
    }
    // The configuration lies beside the folder, not in it: folder "curl-push" gives
    // "curl-push.cfg". RemoveTree deletes both under this naming.
    const std::string path = folder + ".cfg";
    WriteText(path, config);
    return path;
}

// With --fail an HTTP error is reported through curl's exit code rather than saved as an answer,
// which is what CheckCurl looks at.
ChildRun RunCurl(const std::string& config, bool parallel)
{
    std::vector<std::string> args = {"/usr/bin/curl", "--silent", "--fail", "-K", config};
    // Position 3 is "-K", so the parallel options go between --fail and the configuration. At most
    // 8 transfers then run at once.
    if (parallel)
        args.insert(args.begin() + 3, {"--parallel", "--parallel-max", "8"});
    return RunChild(args, {});
}

// Removes a folder and the curl configuration next to it. Paths that do not exist do no harm, so
// it also serves before a first use and for client homes, which have no such configuration.
void RemoveTree(const std::string& path)
{
    QDir(QString::fromStdString(path)).removeRecursively();
    QFile::remove(QString::fromStdString(path + ".cfg"));
}

// State shared by the parts, which run one after another. The server is started before the first
// use, and base is the temporary folder under which homes and replay folders are made.
struct Context
{
    Server server;
    std::string base;
    std::string stateDir;
    std::unique_ptr<httplib::Client> admin;
    // Counts failed runs, requests and checks. It is a plain int, so the main thread alone may
    // change it; the load threads count in atomics that are added up after they have ended.
    int failures = 0;
    // Turns false at the first missed goal and stays false. The updates call the Print function on
    // the left of &&, so later rows are still printed after a miss.
    bool met = true;

    // Both endpoints lead to the one emulator. Between calls the home is what varies: a reused
    // home continues from its local database, a fresh one starts from nothing.
    std::map<std::string, std::string> CliEnv(const std::string& home) const
    {
        return {{"ORNIS_STRUCTURE_ENDPOINT", server.url},
                {"ORNIS_STATIC_ENDPOINT", server.url + "/static"},
                {"ORNIS_TOKEN", kToken},
                {"ORNIS_USER_ID", "bench"},
                {"ORNIS_HOME", home},
                {"ORNIS_LOG_FILE", ""},
                {"ORNIS_DATA_DIR", ORNIS_SOURCE_DATA_DIR}};
    }

    // Runs the client to its end with its output in "<home>.out". A failure is counted and the
    // first 400 bytes of output shown, but the run is still returned, so its time enters the
    // medians and the benchmark goes on.
    ChildRun Cli(const std::vector<std::string>& args, const std::string& home, const char* what)
    {
        std::vector<std::string> all = {ORNIS_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        const std::string output = home + ".out";
        QDir().mkpath(QString::fromStdString(home));
        ChildRun run = RunChild(all, CliEnv(home), output);
        if (run.exitCode != 0)
        {
            ++failures;
            std::fprintf(stderr, "%s failed (%d): %.400s\n", what, run.exitCode, ReadText(output).c_str());
        }
        return run;
    }

    void CheckCurl(const ChildRun& run, const char* what)
    {
        if (run.exitCode != 0)
        {
            ++failures;
            std::fprintf(stderr, "curl for %s failed (%d)\n", what, run.exitCode);
        }
    }
};

// Gives labels such as "search, keyword by name at 10000".
std::string RowName(const char* what, int size)
{
    return std::string(what) + " at " + std::to_string(size);
}

// ---- Search ------------------------------------------------------------------------------------------

struct SearchCase
{
    // The text members are bare pointers, so what they point to must outlive the case. For the
    // fixed table these are literals; the load test points keyword at a string of its own loop.
    const char* name;
    const char* keyword;
    const char* category; // empty: all
    // Doubles as the index into kRawOrder: 0 by id, 1 by name, 2 by the latest change. A new value
    // needs an entry there.
    int sort;
    int page;
};

// Each case must fill a page of 20 even at 1,000 components, since BenchSearch checks for that.
// "42" occurs in exactly 20 numbers below 1,000 (ten end in 42, ten run from 420 to 429), and of
// the 250 valves page 5 shows the 81st to the 100th.
const SearchCase kSearchCases[] = {
    {"search, first page by id", "", "", 0, 1},
    {"search, keyword by name", "42", "", 1, 1},
    {"search, one category, recent first, page 5", "", "C02", 2, 5},
};

std::string SearchBody(const std::string& project, const SearchCase& c)
{
    Json::Value body(Json::objectValue);
    body["projectId"] = project;
    body["keyword"] = c.keyword;
    // The list is always sent, and stays empty when the case names no category. This matches the
    // ?3 = '' branch of the raw query.
    body["categoryCodes"] = Json::Value(Json::arrayValue);
    if (*c.category)
        body["categoryCodes"].append(c.category);
    body["page"] = c.page;
    // Must equal the LIMIT and the offset step in RawSearch and the row check in BenchSearch, or
    // the two sides would do different work.
    body["pageSize"] = 20;
    body["sort"] = c.sort;
    return Compact(body);
}

// The same page and total straight from the emulator's file: the newest live version of each live component
// of the project, filtered, ordered (decimal ids by value), paged.
const char* const kRawFilter =
    "FROM components c JOIN versions v ON v.component_key = c.component_key "
    "WHERE c.project_id = ?1 AND c.deleted = 0 AND v.version = (SELECT MAX(w.version) FROM versions w "
    "WHERE w.component_key = c.component_key AND w.deleted = 0) "
    "AND (?2 = '' OR instr(lower(v.name), ?2) > 0) AND (?3 = '' OR v.category_code = ?3) ";
// Sorting by length before text puts decimal ids in numeric order: "99" comes before "100", which
// plain text order would reverse. In the last entry the highest change_log number of a component
// stands for its most recent change.
const char* const kRawOrder[] = {
    "ORDER BY length(c.id), c.id",
    "ORDER BY v.name, length(c.id), c.id",
    "ORDER BY (SELECT MAX(seq) FROM change_log l WHERE l.project_id = c.project_id AND l.component_id = "
    "c.id) "
    "DESC, length(c.id), c.id",
};

// Runs the count and then the page with the same filter and parameters, as the server's answer
// holds a total as well as rows. The result adds the rows of both statements, so a full page gives
// 21.
int RawSearch(sqlite3* db, const std::string& project, const SearchCase& c)
{
    // Page numbers start at 1, so page 5 becomes OFFSET 80. The numbers are appended to the SQL,
    // while the project, keyword and category are bound.
    const std::string page = std::string("SELECT c.id, v.name, v.category_code, v.status, v.version, "
                                         "c.public_component_id, c.extra_text, c.thumbnail_path ") +
                             kRawFilter + kRawOrder[c.sort] + " LIMIT 20 OFFSET " +
                             std::to_string((c.page - 1) * 20);
    const std::string count = std::string("SELECT COUNT(*) ") + kRawFilter;
    int rows = 0;
    for (const std::string& sql : {count, page})
    {
        // The statements are prepared anew on each call, so the raw time includes parsing and
        // planning the SQL.
        sqlite3_stmt* pStmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &pStmt, nullptr);
        sqlite3_bind_text(pStmt, 1, project.c_str(), -1, SQLITE_TRANSIENT);
        // SQLITE_STATIC tells SQLite not to copy the text, so the keyword and category must stay
        // valid until the statement is finalized below.
        sqlite3_bind_text(pStmt, 2, c.keyword, -1, SQLITE_STATIC);
        sqlite3_bind_text(pStmt, 3, c.category, -1, SQLITE_STATIC);
        while (sqlite3_step(pStmt) == SQLITE_ROW)
            ++rows;
        sqlite3_finalize(pStmt);
    }
    return rows;
}

void BenchSearch(Context& ctx, const std::vector<int>& sizes, bool quick)
{
    // A second, read-only connection to the file the running server uses, so both sides query the
    // same data and this side cannot change it.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((ctx.stateDir + "/cloud.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
    {
        ++ctx.failures;
        return;
    }
    auto client = NewClient(ctx.server);
    for (int size : sizes)
    {
        const std::string project = ProjectOf(size);
        for (const SearchCase& c : kSearchCases)
        {
            // Built once, outside the timed part; what is timed is the request, the answer and its
            // parsing inside Call.
            const std::string body = SearchBody(project, c);
            int served = 0;
            auto viaServer = [&]()
            {
                return TimeMs(
                    [&]()
                    {
                        const Json::Value data =
                            Call(*client, "POST", "/structural/project/suites/search", body);
                        // A failed call leaves data null, whose list has size 0, so served drops
                        // to 0 as well as the failure being counted.
                        served = static_cast<int>(data["list"].size());
                        if (data.isNull())
                            ++ctx.failures;
                    });
            };
            auto raw = [&]() { return TimeMs([&]() { RawSearch(db, project, c); }); };
            viaServer();
            raw(); // warm both
            // Fewer rounds at 50,000, where a single query takes longer. An odd number of rounds
            // makes the median a measured value.
            const auto [project_ms, raw_ms] = Interleaved(size >= 50000 ? 15 : 31, viaServer, raw);
            // The goal holds from 10,000 components on: below, the answer's transport is most of the time.
            ctx.met = PrintRatioRow(RowName(c.name, size).c_str(), project_ms, raw_ms, "ms",
                                    size >= 10000 ? 2.0 : 0) &&
                      ctx.met;
            // Checks the last answer of the case, so a quick but short page is not taken for a
            // good time.
            if (served != 20)
            {
                ++ctx.failures;
                std::fprintf(stderr, "%s: %d rows instead of 20\n", c.name, served);
            }
        }
    }
    sqlite3_close(db);

    // Memory under 64 clients searching as fast as they can, at the largest size.
    const int size = sizes.back();
    const int seconds = quick ? 15 : 60;
    // Read after the timed searches, so memory the server took for those is part of the base and
    // not of the growth.
    const long before = ResidentKiB(ctx.server.pid);
    std::atomic<bool> stop{false};
    std::atomic<long> requests{0};
    std::atomic<long> failed{0};
    std::atomic<long> peak{before};
    std::vector<std::thread> clients;
    for (int t = 0; t < 64; ++t)
        clients.emplace_back(
            [&, t]()
            {
                auto own = NewClient(ctx.server);
                // A fixed seed per thread gives each client its own sequence of searches, the same
                // in each run.
                std::mt19937 random(1000 + t);
                while (!stop)
                {
                    // A copy, because the keyword and page are changed below while the shared
                    // table is read by all threads.
                    SearchCase c = kSearchCases[random() % 3];
                    const std::string keyword = std::to_string(random() % 1000);
                    // The pointer stays valid because keyword lives until the end of this pass,
                    // after SearchBody has copied the text. In about half of the passes the case
                    // keeps its own keyword.
                    if (random() % 2)
                        c.keyword = keyword.c_str();
                    c.page = 1 + static_cast<int>(random() % 20);
                    const double sent = NowMs();
                    const Json::Value data = Call(*own, "POST", "/structural/project/suites/search",
                                                  SearchBody(ProjectOf(size), c));
                    if (data.isNull())
                        std::fprintf(stderr, "failed after %.0f ms\n", NowMs() - sent);
                    // Only null data counts as a failure. A page past the end of the matches,
                    // which is possible with pages up to 20, is still a request that was answered.
                    ++(data.isNull() ? failed : requests);
                }
            });
    const double start = NowMs();
    // The main thread samples the memory five times a second while the clients run, about 300
    // readings in 60 seconds.
    while (NowMs() - start < seconds * 1000.0)
    {
        usleep(200 * 1000);
        peak = std::max<long>(peak, ResidentKiB(ctx.server.pid));
    }
    // The clients look at the flag between requests, so join waits for the searches still under
    // way, and the memory after the load is read with none of them left.
    stop = true;
    for (auto& thread : clients)
        thread.join();
    const long after = ResidentKiB(ctx.server.pid);
    std::fprintf(stderr, "serve after the load: anonymous %ld KiB, file %ld KiB\n",
                 ResidentKiB(ctx.server.pid, "RssAnon:"), ResidentKiB(ctx.server.pid, "RssFile:"));
    if (failed)
    {
        ++ctx.failures;
        std::fprintf(stderr, "%ld searches failed under load\n", failed.load());
    }
    char note[160];
    std::snprintf(note, sizeof note,
                  "(%d s, 64 clients, %.0f requests/s; resident %.0f -> %.0f MiB, peak %.0f)", seconds,
                  requests / static_cast<double>(seconds), before / 1024.0, after / 1024.0, peak / 1024.0);
    // The bound of 50 MiB applies to what remains after the load: 102400 KiB before and 122880 KiB
    // after count as 20 MiB. The peak appears in the note alone.
    ctx.met = PrintBoundRow(RowName("emulator memory growth under concurrent searches", size).c_str(),
                            (after - before) / 1024.0, "MiB", 50, note) &&
              ctx.met;
}

// ---- Push --------------------------------------------------------------------------------------------

// Marks every row of the project as modified locally, as local saves would.
bool MarkAllModified(const std::string& home, const std::string& project)
{
    sqlite3* db = nullptr;
    // Opening a missing file creates an empty database. The UPDATE then fails to prepare for want
    // of the table, so the function still returns false.
    bool ok = sqlite3_open((home + "/db/components.db").c_str(), &db) == SQLITE_OK;
    // Waits up to 10 seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* pStmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "UPDATE components SET dirty_flag = 1, local_rev = local_rev + 1 "
                                  "WHERE project_id = ?1 AND dirty_flag = 0",
                                  -1, &pStmt, nullptr) == SQLITE_OK;
    // Success needs exactly 1,000 changed rows. Rows still dirty from a push that did not finish
    // are not matched by the WHERE, so the count falls short and the round is reported instead of
    // measuring a different amount of work.
    ok = ok && sqlite3_bind_text(pStmt, 1, project.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
         sqlite3_step(pStmt) == SQLITE_DONE && sqlite3_changes(db) == kPushSize;
    // Reached on the failing paths too; finalizing a statement that was never prepared does
    // nothing.
    sqlite3_finalize(pStmt);
    sqlite3_close(db);
    return ok;
}

void BenchPush(Context& ctx, bool quick)
{
    // One home serves the whole part: the pull fills it, and each round marks its rows as modified
    // and pushes them again.
    const std::string home = ctx.base + "/home-push";
    RemoveTree(home);
    ctx.Cli({"pull", "--project", kPushProject}, home, "the push's first pull");
    // The twin's components are at the version the replays reach: the state may come from an earlier run.
    std::map<std::string, int> twinVersions;
    {
        // Changes since 0 cover the whole catalogue, with ids mapped to versions in both groups.
        // Together they give the current version of each twin component, which the replay then
        // counts on by itself.
        const Json::Value changes =
            Call(*ctx.admin, "GET", std::string("/structural/project/") + kTwinProject + "/changes?since=0");
        for (const char* kind : {"added", "modified"})
            for (const auto& id : changes[kind].getMemberNames())
                twinVersions[id] = changes[kind][id].asInt();
    }
    // Filled by push and read by curl, so a push must come before the first replay.
    std::vector<Replay> last;
    std::vector<ChildRun> pushes;
    std::vector<ChildRun> curls;
    auto push = [&]()
    {
        if (!MarkAllModified(home, kPushProject))
        {
            ++ctx.failures;
            std::fprintf(stderr, "cannot mark the rows of %s\n", kPushProject);
        }
        // Empties the journal so that what is taken after the push holds the push's requests and
        // nothing from before it.
        Call(*ctx.admin, "DELETE", "/__admin/journal");
        pushes.push_back(ctx.Cli({"push", "--project", kPushProject}, home, "push"));
        last = TakeJournal(*ctx.admin);
        return pushes.back().wallMs;
    };
    auto curl = [&]()
    {
        // The same requests against the twin, each edit made on the twin's newest version.
        std::vector<Replay> replay = last;
        const std::string from = kPushProject;
        const std::string to = kTwinProject;
        for (Replay& r : replay)
        {
            // The search goes on behind the inserted name, so it ends even if the new name should
            // contain the old one. Both the target and the body are rewritten, since file ids in
            // either may carry the project name.
            for (std::string* text : {&r.target, &r.body})
                for (auto at = text->find(from); at != std::string::npos;
                     at = text->find(from, at + to.size()))
                    text->replace(at, from.size(), to);
            Json::Value body;
            std::istringstream in(r.body);
            std::string errors;
            // Requests without a JSON object as body need no version and are replayed with just
            // the project name changed.
            if (r.body.empty() || !Json::parseFromStream(Json::CharReaderBuilder(), in, &body, &errors) ||
                !body.isObject())
                continue;
            const auto slash = r.target.find("/suite/");
            if (r.method == "PUT" && slash != std::string::npos)
            {
                // The id is the text between "/suite/" (7 characters) and the next slash:
                // ".../suite/5000003/upgrade" gives 5000003.
                const std::string id = r.target.substr(slash + 7, r.target.find('/', slash + 7) - slash - 7);
                // The edit names the version it starts from, and the map then moves on to the one
                // it creates. With the twin at 1, this replay sends 1 and leaves 2, and the next
                // replay sends 2.
                body["version"] = twinVersions[id]++;
                r.body = Json::writeString(Json::StreamWriterBuilder(), body);
            }
            else if (body["suites"].isArray())
            {
                // The records of the versions the edits made.
                for (auto& item : body["suites"])
                    if (item.isObject() && item["id"].isString())
                        item["version"] = twinVersions[item["id"].asString()];
                // These versions are read after the edits earlier in the list have raised the map,
                // so this relies on the journal's order. In the example above the record asked for
                // is version 2.
                r.body = Compact(body);
            }
        }
        // Written anew for each replay, since the versions in the bodies differ, and outside the
        // measured time, which is that of the curl process alone.
        const std::string folder = ctx.base + "/curl-push";
        const std::string config = CurlConfig(ctx.server, replay, folder);
        curls.push_back(RunCurl(config, false));
        ctx.CheckCurl(curls.back(), "the push");
        RemoveTree(folder);
        return curls.back().wallMs;
    };
    // Each replay needs the journal of a push before it: a push leads, then they alternate.
    const int rounds = quick ? 3 : 5;
    push();
    pushes.clear();
    // Changing which side leads spreads drift in the machine's load over both. A journal can be
    // replayed twice, as in the second and third rounds, which works because the versions come
    // from twinVersions and not from the journal.
    for (int i = 0; i < rounds; ++i)
    {
        if (i % 2 == 0)
        {
            curl();
            push();
        }
        else
        {
            push();
            curl();
        }
    }
    // The field is passed as a pointer to member, so one helper gives the median of wall time and
    // of CPU time.
    auto median = [](const std::vector<ChildRun>& runs, double ChildRun::*field)
    {
        std::vector<double> values;
        for (const auto& run : runs)
            values.push_back(run.*field);
        return Median(values);
    };
    std::printf("%-58s %zu requests replayed\n", "push of 1,000 modifications", last.size());
    ctx.met = PrintRatioRow("push of 1,000 modifications: wall vs curl on one connection",
                            median(pushes, &ChildRun::wallMs), median(curls, &ChildRun::wallMs), "ms", 1.5) &&
              ctx.met;
    ctx.met = PrintRatioRow("push of 1,000 modifications: CPU vs curl", median(pushes, &ChildRun::cpuMs),
                            median(curls, &ChildRun::cpuMs), "ms", 3.0) &&
              ctx.met;
    if (!std::getenv("ORNIS_BENCH_KEEP"))
        RemoveTree(home);
}

// ---- Synchronisation ---------------------------------------------------------------------------------

// The records and files of a whole first synchronisation of the catalogue, as the client asks for them.
std::vector<Replay> FirstSyncRequests(const std::string& project, int size)
{
    std::vector<Replay> requests;
    requests.push_back({"GET", "/structural/project/" + project + "/changes?since=0", ""});
    // Records are asked for in groups of 200, with the last group cut at size. For 1,000
    // components that makes 1 request for the changes, 5 for records and 1,000 for files, 1,006 in
    // all.
    for (int first = 0; first < size; first += 200)
    {
        Json::Value body(Json::objectValue);
        body["suites"] = Json::Value(Json::arrayValue);
        for (int i = first; i < std::min(size, first + 200); ++i)
        {
            Json::Value item(Json::objectValue);
            item["id"] = ComponentId(i);
            // The version AppendComponent gives each component when it is seeded.
            item["version"] = 1;
            body["suites"].append(item);
        }
        requests.push_back({"POST", "/structural/project/" + project + "/suites/records", Compact(body)});
    }
    for (int i = 0; i < size; ++i)
        requests.push_back({"GET", "/structural/file/" + FileId(project, i), ""});
    return requests;
}

void BenchFirstSync(Context& ctx, const std::vector<int>& sizes, bool quick)
{
    for (int size : sizes)
    {
        const std::string project = ProjectOf(size);
        const std::string home = ctx.base + "/home-first";
        const std::string folder = ctx.base + "/curl-first";
        // The request list does not change between rounds, so the configuration and bodies are
        // written once per size.
        const std::string config = CurlConfig(ctx.server, FirstSyncRequests(project, size), folder);
        std::vector<ChildRun> syncs;
        std::vector<ChildRun> curls;
        auto sync = [&]()
        {
            // Without this the home of the previous round would turn the run into a sync with
            // little to do. The deletions are not part of the time, which is that of the child
            // process.
            RemoveTree(home);
            syncs.push_back(ctx.Cli({"sync", "--project", project}, home, "first sync"));
            RemoveTree(home);
            return syncs.back().wallMs;
        };
        auto curl = [&]()
        {
            // Only the answers go; the request bodies stay for the next round.
            for (const QString& name :
                 QDir(QString::fromStdString(folder)).entryList({"answer-*"}, QDir::Files))
                QFile::remove(QString::fromStdString(folder) + "/" + name);
            curls.push_back(RunCurl(config, true));
            ctx.CheckCurl(curls.back(), "the first sync");
            return curls.back().wallMs;
        };
        const int rounds = size >= 50000 ? (quick ? 1 : 3) : (quick ? 3 : 5);
        // The returned medians are not used: the vectors hold the complete runs, from which wall
        // time, CPU time and memory are all taken.
        Interleaved(rounds, sync, curl);
        RemoveTree(folder);
        auto median = [](const std::vector<ChildRun>& runs, double ChildRun::*field)
        {
            std::vector<double> values;
            for (const auto& run : runs)
                values.push_back(run.*field);
            return Median(values);
        };
        // Takes the highest value of all rounds, not the median, because the bound must hold for
        // each run.
        auto peak = [](const std::vector<ChildRun>& runs)
        {
            double most = 0;
            for (const auto& run : runs)
                most = std::max(most, run.maxRssMiB);
            return most;
        };
        // The ratios hold from 10,000 components on: below, starting the process is most of the time.
        const double goalWall = size >= 10000 ? 1.3 : 0;
        const double goalCpu = size >= 10000 ? 2.5 : 0;
        ctx.met = PrintRatioRow(RowName("first sync: wall vs curl --parallel", size).c_str(),
                                median(syncs, &ChildRun::wallMs), median(curls, &ChildRun::wallMs), "ms",
                                goalWall) &&
                  ctx.met;
        ctx.met =
            PrintRatioRow(RowName("first sync: CPU vs curl --parallel", size).c_str(),
                          median(syncs, &ChildRun::cpuMs), median(curls, &ChildRun::cpuMs), "ms", goalCpu) &&
            ctx.met;
        // The same 150 MiB apply at every size, so memory that grows with the catalogue shows up
        // at the largest.
        ctx.met = PrintBoundRow(RowName("first sync: peak memory", size).c_str(), peak(syncs), "MiB", 150) &&
                  ctx.met;
    }
}

// Ten components of the catalogue edited in the cloud, others each round.
void ChangeInCloud(Context& ctx, const std::string& project, int size, int round,
                   std::map<int, int>& versions)
{
    // Makes ten edits numbered round * 10 + k. The factor 7919 shares no divisor with the sizes
    // used, so ten consecutive numbers hit ten different components, spread over the catalogue:
    // round 3, k = 2 gives 32 * 7919 = 253408, which is index 408 at 1,000.
    for (int k = 0; k < 10; ++k)
    {
        const int index = static_cast<int>((static_cast<long long>(round) * 10 + k) * 7919 % size);
        const std::string path = "/structural/project/" + project + "/suite/" + ComponentId(index);
        // The cloud is asked for a component's version once; after that the map is kept up to date
        // here. It belongs to one project, so the caller needs a new map for each size.
        if (versions.count(index) == 0)
        {
            const Json::Value exists =
                Call(*ctx.admin, "GET",
                     "/structural/project/" + project + "/subject/suite/" + ComponentId(index) + "/exist");
            versions[index] = exists["version"].asInt();
        }
        Json::Value body(Json::objectValue);
        body["version"] = versions[index];
        if (Call(*ctx.admin, "PUT", path + "/upgrade", Compact(body)).isNull())
        {
            ++ctx.failures;
            std::fprintf(stderr, "cannot edit %s in the cloud\n", path.c_str());
        }
        // Counts the edit just made, so that a later round landing on the same component names its
        // newest version.
        ++versions[index];
    }
}

void BenchSync(Context& ctx, const std::vector<int>& sizes, bool quick)
{
    std::map<int, double> changedMs;
    // The homes are kept after their size is done, because the no-op syncs at the end need a
    // catalogue that is already complete. They are removed last.
    std::map<int, std::string> homes;
    for (int size : sizes)
    {
        const std::string project = ProjectOf(size);
        const std::string home = ctx.base + "/home-sync-" + std::to_string(size);
        homes[size] = home;
        RemoveTree(home);
        // Brings the home up to date, so the timed runs that follow have only the ten new changes
        // to fetch.
        ctx.Cli({"sync", "--project", project}, home, "the first sync");
        std::map<int, int> versions;
        std::vector<Replay> last;
        int round = static_cast<int>(NowMs()) % 1000; // other components than an earlier run's
        auto sync = [&]()
        {
            // The edits come before the journal is emptied. In the other order they would be part
            // of the journal, and curl would replay the edits along with the sync's requests.
            ChangeInCloud(ctx, project, size, round++, versions);
            Call(*ctx.admin, "DELETE", "/__admin/journal");
            const ChildRun run = ctx.Cli({"sync", "--project", project}, home, "sync");
            last = TakeJournal(*ctx.admin);
            return run.wallMs;
        };
        auto curl = [&]()
        {
            const std::string folder = ctx.base + "/curl-sync";
            const ChildRun run = RunCurl(CurlConfig(ctx.server, last, folder), true);
            ctx.CheckCurl(run, "the sync");
            RemoveTree(folder);
            return run.wallMs;
        };
        const int rounds = quick ? 5 : 9;
        std::vector<double> syncs;
        std::vector<double> curls;
        // Supplies the journal that the first curl round replays. Its time is then dropped, so the
        // medians cover the alternating rounds alone.
        syncs.push_back(sync());
        syncs.clear();
        // Even rounds let curl go first with the journal of the previous sync; odd rounds replay
        // the sync just made.
        for (int i = 0; i < rounds; ++i)
        {
            if (i % 2 == 0)
            {
                curls.push_back(curl());
                syncs.push_back(sync());
            }
            else
            {
                syncs.push_back(sync());
                curls.push_back(curl());
            }
        }
        changedMs[size] = Median(syncs);
        std::printf("%-58s %zu requests replayed\n", RowName("sync after 10 cloud changes", size).c_str(),
                    last.size());
        ctx.met = PrintRatioRow(RowName("sync after 10 cloud changes vs curl", size).c_str(), changedMs[size],
                                Median(curls), "ms", 1.5) &&
                  ctx.met;
    }
    const int small = sizes.front();
    const int large = sizes.back();
    // Divides the time at the largest size by that at the smallest. With goal 1.5, a sync of 40 ms
    // at the small size may take up to 60 ms at the large one.
    ctx.met = PrintRatioRow(("sync after 10 cloud changes: growth " + std::to_string(small) + " -> " +
                             std::to_string(large))
                                .c_str(),
                            changedMs[large], changedMs[small], "ms", 1.5) &&
              ctx.met;
    auto noop = [&](int size)
    {
        // size is captured by value because it is a parameter of noop and gone once noop returns;
        // ctx and homes outlive the calls and are captured by reference.
        return [&, size]() {
            return ctx.Cli({"sync", "--project", ProjectOf(size)}, homes[size], "no-op sync").wallMs;
        };
    };
    // Nothing is edited after the last sync of each size, so these runs find no changes and their
    // time is that of checking.
    const auto [largeMs, smallMs] = Interleaved(quick ? 5 : 9, noop(large), noop(small));
    ctx.met =
        PrintRatioRow(("no-op sync at " + std::to_string(large) + " vs at " + std::to_string(small)).c_str(),
                      largeMs, smallMs, "ms", 1.5) &&
        ctx.met;
    for (const auto& entry : homes)
        RemoveTree(entry.second);
}
} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::string only;
    std::string keptState;
    for (int i = 1; i < argc; ++i)
    {
        // Arguments that match none of the options are ignored, as is --only or --state given last
        // without its value.
        const std::string arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (arg == "--state" && i + 1 < argc)
            keptState = argv[++i];
    }
    const std::vector<int> sizes =
        quick ? std::vector<int>{1000, 10000} : std::vector<int>{1000, 10000, 50000};
    // Deleted with its contents when main returns. A folder given with --state lies outside it and
    // stays.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/ornis-bench-scale-XXXXXX"));
    Context ctx;
    ctx.base = root.path().toStdString();
    ctx.stateDir = keptState.empty() ? ctx.base + "/state" : keptState;
    QDir().mkpath(QString::fromStdString(ctx.stateDir));
    // The order matters: the seeding child must have ended before the server opens the same
    // folder, and a failed seeding means that no server is started.
    if (!SeedState(ctx.stateDir, sizes) || !StartServer(ctx.stateDir, ctx.base + "/serve-home", &ctx.server))
        return 1;
    // Needs the port that StartServer has filled in.
    ctx.admin = NewClient(ctx.server);
    std::fprintf(stderr, "load average at start: %s", ReadText("/proc/loadavg").c_str());

    if (only.empty() || only == "search")
        BenchSearch(ctx, sizes, quick);
    if (only.empty() || only == "push")
        BenchPush(ctx, quick);
    if (only.empty() || only == "first")
        BenchFirstSync(ctx, sizes, quick);
    // Comes after the search and first parts because its edits raise versions in the same scale
    // catalogues, while the requests of the first part name version 1. The push has catalogues of
    // its own.
    if (only.empty() || only == "sync")
        BenchSync(ctx, sizes, quick);

    std::fprintf(stderr, "load average at the end: %s", ReadText("/proc/loadavg").c_str());
    if (ctx.failures)
        std::fprintf(stderr, "%d runs failed\n", ctx.failures);
    kill(ctx.server.pid, SIGTERM);
    // Waits until the server has really ended, so that it no longer writes to its state when the
    // temporary folder is deleted on return.
    waitpid(ctx.server.pid, nullptr, 0);
    // The exit code is 0 only if nothing failed and no goal was missed, so a script can use the
    // run as a check.
    return ctx.failures == 0 && ctx.met ? 0 : 1;
}
