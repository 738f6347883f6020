// The feeding-record push: every completed plan of today and yesterday sent
// to the partner platform, first what went into the mixer (loads), then what
// came out to the pens (deliveries), each plan marked once the platform took it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "db/named_lock.hpp"
#include "db/session.hpp"
#include "host/console.hpp"
#include "host/logging.hpp"
#include "host/metrics.hpp"
#include "partner/partner.hpp"
#include "partner/platform.hpp"
#include "shapes/rows.hpp"

namespace partner {
namespace {

using Params = std::vector<db::Value>;

// The installation's own pasture: the default of mixhouse.recweight.pastureid.
constexpr const char* installationPasture =
    "SELECT column_default FROM information_schema.COLUMNS "
    "WHERE table_schema = 'mixhouse' AND table_name = 'recweight' AND column_name = 'pastureid'";

// The plan key: the plan's id plus the Unix time of its date, as the platform knows it.
#define PLAN_KEY "CAST(d.pid + UNIX_TIMESTAMP(d.mydate) AS CHAR)"
#define TODAY_OR_YESTERDAY "d.mydate IN (CURDATE(), CURDATE() - INTERVAL 1 DAY)"

// clang-format off
// (clang-format cannot settle on one layout for this macro of string pieces)
// Loads: plans of the installation pasture not pushed yet, with loaded feeds,
// none of whose loads of that day is a split load still open.
#define LOADS_PENDING                                                                                      \
  TODAY_OR_YESTERDAY                                                                                       \
  " AND d.isuse = 0 AND d.pastureid = ? "                                                                  \
  "AND (SELECT COUNT(1) FROM downloadplandtl1 de1 WHERE de1.pid = d.id AND de1.pastureid = d.pastureid "   \
  "AND de1.type = 0) > 0 "                                                                                 \
  "AND (SELECT COUNT(1) FROM downloadedplan d1 WHERE d1.pastureid = d.pastureid AND d1.mydate = d.mydate " \
  "AND d1.pid = d.pid AND d1.lpplantype = 1 AND d1.iscompleted = 0) = 0"
// clang-format on

constexpr const char* loadPlans = "SELECT " PLAN_KEY
                                  " id, d.pid did, MAX(d.projname) projName, DATE_FORMAT(d.mydate, '%Y-%m-%d') mydate "
                                  "FROM downloadedplan d WHERE " LOADS_PENDING " GROUP BY id ORDER BY id";

// One line per feed of a plan (and day: the key holds the day).
constexpr const char* loadLines =
    "SELECT " PLAN_KEY
    " id, ROUND(IFNULL(de.actualweightminus, 0), 2) actualWeight, "
    "de.feedallowratio allowableError, '' dName, DATE_FORMAT(de.intime, '%Y-%m-%d %H:%i:%s') endTime, "
    "ROUND(IFNULL(de.lweight, 0), 2) expWeight, f.backup1 fId, de.fname fName, fc.fcname feedclassName, "
    "ft.backup1 ftId, d.templetname ftName, ROUND(d.lweight, 2) lWeight, "
    "DATE_FORMAT(d.mydate, '%Y-%m-%d') loadDate, de.sort sort, d.tmrtname tName, d.times times, d.sort tmrNo "
    "FROM downloadedplan d "
    "JOIN downloadplandtl1 de ON de.pid = d.id AND de.pastureid = d.pastureid AND de.type = 0 "
    "LEFT JOIN feed f ON de.fid = f.id AND f.pastureid = d.pastureid "
    "LEFT JOIN feedtemplet ft ON d.tempid = ft.id AND ft.pastureid = d.pastureid "
    "LEFT JOIN feedclass fc ON f.fclassid = fc.id AND fc.pastureid = d.pastureid "
    "WHERE " LOADS_PENDING " GROUP BY id, de.fname ORDER BY id, MIN(de.sort)";

// Deliveries: completed plans of the installation pasture not pushed yet,
// with deliveries, none of whose loads of that day is still open.
#define DELIVERIES_PENDING TODAY_OR_YESTERDAY " AND d.iscompleted = 1 AND d.isuse2 = 0 AND d.pastureid = ? "

constexpr const char* deliveryPlans =
    "SELECT " PLAN_KEY
    " id, d.pid did, MAX(d.projname) projName, DATE_FORMAT(d.mydate, '%Y-%m-%d') mydate "
    "FROM downloadedplan d WHERE " DELIVERIES_PENDING
    "AND (SELECT COUNT(1) FROM downloadplandtl2 de2 WHERE de2.pid = d.id AND de2.pastureid = d.pastureid "
    "AND de2.type = 0) > 0 "
    "AND (SELECT COUNT(1) FROM downloadedplan d1 WHERE d1.pastureid = d.pastureid AND d1.mydate = d.mydate "
    "AND d1.pid = d.pid AND d1.iscompleted = 0) = 0 "
    "GROUP BY id ORDER BY id";

constexpr const char* deliveryLines =
    "SELECT " PLAN_KEY
    " id, IF(d2.actualweightminus < 0, 0, d2.actualweightminus) actualWeight, "
    "fp.ccount cowCount, '' dName, DATE_FORMAT(d.mydate, '%Y-%m-%d') dropDate, "
    "DATE_FORMAT(d2.intime, '%Y-%m-%d %H:%i:%s') endTime, IFNULL(d2.lweight, 0) expWeight, ft.backup1 ftId, "
    "d.templetname ftName, bar.bcode penId, d2.fname penName, d2.sort sort, d.tmrtname tName, d.times times, "
    "d.sort tmrNo "
    "FROM downloadedplan d "
    "JOIN downloadplandtl2 d2 ON d2.pid = d.id AND d2.pastureid = d.pastureid AND d2.type = 0 "
    "LEFT JOIN bar ON d2.fbarid = bar.id AND bar.pastureid = d.pastureid "
    "LEFT JOIN feedpdate fp ON d2.fbarid = fp.barid AND fp.pastureid = d.pastureid AND fp.date = d2.date "
    "LEFT JOIN feedtemplet ft ON d.tempid = ft.id AND ft.pastureid = d.pastureid "
    "WHERE " DELIVERIES_PENDING "ORDER BY id, d2.sort";

struct Push {
  const char* name;  // in log lines
  const char* plans;
  const char* lines;
  const char* path;
  const char* mark;
  const char* failureTag;
  bool alreadyThereCounts;           // an answer "ID已存在" means the platform has the plan
  std::vector<const char*> numbers;  // line keys sent as numbers; all others as text
};

const Push loads{"loads",
                 loadPlans,
                 loadLines,
                 "/bovis-cow/api/tmr/addOtherDevice",
                 "UPDATE downloadedplan SET isuse = 1 WHERE pastureid = ? AND pid = ? AND mydate = ?",
                 "AddOtherDevice err:",
                 true,
                 {"actualWeight", "expWeight", "lWeight"}};
const Push deliveries{"deliveries",
                      deliveryPlans,
                      deliveryLines,
                      "/bovis-cow/api/tmr/addOtherDeviceFeeding",
                      "UPDATE downloadedplan SET isuse2 = 1 WHERE pastureid = ? AND pid = ? AND mydate = ?",
                      "AddOtherDeviceFeeding err:",
                      false,
                      {"actualWeight", "expWeight"}};

using shapes::textOf;

// A platform that takes each record and then hangs costs BOVISTimeout per
// plan: a run ends when it is asked to stop, at its deadline, or after this
// many time-outs in a row, leaving the plans not yet sent for the next run.
constexpr int timeoutsInARowMax = 3;

struct RunBounds {
  std::stop_token stop;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds allowed;
  int timeoutsInARow = 0;
  std::string endedEarly;  // why the run went no further
  const db::NamedLease* lease = nullptr;

  // Why the run goes no further, if it does not.
  std::optional<std::string> ended() const {
    if (stop.stop_requested()) return "the run was stopped";
    // Another server may have taken the run up: it sends the rest.
    if (lease && !lease->held()) return "the run's lease was lost";
    if (std::chrono::steady_clock::now() >= deadline) {
      const auto ms = allowed.count();
      return "the run's deadline of " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") + " passed";
    }
    if (timeoutsInARow >= timeoutsInARowMax) {
      return "the platform timed out " + std::to_string(timeoutsInARow) + " times in a row";
    }
    return std::nullopt;
  }
  void answered(const std::expected<void, std::string>& sent) {
    const bool timedOut = !sent && sent.error().find("timed out") != std::string::npos;
    timeoutsInARow = timedOut ? timeoutsInARow + 1 : 0;
  }
};

// The marks of the plans the platform took, written in order on a connection
// of their own while the next plan is sent: a run waits for the database and
// for the platform side by side, not one after the other. Each mark commits
// at once; drain() returns when every mark asked for is written.
class Marker {
 public:
  explicit Marker(db::Pool& pool) : session_(pool), worker_([this](const std::stop_token& stop) { work(stop); }) {}
  Marker(const Marker&) = delete;
  Marker& operator=(const Marker&) = delete;
  ~Marker() {
    drain();
    worker_.request_stop();
    changed_.notify_all();
  }

  void mark(const char* sql, Params params) {
    std::lock_guard hold(mutex_);
    queue_.push_back({sql, std::move(params)});
    changed_.notify_all();
  }

  void drain() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return queue_.empty() && !writing_; });
  }

 private:
  struct Mark {
    const char* sql;
    Params params;
  };

  void work(const std::stop_token& stop) {
    std::unique_lock hold(mutex_);
    for (;;) {
      if (!changed_.wait(hold, stop, [this] { return !queue_.empty(); })) return;
      Mark next = std::move(queue_.front());
      queue_.pop_front();
      writing_ = true;
      hold.unlock();
      if (auto marked = session_.execRepeated(next.sql, next.params); !marked) {
        logging::Error("update downloadedplan err:", marked.error().message);
      }
      hold.lock();
      writing_ = false;
      changed_.notify_all();
    }
  }

  db::Session session_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Mark> queue_;
  bool writing_ = false;
  std::jthread worker_;  // last: joined before the queue and the session go
};

// One push: its plans, each sent with its lines and marked as soon as the
// platform took it (committed at once: no transaction is held across the
// platform's answers, and a run stopped halfway keeps the marks it made).
PushCount pushPlans(db::Session& session, Marker& marker, Client& client, const setting::Server& server,
                    const Push& push, const std::string& pasture, RunBounds& bounds) {
  PushCount count;
  auto failed = [&](const std::string& why) {
    logging::Error(push.failureTag, why);
    if (count.failed++ == 0) count.firstError = why;
  };
  const Params byPasture{pasture};
  auto plans = session.query(push.plans, byPasture, db::Delivery::Text);
  if (!plans) {
    failed(plans.error().message);
    return count;
  }
  auto lines = session.query(push.lines, byPasture, db::Delivery::Text);
  if (!lines) {
    failed(lines.error().message);
    return count;
  }
  // The lines of each plan, found once; each record is built only when it is sent.
  std::unordered_map<std::string, std::vector<const db::Row*>> linesByPlan;
  for (const db::Row& line : lines->rows) linesByPlan[textOf(line[0])].push_back(&line);
  const RecordWriter writer(*lines, push.numbers);
  const int64_t farmId = server.BOVISFarmId;
  for (std::size_t i = 0; i < plans->rows.size(); ++i) {
    const db::Row& plan = plans->rows[i];
    if (auto why = bounds.ended()) {
      // The rest count as not sent (they go with the next run), the reason said once.
      const std::size_t left = plans->rows.size() - i;
      if (bounds.endedEarly.empty()) bounds.endedEarly = *why;
      failed(*why + "; " + std::to_string(left) + " plan(s) left for the next run");
      count.failed += static_cast<int>(left) - 1;
      break;
    }
    const std::string key = textOf(plan[0]);
    const auto found = linesByPlan.find(key);
    const std::string record = writer.record(
        found == linesByPlan.end() ? std::span<const db::Row* const>() : std::span<const db::Row* const>(found->second),
        farmId, key, textOf(plan[2]));
    auto sent = PostWithFormData(server, push.path, record, client);
    bounds.answered(sent);
    if (!sent && !(push.alreadyThereCounts && sent.error().find("ID已存在") != std::string::npos)) {
      failed(sent.error());
      continue;
    }
    marker.mark(push.mark, Params{pasture, plan[1], plan[3]});
    ++count.pushed;
  }
  return count;
}

std::expected<PushSummary, std::string> pushAll(core::AppContext& ctx, std::stop_token stop) {
  // One run at a time, across every server and node of this database; the
  // lease is renewed while the run lasts and let go when it ends.
  db::NamedLease run(ctx.pool, pushLockName, ctx.settings.server.LeaseTime);
  auto taken = run.take(std::chrono::milliseconds(0));
  if (!taken) return std::unexpected("cannot take the push lock: " + taken.error().message);
  if (!*taken) return std::unexpected("another push run is in progress");
  db::Session session(ctx.pool);
  auto pasture = session.query(installationPasture, {}, db::Delivery::Text);
  if (!pasture) return std::unexpected("cannot read the installation pasture: " + pasture.error().message);
  std::string id = pasture->rows.empty() ? "" : textOf(pasture->rows[0][0]);
  if (id.size() >= 2 && id.front() == '\'' && id.back() == '\'') id = id.substr(1, id.size() - 2);
  if (id.empty() || id == "NULL") {
    return std::unexpected("the installation pasture is unknown: mixhouse.recweight.pastureid has no default");
  }
  PushSummary summary;
  Client client;  // one connection to the platform for the whole run
  const auto allowed = ctx.settings.server.BOVISRunDeadline > std::chrono::milliseconds(0)
                           ? ctx.settings.server.BOVISRunDeadline
                           : setting::Server{}.BOVISRunDeadline;
  RunBounds bounds{.stop = std::move(stop),
                   .deadline = std::chrono::steady_clock::now() + allowed,
                   .allowed = allowed,
                   .timeoutsInARow = 0,
                   .endedEarly = {},
                   .lease = &run};
  Marker marker(ctx.pool);
  summary.loads = pushPlans(session, marker, client, ctx.settings.server, loads, id, bounds);
  marker.drain();  // the deliveries are chosen with every load's mark written
  summary.deliveries = pushPlans(session, marker, client, ctx.settings.server, deliveries, id, bounds);
  marker.drain();
  summary.endedEarly = std::move(bounds.endedEarly);
  return summary;  // the marks are written before the lease is let go
}

}  // namespace

std::string describe(const PushSummary& summary) {
  return "loads pushed " + std::to_string(summary.loads.pushed) + ", failed " + std::to_string(summary.loads.failed) +
         "; deliveries pushed " + std::to_string(summary.deliveries.pushed) + ", failed " +
         std::to_string(summary.deliveries.failed);
}

std::expected<PushSummary, std::string> PostTmrData(core::AppContext& ctx, std::stop_token stop) {
  auto summary = pushAll(ctx, std::move(stop));
  if (!summary) {
    metrics::pushRun("skipped");
  } else if (!summary->endedEarly.empty()) {
    metrics::pushRun("ended_early");
  } else {
    metrics::pushRun(summary->loads.failed + summary->deliveries.failed > 0 ? "failed" : "ok");
  }
  return summary;
}

}  // namespace partner
