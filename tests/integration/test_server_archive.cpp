// The lab's archive on a real PostgreSQL 15: the schema made only by migrate and refused
// beside another program's tables, the sender copying every poll exactly once through a
// server that stops and starts again, two benches writing at once, a wrong password, and a
// whole simulated run through heatbench-cli. One server for the whole program.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>

#include "archive/archive_history.h"
#include "archive/archive_schema.h"
#include "archive/archive_sender.h"
#include "archive/bench_archive.h"
#include "archive/server_schema.h"
#include "platform/inline_worker.h"
#include "platform/qt_background_worker.h"
#include "platform/qt_sql_database.h"
#include "tests/integration/sim_process.h"
#include "tests/pg_server.h"
#include "tests/temp_folder.h"

extern char** environ;

namespace heatbench {
namespace {

namespace fs = std::filesystem;

test::PgServer* gServer = nullptr;

// A database of its own for each test, on the one server.
std::string freshDatabase() {
    static int n = 0;
    const std::string name = "t" + std::to_string(++n);
    gServer->createDatabase(name);
    return name;
}

std::string psql(const std::string& db, const std::string& sql) {
    std::string out = gServer->psql(db, sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// A bench's local archive file, written as the bench writes it.
class LocalFile {
  public:
    explicit LocalFile(const fs::path& path) : path_(path) {
        db_ = openQtSqlDatabase(path.string());
        db_->execute("PRAGMA journal_mode=WAL");
        benchId_ = prepareArchiveSchema(*db_, "");
    }
    void startRun(const std::string& id) {
        db_->execute("INSERT INTO runs (id, bench_id, kind, started_utc) VALUES (?, ?, 'test', ?)",
                     {id, benchId_, std::string("2026-12-21T07:00:00Z")});
    }
    void polls(const std::string& run, int from, int to, const std::string& serial) {
        db_->begin();
        for (int n = from; n <= to; ++n)
            db_->execute(
                "INSERT INTO polls (run_id, n, t, serial, outcome, answer, value) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                {run, std::int64_t{n}, 0.5 * n, serial, std::string("reading 1"),
                 SqlBlob{0x68, 0x00, static_cast<std::uint8_t>(n), 0x16}, 100.0 + n});
        db_->commit();
    }
    void endRun(const std::string& run, const std::string& serial) {
        db_->execute("INSERT INTO table_rows (run_id, row_no, serial, cells) VALUES (?, 1, ?, ?)",
                     {run, serial, std::string("[\"" + serial + "\"]")});
        db_->execute(
            "INSERT INTO verdicts (run_id, row_no, serial, verdict) VALUES (?, 1, ?, 'pass')",
            {run, serial});
        db_->execute("UPDATE runs SET ended_utc = ? WHERE id = ?",
                     {std::string("2026-12-21T07:10:00Z"), run});
    }
    const fs::path& path() const { return path_; }
    const std::string& benchId() const { return benchId_; }

  private:
    fs::path path_;
    std::unique_ptr<SqlDatabase> db_;
    std::string benchId_;
};

class ServerArchive : public testing::Test {
  protected:
    void SetUp() override {
        db = freshDatabase();
        url = gServer->url(db);
    }
    void migrate() {
        auto server = openQtSqlDatabase(url);
        migrateServerSchema(*server, archiveProgramVersion());
    }
    std::unique_ptr<ArchiveSender> inlineSender(InlineWorker*& worker) {
        auto w = std::make_unique<InlineWorker>();
        worker = w.get();
        ArchiveSender::Listener l;
        l.sentUpTo = [this](const std::string& run, std::int64_t poll) {
            sentUpTo.emplace_back(run, poll);
        };
        l.unavailable = [this](const std::string& why) { told.push_back(why); };
        return std::make_unique<ArchiveSender>(url, archiveProgramVersion(), openQtSqlDatabase,
                                               std::move(w), std::move(l));
    }
    std::string count(const std::string& sql) { return psql(db, sql); }

    test::TempFolder folder{"heatbench-server"};
    std::string db, url;
    std::vector<std::pair<std::string, std::int64_t>> sentUpTo;
    std::vector<std::string> told;
};

TEST_F(ServerArchive, MigrateMakesTheSchemaOnceAndRecordsTheOldestWriter) {
    auto server = openQtSqlDatabase(url);
    EXPECT_EQ(inspectServerSchema(*server).kind, ServerSchemaState::Kind::None);
    const MigrationResult first = migrateServerSchema(*server, archiveProgramVersion());
    EXPECT_EQ(first.from, 0);
    EXPECT_EQ(first.to, kServerSchemaVersion);
    const ServerSchemaState s = inspectServerSchema(*server);
    EXPECT_EQ(s.kind, ServerSchemaState::Kind::Ready);
    EXPECT_EQ(s.oldestWriter, kServerOldestWriter);
    EXPECT_FALSE(whyServerNotWritable(s, archiveProgramVersion()));
    const MigrationResult again = migrateServerSchema(*server, archiveProgramVersion());
    EXPECT_EQ(again.from, again.to);
    EXPECT_EQ(count("SELECT count(*) FROM archive_schema"), "1");
    EXPECT_EQ(count("SELECT data_type FROM information_schema.columns WHERE table_name = "
                    "'polls' AND column_name = 'answer'"),
              "bytea");
    // A schema whose oldest writer is newer than this program is not written by it.
    psql(db, "INSERT INTO archive_schema VALUES (2, '99.0', 'now', '99.0')");
    const ServerSchemaState newer = inspectServerSchema(*server);
    EXPECT_EQ(newer.kind, ServerSchemaState::Kind::Newer);
    const auto why = whyServerNotWritable(newer, archiveProgramVersion());
    ASSERT_TRUE(why);
    EXPECT_NE(why->find("99.0"), std::string::npos) << *why;
    EXPECT_THROW(migrateServerSchema(*server, archiveProgramVersion()), BenchError);
}

TEST_F(ServerArchive, AnotherProgramsTablesAreNeitherMigratedNorWritten) {
    struct Case {
        const char* name;
        const char* sql;
    };
    for (const Case& c :
         {Case{"same name, other columns", "CREATE TABLE runs (id INTEGER, title TEXT)"},
          Case{"version table but other columns",
               "CREATE TABLE archive_schema (version BIGINT, oldest_writer TEXT, "
               "migrated_utc TEXT, migrated_by TEXT); INSERT INTO archive_schema "
               "VALUES (1, '0.1.0', 'x', 'y'); CREATE TABLE polls (run_id TEXT)"}}) {
        SCOPED_TRACE(c.name);
        db = freshDatabase();
        url = gServer->url(db);
        psql(db, c.sql);
        auto server = openQtSqlDatabase(url);
        EXPECT_EQ(inspectServerSchema(*server).kind, ServerSchemaState::Kind::Foreign);
        EXPECT_THROW(migrateServerSchema(*server, archiveProgramVersion()), BenchError);
        EXPECT_EQ(count("SELECT count(*) FROM information_schema.tables WHERE table_name = "
                        "'verdicts'"),
                  "0")
            << "migrate touched the database";

        LocalFile local(folder.path() / (std::string(c.name) + ".sqlite"));
        local.startRun("r1");
        InlineWorker* worker = nullptr;
        auto sender = inlineSender(worker);
        sender->somethingNew(local.path(), "r1");
        worker->runAll();
        ASSERT_FALSE(sender->problem().empty());
        EXPECT_NE(sender->problem().find("another program's tables"), std::string::npos)
            << sender->problem();
        EXPECT_NE(sender->problem().find("archives locally"), std::string::npos);
        EXPECT_EQ(worker->nextDelayMs(), kSenderFirstRetryMs);
    }
}

TEST_F(ServerArchive, ABenchWithoutASchemaSaysSoAndSendsOnceItIsMade) {
    LocalFile local(folder.path() / "a.sqlite");
    local.startRun("r1");
    local.polls("r1", 1, 3, "12345601");
    InlineWorker* worker = nullptr;
    auto sender = inlineSender(worker);
    sender->somethingNew(local.path(), "r1");
    worker->runAll();
    EXPECT_NE(sender->problem().find("archive migrate"), std::string::npos) << sender->problem();
    EXPECT_FALSE(sender->runsWaiting()) << "the server has not said what it lacks";
    EXPECT_EQ(count("SELECT count(*) FROM information_schema.tables WHERE table_name = 'runs'"),
              "0")
        << "a bench made the schema";
    migrate();
    worker->advance(kSenderFirstRetryMs);
    EXPECT_EQ(sender->problem(), "");
    EXPECT_EQ(count("SELECT count(*) FROM polls"), "3");
    EXPECT_TRUE(sender->allSent());
}

TEST_F(ServerArchive, AServerStoppedInTheMiddleGetsEveryPollOnceWhenItIsBack) {
    migrate();
    LocalFile local(folder.path() / "a.sqlite");
    local.startRun("r1");
    local.polls("r1", 1, 40, "12345601");
    InlineWorker* worker = nullptr;
    auto sender = inlineSender(worker);
    sender->somethingNew(local.path(), "r1");
    worker->runAll();
    ASSERT_EQ(sender->problem(), "");
    EXPECT_EQ(sender->runsWaiting(), std::optional<std::size_t>(0)) << "all it has is there";
    EXPECT_EQ(count("SELECT count(*) FROM polls"), "40");

    gServer->stop();
    local.polls("r1", 41, 70, "12345601");
    sender->somethingNew(local.path(), "r1");
    worker->runAll();
    EXPECT_NE(sender->problem().find("unavailable"), std::string::npos) << sender->problem();
    EXPECT_EQ(sender->runsWaiting(), std::optional<std::size_t>(1));
    // Back-off: 1 s doubling to 30 s.
    std::vector<std::int64_t> delays;
    for (int i = 0; i < 7; ++i) {
        delays.push_back(worker->nextDelayMs());
        worker->advance(worker->nextDelayMs());
    }
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(worker->timedJobs(), 1u) << "one retry waits, not one per failure";

    local.polls("r1", 71, 80, "12345601");
    local.endRun("r1", "12345601");
    gServer->start();
    sentUpTo.clear();
    sender->somethingNew(local.path(), "r1");  // something new: at once, not after 30 s
    worker->runAll();
    EXPECT_EQ(sender->problem(), "");
    EXPECT_TRUE(sender->allSent());
    EXPECT_EQ(count("SELECT count(*), count(DISTINCT n), min(n), max(n) FROM polls"), "80|80|1|80");
    ASSERT_FALSE(sentUpTo.empty());
    EXPECT_EQ(sentUpTo.back(), (std::pair<std::string, std::int64_t>{"r1", 80}));
    EXPECT_EQ(count("SELECT ended_utc IS NOT NULL FROM runs"), "t");

    // A sender started again (the bench restarted) asks the server and sends nothing twice.
    sender.reset();
    sentUpTo.clear();
    auto again = inlineSender(worker);
    again->somethingNew(local.path(), "");
    worker->runAll();
    EXPECT_TRUE(again->allSent());
    EXPECT_TRUE(sentUpTo.empty());
    EXPECT_EQ(count("SELECT count(*) FROM polls"), "80");
    EXPECT_EQ(count("SELECT count(*) FROM table_rows"), "1");
}

TEST_F(ServerArchive, TwoBenchesWriteOneServerAtOnceAndHistoryShowsBoth) {
    migrate();
    LocalFile a(folder.path() / "a.sqlite"), b(folder.path() / "b.sqlite");
    for (LocalFile* f : {&a, &b}) {
        const std::string run = f == &a ? "ra" : "rb";
        f->startRun(run);
        f->polls(run, 1, 300, "77770001");
        f->endRun(run, "77770001");
    }
    auto sender = [&] {
        return std::make_unique<ArchiveSender>(url, archiveProgramVersion(), openQtSqlDatabase,
                                               makeQtBackgroundWorker(), ArchiveSender::Listener{});
    };
    auto sa = sender(), sb = sender();
    sa->somethingNew(a.path(), "ra");
    sb->somethingNew(b.path(), "rb");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(sa->allSent() && sb->allSent()) && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ASSERT_TRUE(sa->allSent()) << sa->problem();
    ASSERT_TRUE(sb->allSent()) << sb->problem();
    EXPECT_EQ(count("SELECT count(*), count(DISTINCT (run_id, n)) FROM polls"), "600|600");
    auto server = openQtSqlDatabase(url);
    const auto checks = archiveHistory(*server, "77770001");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_NE(checks[0].benchId, checks[1].benchId);
    for (const HistoryCheck& c : checks) {
        EXPECT_TRUE(c.benchId == a.benchId() || c.benchId == b.benchId()) << c.benchId;
        EXPECT_EQ(c.polls, 300);
        EXPECT_EQ(c.verdict, std::optional<std::string>("pass"));
    }
}

TEST_F(ServerArchive, AWrongPasswordIsToldWithoutThePassword) {
    migrate();
    LocalFile local(folder.path() / "a.sqlite");
    local.startRun("r1");
    const std::string right = gServer->password();
    ::setenv("PGPASSWORD", "wrong-Secret-42", 1);
    InlineWorker* worker = nullptr;
    auto sender = inlineSender(worker);
    sender->somethingNew(local.path(), "r1");
    worker->runAll();
    ::setenv("PGPASSWORD", right.c_str(), 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("password authentication failed"), std::string::npos) << told[0];
    EXPECT_EQ(told[0].find("wrong-Secret-42"), std::string::npos) << told[0];
    EXPECT_FALSE(sender->runsWaiting());
    EXPECT_EQ(count("SELECT count(*) FROM runs"), "0");
    worker->advance(worker->nextDelayMs());
    EXPECT_EQ(sender->problem(), "");
    EXPECT_EQ(count("SELECT count(*) FROM runs"), "1");
}

// The server frozen as by SIGSTOP of its processes (the postmaster and each backend), by
// their process ids: its host still answers, so TCP sees nothing wrong. Thawed when it goes.
class FrozenServer {
  public:
    FrozenServer() {
        std::ifstream pidFile(gServer->folder() / "data" / "postmaster.pid");
        pid_t postmaster = 0;
        pidFile >> postmaster;
        if (postmaster <= 0) throw std::runtime_error("no postmaster.pid");
        pids_.push_back(postmaster);
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // pid (comm) state ppid ...: the command may hold blanks, its ')' ends it.
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == postmaster) pids_.push_back(std::stoi(name));
        }
        for (const pid_t pid : pids_)
            ::kill(pid, SIGSTOP);
    }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    ~FrozenServer() {
        for (const pid_t pid : pids_)
            ::kill(pid, SIGCONT);
    }

  private:
    std::vector<pid_t> pids_;
};

// heatbench-cli as a child whose end the test waits for, with a bound: a child still running
// past it is killed and reported as such (-1). `fileSizeLimit` > 0 is its RLIMIT_FSIZE.
class CliChild {
  public:
    CliChild(const std::vector<std::string>& args, const fs::path& out, rlim_t fileSizeLimit = 0)
        : out_(out) {
        std::vector<std::string> all{std::string(HEATBENCH_BIN_DIR) + "/heatbench-cli"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fileSizeLimit > 0) {
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;
    ~CliChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void signal(int signo) const { ::kill(pid_, signo); }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    // The exit status, or -1 when it was still running after `boundSeconds` (or died of a
    // signal).
    int wait(int boundSeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
        while (running() && std::chrono::steady_clock::now() < deadline)
            ::usleep(20'000);
        if (running()) return -1;
        return status_;
    }
    std::string output() const {
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    fs::path out_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// heatbench-cli with its output into `out`; its exit status.
int runCli(const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> all{std::string(HEATBENCH_BIN_DIR) + "/heatbench-cli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A URL's scheme in any letter case is a server's: a password in it is refused before
// anything runs, and neither that password nor one in a path that only looks like a URL is
// ever printed.
TEST_F(ServerArchive, NoFormOfAPasswordUrlRunsOrIsPrinted) {
    test::TempDir dir;
    std::ofstream(dir.path() / "meters.txt") << "12345601;1\r\n";
    std::ofstream(dir.path() / "msrs.dat");
    const fs::path out = folder.path() / "cli.out";
    const std::string capitals = "POSTGRESQL://heatbench:s3cret-pw@127.0.0.1/" + db;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases{
        {"run",
         {"run", "--meter-port", "/dev/null", "--generator-port", "/dev/null", "--meters",
          (dir.path() / "meters.txt").string(), "--save-local", dir.path().string(), "--archive",
          capitals},
         2},
        {"history", {"history", "12345601", "--archive", capitals}, 2},
        {"migrate", {"archive", "migrate", capitals}, 2},
        {"certificate",
         {"certificate", "12345601", "--archive", capitals, "--out",
          (dir.path() / "c.pdf").string()},
         2},
        {"history of a path like a URL",
         {"history", "12345601", "--archive", "mysql://heatbench:s3cret-pw@127.0.0.1/x"},
         1},
        {"import into a path like a URL",
         {"archive", "import", (dir.path() / "msrs.dat").string(), "--archive",
          (dir.path() / "postgresq://heatbench:s3cret-pw@127.0.0.1/x").string()},
         1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runCli(c.args, out), c.status) << readFile(out);
        EXPECT_EQ(readFile(out).find("s3cret-pw"), std::string::npos) << readFile(out);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "archive.sqlite")) << "the run was refused before START";
}

TEST_F(ServerArchive, AWholeSimulatedRunIsArchivedOnTheServer) {
    const fs::path out = folder.path() / "cli.out";
    // A URL with a password is refused before anything runs.
    EXPECT_EQ(runCli({"archive", "migrate", "postgresql://heatbench:pw@127.0.0.1/" + db}, out), 2);
    EXPECT_NE(readFile(out).find("PGPASSFILE"), std::string::npos) << readFile(out);
    ASSERT_EQ(runCli({"archive", "migrate", url}, out), 0) << readFile(out);

    test::TempDir dir;
    test::SimProcess sim(dir.path() / "links", {"--meters", "2"}, dir.path() / "sim.err");
    ASSERT_EQ(sim.lines(2).size(), 2u) << readFile(dir.path() / "sim.err");
    std::ofstream(dir.path() / "meters.txt") << "12345601;1\r\n12345602;2\r\n";
    std::ofstream(dir.path() / "msrs.dat");
    const int status = runCli({"run", "--meter-port", (dir.path() / "links/mbus").string(),
                               "--generator-port", (dir.path() / "links/generator").string(),
                               "--meters", (dir.path() / "meters.txt").string(), "--save-local",
                               dir.path().string(), "--archive", url},
                              out);
    ASSERT_EQ(status, 0) << readFile(out);
    auto local = openQtSqlDatabase((dir.path() / "archive.sqlite").string());
    const auto localPolls = local->execute("SELECT count(*) FROM polls");
    ASSERT_FALSE(localPolls.empty());
    const std::string polls = std::to_string(std::get<std::int64_t>(localPolls[0][0]));
    EXPECT_NE(polls, "0");
    EXPECT_EQ(count("SELECT count(*) FROM polls"), polls);
    EXPECT_EQ(count("SELECT count(*) FROM runs WHERE ended_utc IS NOT NULL"), "1");
    EXPECT_EQ(count("SELECT count(*) FROM table_rows"), "2");
    EXPECT_EQ(count("SELECT count(*) FROM saves WHERE kind = 'record-file'"), "1");

    ASSERT_EQ(runCli({"history", "12345602", "--archive", url, "--json"}, out), 0) << readFile(out);
    const std::string json = readFile(out);
    EXPECT_NE(json.find("\"serial\":\"12345602\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"kind\":\"test\""), std::string::npos) << json;

    // A certificate from the local file: given only once the server holds its runs whole.
    const fs::path settings = dir.path() / "settings.ini";
    const auto certificate = [&](const std::string& serverUrl) {
        std::ofstream(settings, std::ios::trunc) << "[Archive]\nUrl=" << serverUrl << "\n";
        return runCli(
            {"certificate", "12345602", "--archive", (dir.path() / "archive.sqlite").string(),
             "--settings", settings.string(), "--out", (dir.path() / "c.pdf").string()},
            out);
    };
    EXPECT_EQ(certificate(url), 0) << readFile(out);
    EXPECT_TRUE(fs::exists(dir.path() / "c.pdf"));
    const std::string other = freshDatabase();
    ASSERT_EQ(runCli({"archive", "migrate", gServer->url(other)}, out), 0) << readFile(out);
    fs::remove(dir.path() / "c.pdf");
    EXPECT_EQ(certificate(gServer->url(other)), 1);
    EXPECT_NE(readFile(out).find("1 run not yet sent to the lab's server"), std::string::npos)
        << readFile(out);
    EXPECT_FALSE(fs::exists(dir.path() / "c.pdf"));
    // A server that cannot be reached cannot say so either.
    EXPECT_EQ(certificate("postgresql://heatbench@127.0.0.1:1/none"), 1);
    EXPECT_NE(readFile(out).find("cannot tell whether every run"), std::string::npos)
        << readFile(out);
    EXPECT_FALSE(fs::exists(dir.path() / "c.pdf"));
}

// What a run of the simulated bench archives through the lab's server: the runner's options.
std::vector<std::string> serverRunArgs(const fs::path& dir, const std::string& url) {
    return {"run",
            "--meter-port",
            (dir / "links/mbus").string(),
            "--generator-port",
            (dir / "links/generator").string(),
            "--meters",
            (dir / "meters.txt").string(),
            "--save-local",
            dir.string(),
            "--archive",
            url,
            "--max-seconds",
            "120"};
}

class FrozenServerRun : public ServerArchive {
  protected:
    void SetUp() override {
        ServerArchive::SetUp();
        migrate();
        sim.emplace(dir.path() / "links", std::vector<std::string>{"--meters", "2"},
                    dir.path() / "sim.err");
        ASSERT_EQ(sim->lines(2).size(), 2u) << readFile(dir.path() / "sim.err");
        std::ofstream(dir.path() / "meters.txt") << "12345601;1\r\n12345602;2\r\n";
        std::ofstream(dir.path() / "msrs.dat");
    }
    // Starts the run and waits until the server holds its start.
    void startRun() {
        cli.emplace(serverRunArgs(dir.path(), url), dir.path() / "run.out");
        for (int i = 0; i < 3000 && cli->running() && count("SELECT count(*) FROM runs") != "1";
             ++i)
            ::usleep(20'000);
        ASSERT_EQ(count("SELECT count(*) FROM runs"), "1") << cli->output();
        ASSERT_TRUE(cli->running()) << cli->output();
    }
    // What the local file holds goes to the server all the same, once it answers again.
    void expectNothingLost() {
        const fs::path file = dir.path() / "archive.sqlite";
        InlineWorker* worker = nullptr;
        auto sender = inlineSender(worker);
        sender->somethingNew(file, "");
        worker->runAll();
        EXPECT_TRUE(sender->allSent()) << sender->problem();
        const auto local = openQtSqlDatabase(file.string());
        EXPECT_EQ(count("SELECT count(*) FROM polls"),
                  std::to_string(std::get<std::int64_t>(
                      local->execute("SELECT count(*) FROM polls").at(0).at(0))));
    }

    test::TempDir dir;
    std::optional<test::SimProcess> sim;
    std::optional<CliChild> cli;
};

// A frozen server (its processes stopped; its host still answers, so TCP never times out)
// holds the runner's end no longer than its wait, the worker's call to it is ended, and the
// line counts the runs that really wait.
TEST_F(FrozenServerRun, HoldsTheRunnersEndNoLongerThanTheWaitAndTheCountIsTrue) {
    startRun();
    int status = -1;
    {
        FrozenServer frozen;
        status = cli->wait(120);
    }
    ASSERT_EQ(status, 0) << cli->output();
    const std::string out = cli->output();
    EXPECT_NE(out.find("not everything reached the server"), std::string::npos) << out;
    EXPECT_NE(out.find("(1 run waiting"), std::string::npos) << out;
    expectNothingLost();
}

// SIGTERM ends the run through STOP; one during the wait for the server ends the wait.
TEST_F(FrozenServerRun, ASignalDuringTheWaitEndsItAtOnce) {
    startRun();
    int status = -1;
    {
        FrozenServer frozen;
        cli->signal(SIGTERM);
        for (int i = 0; i < 3000 && cli->running() &&
                        cli->output().find("interrupted by signal") == std::string::npos;
             ++i)
            ::usleep(20'000);
        // Again and again: one of them comes while the runner waits for the server.
        for (int i = 0; i < 600 && cli->running(); ++i) {
            cli->signal(SIGTERM);
            ::usleep(100'000);
        }
        status = cli->wait(10);
    }
    ASSERT_EQ(status, 1) << cli->output();
    const std::string out = cli->output();
    EXPECT_NE(out.find("interrupted by signal 15"), std::string::npos) << out;
    EXPECT_NE(out.find("the wait was ended by signal 15"), std::string::npos) << out;
    expectNothingLost();
}

// Frozen before the run: the worker is in its attempts to connect, which no socket can end;
// the runner leaves it to itself and ends cleanly all the same.
TEST_F(FrozenServerRun, FrozenFromTheStartTheRunnerEndsCleanly) {
    int status = -1;
    {
        FrozenServer frozen;
        cli.emplace(serverRunArgs(dir.path(), url), dir.path() / "run.out");
        status = cli->wait(120);
    }
    ASSERT_EQ(status, 0) << cli->output();
    EXPECT_NE(cli->output().find("not everything reached the server"), std::string::npos)
        << cli->output();
    expectNothingLost();
}

// Under a file size limit (ulimit -f) a write past it fails as on a full disk: the runner
// goes on measuring without the archive, as it says, instead of ending on SIGXFSZ.
TEST(RunnerUnderAFileSizeLimit, GoesOnMeasuringWithoutTheArchive) {
    test::TempDir dir;
    test::SimProcess sim(dir.path() / "links", {"--meters", "2"}, dir.path() / "sim.err");
    ASSERT_EQ(sim.lines(2).size(), 2u) << readFile(dir.path() / "sim.err");
    std::ofstream(dir.path() / "meters.txt") << "12345601;1\r\n12345602;2\r\n";
    std::ofstream(dir.path() / "msrs.dat");
    // Room for the log, the table and the record, not for the archive's first commit.
    CliChild cli({"run", "--meter-port", (dir.path() / "links/mbus").string(), "--generator-port",
                  (dir.path() / "links/generator").string(), "--meters",
                  (dir.path() / "meters.txt").string(), "--save-local", dir.path().string(),
                  "--table-out", (dir.path() / "table.txt").string(), "--max-seconds", "120"},
                 dir.path() / "run.out", 40'000);
    const int status = cli.wait(150);
    const std::string out = cli.output();
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("interrupted by signal"), std::string::npos) << out;
    EXPECT_NE(out.find("the disk is full"), std::string::npos) << out;
    EXPECT_GT(fs::file_size(dir.path() / "msrs.dat"), 0u) << "the check was saved";
    EXPECT_FALSE(readFile(dir.path() / "table.txt").empty());
}

// The sender's own stop: a call the frozen server holds is ended by shutting the connection
// down, so the worker is joined; one in its connection attempt is left to itself.
TEST_F(ServerArchive, StopEndsACallAFrozenServerHoldsOrLeavesTheWorkerToItself) {
    migrate();
    LocalFile local(folder.path() / "a.sqlite");
    local.startRun("r1");
    local.polls("r1", 1, 5, "12345601");
    auto sender =
        std::make_unique<ArchiveSender>(url, archiveProgramVersion(), openQtSqlDatabase,
                                        makeQtBackgroundWorker(), ArchiveSender::Listener{});
    sender->somethingNew(local.path(), "r1");
    for (int i = 0; i < 3000 && !sender->allSent(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ASSERT_TRUE(sender->allSent()) << sender->problem();
    EXPECT_EQ(sender->runsNotOnServer(), std::optional<std::size_t>(0));
    {
        FrozenServer frozen;
        local.polls("r1", 6, 10, "12345601");
        sender->somethingNew(local.path(), "r1");
        QThread::msleep(500);  // the worker goes into its call to the frozen server
        EXPECT_EQ(sender->runsNotOnServer(), std::optional<std::size_t>(1));
        EXPECT_TRUE(sender->stop(60'000)) << "the worker was not woken";

        auto connecting =
            std::make_unique<ArchiveSender>(url, archiveProgramVersion(), openQtSqlDatabase,
                                            makeQtBackgroundWorker(), ArchiveSender::Listener{});
        connecting->somethingNew(local.path(), "r1");
        QThread::msleep(500);  // in its attempt to connect
        EXPECT_FALSE(connecting->stop(100));
        EXPECT_FALSE(connecting->runsNotOnServer()) << "the server never answered it";
        connecting.reset();  // gone, while its worker is still in libpq
    }
    EXPECT_EQ(count("SELECT count(*) FROM polls"), "5");
}

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    heatbench::test::PgServer server;
    ::setenv("PGPASSWORD", server.password().c_str(), 1);
    heatbench::gServer = &server;
    const int result = RUN_ALL_TESTS();
    heatbench::gServer = nullptr;
    return result;
}
