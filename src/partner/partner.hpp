#pragma once
// The links to services outside the farm: the partner farm-management
// platform (master data pulled on request, feeding records pushed on a
// schedule) and the WeChat sign-in of the mini program.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <thread>

#include "core/context_fwd.hpp"
#include "endpoint/pipeline.hpp"
#include "host/config.hpp"

namespace partner {

// POST /getopenid/:code: the mini program's one-time code exchanged for the user's openid.
endpoint::Result GetOpenID(endpoint::Request& r);
// The openid for a code, or why there is none.
std::expected<std::string, std::string> SendWxAuthAPI(const setting::App& app, const std::string& code);

// POST /authdata/getDorm: the platform's master data pulled into this farm's tables.
endpoint::Result GetDorm(endpoint::Request& r);

// What one push sent: plans the platform accepted (and that are marked now),
// and plans that failed and stay to be sent again (a selection that failed
// counts as one), with the reason of the first failure.
struct PushCount {
  int pushed = 0;
  int failed = 0;
  std::string firstError;
};
struct PushSummary {
  PushCount loads;
  PushCount deliveries;
  std::string endedEarly;  // why the run stopped before its last plan; empty when it did not
};

// "loads pushed 3, failed 0; deliveries pushed 3, failed 0": a run's counts.
std::string describe(const PushSummary& summary);

// The MariaDB named lock a push run holds (within this database), so runs never overlap.
inline constexpr const char* pushLockName = "tmrd-partner-push";

// One push run: loads first, then deliveries. Fails without sending when
// another run holds the lock or the installation pasture is unknown. It ends
// early, keeping every mark it made, when `stop` is requested, at [server]
// BOVISRunDeadline, or after three time-outs of the platform in a row.
std::expected<PushSummary, std::string> PostTmrData(core::AppContext& ctx, std::stop_token stop = {});

// The first push time after `after`: minute 0 or 55 of an hour, local time;
// with `every` above 0, the next whole multiple of it since the Unix epoch.
std::chrono::system_clock::time_point nextPushTime(std::chrono::system_clock::time_point after,
                                                   std::chrono::seconds every = std::chrono::seconds(0));

// Starts the push schedule: a run at minute 0 and at minute 55 of every hour
// (or every [server] BOVISPushEvery seconds) until the returned thread is stopped.
std::jthread CronBOVIS(core::AppContext& ctx);

}  // namespace partner
