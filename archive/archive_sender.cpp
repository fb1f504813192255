#include "archive/archive_sender.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "archive/archive_schema.h"
#include "archive/server_schema.h"
#include "platform/server_url.h"

namespace heatbench {
namespace {

constexpr std::int64_t kPollsPerTransaction = 500;

// What one run holds, in the local file or on the server.
struct RunState {
    bool exists = false;
    bool ended = false;
    std::int64_t maxPoll = -1;
    std::int64_t polls = 0, tableRows = 0, verdicts = 0, saves = 0;
    bool operator==(const RunState&) const = default;
};

std::int64_t integerOf(const SqlValue& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    if (const auto* s = std::get_if<std::string>(&v)) {
        try {
            return std::stoll(*s);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
std::string textOf(const SqlValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
}

std::string columnList(const std::vector<std::string>& columns) {
    std::string out;
    for (const std::string& c : columns)
        out += (out.empty() ? "" : ", ") + c;
    return out;
}

// The server's refusal of its schema: not the network, but retried all the same, since an
// administrator may migrate meanwhile.
class SchemaRefused : public BenchError {
  public:
    using BenchError::BenchError;
};

}  // namespace

// What ends a call the server connection is blocked in; set by the worker, called by stop().
struct ArchiveSender::Wake {
    std::mutex mutex;
    std::function<void()> call;
    void set(std::function<void()> f) {
        std::lock_guard lock(mutex);
        call = std::move(f);
    }
    void operator()() {
        std::lock_guard lock(mutex);
        if (call) call();
    }
};

struct ArchiveSender::Core {
    std::string url, programVersion;
    SqlOpener opener;
    BackgroundWorker* worker = nullptr;
    std::shared_ptr<Wake> wake;
    // The owner's side, reached only through worker->reply.
    std::function<void(std::uint64_t, std::optional<std::size_t>, std::vector<std::string>,
                       std::string)>
        report;
    std::function<void(std::string, std::int64_t)> sent;

    std::filesystem::path localFile;
    std::unique_ptr<SqlDatabase> local, server;
    std::string benchId;
    // The server's word since the connection was made; emptied with it.
    bool serverKnown = false;
    bool askedOnce = false;  // the server has answered in this session: the count is known
    std::map<std::string, RunState> onServer;
    // Runs of the local file not (known to be) whole on the server, by the file's order.
    bool scannedOnce = false;
    std::int64_t lastRowid = 0;
    std::map<std::int64_t, std::string> pending;
    std::map<std::string, std::int64_t> rowidOf;
    std::set<std::string> dirty;
    bool lookForNewRuns = false;

    bool passQueued = false;
    std::uint64_t noticesSeen = 0;
    int retryMs = 0;
    std::uint64_t retryToken = 0;
    std::string problem;

    // --- the worker's jobs ---

    void notice(const std::filesystem::path& file, const std::string& runId,
                const std::shared_ptr<Core>& self) {
        ++noticesSeen;
        if (file != localFile) {
            localFile = file;
            local.reset();
            scannedOnce = false;
        }
        if (runId.empty())
            lookForNewRuns = true;
        else
            dirty.insert(runId);
        // New work goes at once, also in the middle of a back-off.
        queuePass(self, 0);
    }

    void queuePass(const std::shared_ptr<Core>& self, int delayMs) {
        if (delayMs == 0) {
            if (passQueued) return;
            passQueued = true;
            worker->post([self] {
                self->passQueued = false;
                self->pass(self);
            });
            return;
        }
        const std::uint64_t token = ++retryToken;
        worker->post(
            [self, token] {
                if (token == self->retryToken && !self->passQueued) self->pass(self);
            },
            delayMs);
    }

    void pass(const std::shared_ptr<Core>& self) {
        try {
            const bool haveLocal = openLocal();
            if (haveLocal) findRuns();
            connect();
            if (worker->stopping()) return;
            if (haveLocal) {
                if (!serverKnown) askServer();
                for (auto it = pending.begin(); it != pending.end() && !worker->stopping();) {
                    const std::string id = it->second;
                    if (sendRun(id)) {
                        rowidOf.erase(id);
                        it = pending.erase(it);
                    } else {
                        ++it;
                    }
                }
                if (!worker->stopping()) sendLooseSaves();
            }
            if (worker->stopping()) return;
            retryMs = 0;
            ++retryToken;  // a back-off under way is no longer needed
            problem.clear();
            report(noticesSeen, haveLocal ? std::optional(pending.size()) : std::size_t{0},
                   lackingRuns(), {});
        } catch (const std::exception& e) {
            if (worker->stopping()) return;
            failed(self, e);
        }
    }

    void failed(const std::shared_ptr<Core>& self, const std::exception& e) {
        const bool refused = dynamic_cast<const SchemaRefused*>(&e) != nullptr;
        std::string why = withoutUrlPassword(e.what(), url);
        if (!refused) why = "the server " + shownServerUrl(url) + " is unavailable: " + why;
        if (server) {
            try {
                server->rollback();
            } catch (const std::exception&) {
            }
        }
        wake->set({});
        server.reset();
        serverKnown = false;
        onServer.clear();
        // A local file that failed to read is opened again next time.
        if (local && local->lastErrorKind() != SqlErrorKind::None) local.reset();
        problem = why;
        retryMs = retryMs == 0 ? kSenderFirstRetryMs : std::min(retryMs * 2, kSenderLongestRetryMs);
        report(noticesSeen, askedOnce ? std::optional(pending.size()) : std::nullopt, lackingRuns(),
               why);
        queuePass(self, retryMs);
    }

    std::vector<std::string> lackingRuns() const {
        std::vector<std::string> ids;
        for (const auto& [rowid, id] : pending)
            ids.push_back(id);
        return ids;
    }

    // --- the local file ---

    bool openLocal() {
        if (local) return true;
        std::error_code ec;
        if (localFile.empty() || !std::filesystem::exists(localFile, ec)) return false;
        SqlOpenOptions options;
        options.mustExist = true;
        options.busyTimeoutMs = 1000;
        local = opener(localFile.string(), options);
        const auto rows = local->execute("SELECT value FROM meta WHERE key = ?", {"bench_id"});
        benchId = rows.empty() || rows[0].empty() ? std::string() : textOf(rows[0][0]);
        if (benchId.empty()) {
            local.reset();
            return false;  // not written yet
        }
        scannedOnce = false;
        return true;
    }

    // The runs the file took since it was last looked at; on the first look, all of them.
    void findRuns() {
        if (!scannedOnce) {
            pending.clear();
            rowidOf.clear();
            lastRowid = 0;
            lookForNewRuns = true;
            serverKnown = false;  // compare every run with the server once more
        }
        if (lookForNewRuns || !dirty.empty()) {
            for (const SqlRow& r : local->execute(
                     "SELECT rowid, id FROM runs WHERE rowid > ? ORDER BY rowid", {lastRowid})) {
                if (r.size() < 2) continue;
                const std::int64_t rowid = integerOf(r[0]);
                pending[rowid] = textOf(r[1]);
                rowidOf[textOf(r[1])] = rowid;
                lastRowid = std::max(lastRowid, rowid);
            }
            lookForNewRuns = false;
        }
        for (const std::string& id : dirty) {
            if (rowidOf.count(id)) continue;
            const auto r = local->execute("SELECT rowid FROM runs WHERE id = ?", {id});
            if (r.empty() || r[0].empty()) continue;  // waits in the bench's memory still
            pending[integerOf(r[0][0])] = id;
            rowidOf[id] = integerOf(r[0][0]);
        }
        dirty.clear();
        scannedOnce = true;
    }

    RunState stateIn(SqlDatabase& db, const std::string& id) {
        RunState s;
        const auto run = db.execute(
            "SELECT CASE WHEN ended_utc IS NULL THEN 0 ELSE 1 END FROM runs WHERE id = ?", {id});
        if (run.empty()) return s;
        s.exists = true;
        s.ended = integerOf(run[0][0]) != 0;
        const auto polls =
            db.execute("SELECT count(*), coalesce(max(n), -1) FROM polls WHERE run_id = ?", {id});
        if (!polls.empty() && polls[0].size() == 2) {
            s.polls = integerOf(polls[0][0]);
            s.maxPoll = integerOf(polls[0][1]);
        }
        const auto count = [&](const char* sql) {
            const auto r = db.execute(sql, {id});
            return r.empty() || r[0].empty() ? std::int64_t{0} : integerOf(r[0][0]);
        };
        s.tableRows = count("SELECT count(*) FROM table_rows WHERE run_id = ?");
        s.verdicts = count("SELECT count(*) FROM verdicts WHERE run_id = ?");
        s.saves = count("SELECT count(*) FROM saves WHERE run_id = ?");
        return s;
    }

    // --- the server ---

    void connect() {
        if (server) return;
        SqlOpenOptions options;
        std::unique_ptr<SqlDatabase> db = opener(url, options);
        wake->set(db->waker());
        const ServerSchemaState schema = inspectServerSchema(*db);
        if (const auto why = whyServerNotWritable(schema, programVersion))
            throw SchemaRefused("nothing is sent to " + shownServerUrl(url) + ": " + *why +
                                "; the bench archives locally");
        server = std::move(db);
        serverKnown = false;
    }

    // What the server holds of this bench's runs, in one go after each connection.
    void askServer() {
        onServer.clear();
        for (const SqlRow& r :
             server->execute("SELECT id, CASE WHEN ended_utc IS NULL THEN 0 ELSE 1 END FROM runs "
                             "WHERE bench_id = ?",
                             {benchId}))
            if (r.size() == 2) {
                RunState& s = onServer[textOf(r[0])];
                s.exists = true;
                s.ended = integerOf(r[1]) != 0;
            }
        const auto each = [&](const char* sql, auto apply) {
            for (const SqlRow& r : server->execute(sql, {benchId})) {
                if (r.size() < 2) continue;
                const auto s = onServer.find(textOf(r[0]));
                if (s != onServer.end()) apply(s->second, r);
            }
        };
        each(
            "SELECT p.run_id, count(*), max(p.n) FROM polls p JOIN runs r ON r.id = p.run_id "
            "WHERE r.bench_id = ? GROUP BY p.run_id",
            [](RunState& s, const SqlRow& r) {
                s.polls = integerOf(r[1]);
                s.maxPoll = r.size() > 2 ? integerOf(r[2]) : -1;
            });
        each(
            "SELECT t.run_id, count(*) FROM table_rows t JOIN runs r ON r.id = t.run_id "
            "WHERE r.bench_id = ? GROUP BY t.run_id",
            [](RunState& s, const SqlRow& r) { s.tableRows = integerOf(r[1]); });
        each(
            "SELECT v.run_id, count(*) FROM verdicts v JOIN runs r ON r.id = v.run_id "
            "WHERE r.bench_id = ? GROUP BY v.run_id",
            [](RunState& s, const SqlRow& r) { s.verdicts = integerOf(r[1]); });
        each(
            "SELECT s.run_id, count(*) FROM saves s JOIN runs r ON r.id = s.run_id "
            "WHERE r.bench_id = ? GROUP BY s.run_id",
            [](RunState& s, const SqlRow& r) { s.saves = integerOf(r[1]); });
        serverKnown = true;
        askedOnce = true;
    }

    // Copies rows of `table` from the local file: `where` picks them by run.
    std::size_t copyRows(const std::string& table, const std::string& where,
                         const std::vector<SqlValue>& params) {
        const std::vector<std::string> columns = archiveTableColumns(table);
        const std::string list = columnList(columns);
        std::string marks;
        for (std::size_t i = 0; i < columns.size(); ++i)
            marks += i == 0 ? "?" : ", ?";
        const std::string insert = "INSERT INTO " + table + " (" + list + ") VALUES (" + marks +
                                   ") ON CONFLICT DO NOTHING";
        const auto rows = local->execute("SELECT " + list + " FROM " + table + " " + where, params);
        for (const SqlRow& r : rows)
            server->execute(insert, r);
        return rows.size();
    }

    // Sends what the server lacks of one run; true when the server then holds all of it.
    bool sendRun(const std::string& id) {
        const RunState here = stateIn(*local, id);
        if (!here.exists) return true;  // gone from the file: nothing to send
        RunState& there = onServer[id];
        if (there == here) return true;

        // The run row and its polls, a batch a transaction, by number. The server holds the
        // polls up to its highest, unless it holds fewer of them than the file (a gap this
        // sender never makes): then all of them again, the keys keeping each once.
        std::int64_t from = there.maxPoll;
        if (there.polls > 0) {
            const auto upTo = local->execute(
                "SELECT count(*) FROM polls WHERE run_id = ? AND n <= ?", {id, there.maxPoll});
            if (upTo.empty() || upTo[0].empty() || integerOf(upTo[0][0]) != there.polls) from = -1;
        }
        while (!worker->stopping()) {
            server->begin();
            if (!there.exists) copyRows("runs", "WHERE id = ?", {id});
            const auto rows = local->execute(
                "SELECT max(n) FROM (SELECT n FROM polls WHERE run_id = ? AND n > ? ORDER BY n "
                "LIMIT ?) AS batch",
                {id, from, kPollsPerTransaction});
            const std::int64_t last = rows.empty() || rows[0].empty() || isNull(rows[0][0])
                                          ? from
                                          : integerOf(rows[0][0]);
            std::size_t copied = 0;
            if (last > from)
                copied = copyRows("polls", "WHERE run_id = ? AND n > ? AND n <= ? ORDER BY n",
                                  {id, from, last});
            server->commit();
            there.exists = true;
            if (last > from) {
                there.maxPoll = std::max(there.maxPoll, last);
                there.polls = std::min(here.polls, there.polls + static_cast<std::int64_t>(copied));
                sent(id, last);
            }
            if (last == from) break;
            from = last;
        }
        if (worker->stopping()) return false;

        // What comes at the end: the table, the verdicts, the saves and the run's end (an
        // imported record has a table row and no end).
        if (here.ended != there.ended || here.tableRows != there.tableRows ||
            here.verdicts != there.verdicts || here.saves != there.saves) {
            server->begin();
            copyRows("table_rows", "WHERE run_id = ? ORDER BY row_no", {id});
            copyRows("verdicts", "WHERE run_id = ? ORDER BY row_no", {id});
            copyRows("saves", "WHERE run_id = ? ORDER BY rowid", {id});
            copyRows("imports", "WHERE run_id = ?", {id});
            if (here.ended && !there.ended) {
                const auto end = local->execute(
                    "SELECT ended_utc, test_point, planned_pulses FROM runs WHERE id = ?", {id});
                if (!end.empty() && end[0].size() == 3)
                    server->execute(
                        "UPDATE runs SET ended_utc = ?, test_point = ?, planned_pulses = ? "
                        "WHERE id = ? AND ended_utc IS NULL",
                        {end[0][0], end[0][1], end[0][2], id});
            }
            server->commit();
        }
        // On the server's word: what it holds now.
        there = stateIn(*server, id);
        return there == here;
    }

    // Saves made when no run was kept.
    void sendLooseSaves() {
        server->begin();
        copyRows("saves", "WHERE run_id IS NULL ORDER BY rowid", {});
        server->commit();
    }

    void close() {
        wake->set({});
        server.reset();
        local.reset();
    }
};

ArchiveSender::ArchiveSender(std::string url, std::string programVersion, SqlOpener opener,
                             std::unique_ptr<BackgroundWorker> worker, Listener listener)
    : url_(std::move(url)),
      worker_(std::move(worker)),
      core_(std::make_shared<Core>()),
      wake_(std::make_shared<Wake>()),
      listener_(std::move(listener)) {
    core_->url = url_;
    core_->programVersion = std::move(programVersion);
    core_->opener = std::move(opener);
    core_->worker = worker_.get();
    core_->wake = wake_;
    BackgroundWorker* w = worker_.get();
    core_->report = [this, w](std::uint64_t handled, std::optional<std::size_t> waiting,
                              std::vector<std::string> lacking, std::string problem) {
        w->reply([this, handled, waiting, lacking = std::move(lacking),
                  problem = std::move(problem)]() mutable {
            heard(handled, waiting, std::move(lacking), std::move(problem));
        });
    };
    core_->sent = [this, w](std::string run, std::int64_t poll) {
        w->reply([this, run = std::move(run), poll] {
            if (listener_.sentUpTo) listener_.sentUpTo(run, poll);
        });
    };
}

ArchiveSender::~ArchiveSender() {
    stop();
}

bool ArchiveSender::stop(int waitMs) {
    if (stopped_ || !worker_) return joined_;
    stopped_ = true;
    // The connections were made on the worker's thread and are closed there.
    joined_ =
        worker_->stop([core = core_] { core->close(); }, waitMs, [wake = wake_] { (*wake)(); });
    // A worker left to itself may still be in its call: it keeps the worker it reports to.
    if (!joined_) static_cast<void>(worker_.release());
    return joined_;
}

void ArchiveSender::somethingNew(const std::filesystem::path& localFile, const std::string& runId) {
    if (!worker_ || worker_->stopping()) return;
    ++notices_;
    if (runId.empty())
        unnamedNotice_ = notices_;
    else
        noticed_[runId] = notices_;
    worker_->post([core = core_, localFile, runId] { core->notice(localFile, runId, core); });
}

std::optional<std::size_t> ArchiveSender::runsNotOnServer() const {
    if (!runsWaiting_ || unnamedNotice_ > confirmed_) return std::nullopt;
    std::set<std::string> runs = lacking_;
    for (const auto& [run, notice] : noticed_)
        if (notice > confirmed_) runs.insert(run);
    return runs.size();
}

void ArchiveSender::heard(std::uint64_t handled, std::optional<std::size_t> waiting,
                          std::vector<std::string> lacking, std::string problem) {
    handled_ = std::max(handled_, handled);
    if (problem.empty()) {
        // The server's word: what it lacks now, of every notice up to `handled`.
        confirmed_ = std::max(confirmed_, handled);
        lacking_ = {lacking.begin(), lacking.end()};
        std::erase_if(noticed_, [&](const auto& n) { return n.second <= confirmed_; });
    } else if (waiting) {
        // Not through to the server: what it lacked still waits, and so does the rest.
        lacking_.insert(lacking.begin(), lacking.end());
    }
    const bool newProblem = !problem.empty() && problem != problem_;
    problem_ = std::move(problem);
    if (waiting) runsWaiting_ = waiting;
    if (newProblem && listener_.unavailable) listener_.unavailable(problem_);
    if (waiting && listener_.runsWaiting) listener_.runsWaiting(*waiting);
}

}  // namespace heatbench
