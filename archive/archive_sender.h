#pragma once
// The sender: copies to the lab's server what the server lacks of the bench's local archive
// file, which the bench always writes first. One worker thread (platform/background_worker.h)
// owns the one server connection and a reading connection of its own to the local file
// (WAL lets it read while the bench writes); the bench's thread only posts "something new"
// and hears back "sent up to", "server unavailable: why" and "runs waiting: n", so the
// reading cycle never waits on the network.
//
// Exactly once and in order: the server's primary keys (run id, poll number, row, save id)
// with INSERT ... ON CONFLICT DO NOTHING, runs in the order the file took them and polls by
// number, and after every (re)connection the sender asks the server what it holds of this
// bench before it sends, so a restart of either side neither doubles nor skips a poll.
// What is sent is known on the server's word only; nothing is marked in the local file.
// A failure closes the connection and tries again after 1 s, doubling to 30 s, and at once
// when something new comes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/background_worker.h"
#include "platform/sql_database.h"

namespace heatbench {

inline constexpr int kSenderFirstRetryMs = 1000;
inline constexpr int kSenderLongestRetryMs = 30000;
// How long stop() waits, at most, for the worker to end its call.
inline constexpr int kSenderStopWaitMs = 2000;

class ArchiveSender {
  public:
    // Each called on the owner's thread.
    struct Listener {
        std::function<void(const std::string& runId, std::int64_t poll)> sentUpTo;
        std::function<void(const std::string& why)> unavailable;
        std::function<void(std::size_t runs)> runsWaiting;
    };

    // `url`: a server URL without a password; `programVersion` decides whether this bench
    // may write the server's schema. Nothing is sent until the first somethingNew.
    ArchiveSender(std::string url, std::string programVersion, SqlOpener opener,
                  std::unique_ptr<BackgroundWorker> worker, Listener listener);
    // Stops (see stop()).
    ~ArchiveSender();
    ArchiveSender(const ArchiveSender&) = delete;
    ArchiveSender& operator=(const ArchiveSender&) = delete;

    // The local file `localFile` took something of `runId` ("" when the run is not known:
    // the sender looks for every run it does not know yet). Never blocks.
    void somethingNew(const std::filesystem::path& localFile, const std::string& runId);

    // As last heard from the worker. Runs waiting: nothing until the server has answered
    // once, since only the server knows what it lacks.
    std::optional<std::size_t> runsWaiting() const { return runsWaiting_; }
    // The runs of the local file that the server is not known to hold now: those the worker
    // last found it lacked, and those the file took since the worker last went through to
    // the server. Nothing when that cannot be told: the server has not answered, or the file
    // took a run not named to somethingNew since.
    std::optional<std::size_t> runsNotOnServer() const;
    // Why the server is not written now; empty when it is.
    const std::string& problem() const { return problem_; }
    // Every notice so far has gone through the worker, and nothing waits.
    bool allSent() const {
        return handled_ == notices_ && problem_.empty() && runsWaiting_ && *runsWaiting_ == 0;
    }
    // Every notice so far has gone through the worker, whatever came of it.
    bool caughtUp() const { return handled_ == notices_; }
    const std::string& url() const { return url_; }

    // Ends the worker: a send under way stops between its transactions, a call the server
    // does not answer is ended by shutting its connection, and what was not sent stays in
    // the local file for next time. Joins the thread, or, when it has not ended within
    // `waitMs`, leaves it to itself (the worker keeps what it uses) and returns false.
    bool stop(int waitMs = kSenderStopWaitMs);

  private:
    struct Core;
    struct Wake;
    void heard(std::uint64_t handled, std::optional<std::size_t> waiting,
               std::vector<std::string> lacking, std::string problem);

    std::string url_;
    std::unique_ptr<BackgroundWorker> worker_;
    std::shared_ptr<Core> core_;  // touched by the worker's jobs only
    std::shared_ptr<Wake> wake_;  // the server connection's waker, for stop()
    Listener listener_;
    std::uint64_t notices_ = 0, handled_ = 0;
    // The last notice a pass that reached the server had seen, the runs it found lacking,
    // each run's last notice, and the last notice of a run not named.
    std::uint64_t confirmed_ = 0, unnamedNotice_ = 0;
    std::set<std::string> lacking_;
    std::map<std::string, std::uint64_t> noticed_;
    std::optional<std::size_t> runsWaiting_;
    std::string problem_;
    bool stopped_ = false, joined_ = true;
};

}  // namespace heatbench
